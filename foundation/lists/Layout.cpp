/*
 * Reads and writes list layouts in an ini file: each column's visibility, position and width, the
 * sort column and direction, and the command panel's width. TLayoutIni binds a TIniFile to one
 * section for access to single keys. SaveTreeLayout and LoadTreeLayout work on a whole
 * TIniDocument instead, so a layout is written in one Modify call and read from one Load.
 * SetCommandPanelWidth also lives here; the frame and its splitter both call it, so a panel never
 * gets narrower than its minimum size hint.
 */
#include "foundation/lists/Layout.h"

#include <QWidget>

#include <algorithm>

#include "foundation/StringTools.h"
#include "foundation/lists/StringTree.h"

namespace {

const QString kSorting = QStringLiteral("Sorting");
const QString kCmdWidth = QStringLiteral("CmdWidth");

// Surrounding spaces are ignored, so " 3" gives 3, while "" and "x" give nullopt.
std::optional<int> WholeNumber(const QString &text) {
  bool ok = false;
  const int value = text.trimmed().toInt(&ok);
  return ok ? std::optional<int>(value) : std::nullopt;
}

}  // namespace

TLayoutIni::TLayoutIni(const QString &fileName, const QString &section)
    : TIniFile(fileName), FSection(section) {}

QString TLayoutIni::ColumnKey(int index) {
  // Index 2 gives "Column2".
  return QStringLiteral("Column%1").arg(index);
}

QString TLayoutIni::ColumnProperty(int index) const {
  return ReadString(FSection, ColumnKey(index), QString());
}

void TLayoutIni::SetColumnProperty(int index, const QString &value) {
  if (value.isEmpty())
    DeleteKey(FSection, ColumnKey(index));
  else
    WriteString(FSection, ColumnKey(index), value);
}

QString TLayoutIni::Sorting() const {
  return ReadString(FSection, kSorting, QString());
}

void TLayoutIni::SetSorting(const QString &value) {
  WriteString(FSection, kSorting, value);
}

int TLayoutIni::CommandPanelWidth() const {
  // Gives -1 when the key is missing.
  return ReadInteger(FSection, kCmdWidth, -1);
}

void TLayoutIni::SetCommandPanelWidth(int width) {
  WriteInteger(FSection, kCmdWidth, width);
}

void SetCommandPanelWidth(QWidget *panel, int width) {
  if (!panel) return;
  // Never narrower than what its controls need to show their captions
  // whole (command buttons break theirs between words).
  panel->setFixedWidth(std::max(width, panel->minimumSizeHint().width()));
}

void SaveTreeLayout(const TVirtualStringTree *tree, const QWidget *commandPanel,
                    const QString &fileName, const QString &section) {
  TLayoutIni ini(fileName, section);
  ini.Modify([&](TIniDocument &doc) {
    for (int c = 0; c < tree->ColumnCount(); ++c) {
      // Captionless columns have their key removed rather than written.
      if (tree->ColumnCaption(c).isEmpty()) {
        doc.DeleteKey(section, TLayoutIni::ColumnKey(c));
        continue;
      }
      // A visible column at position 2 with a saved width of 120 is written as "1,2,120".
      doc.SetValue(section, TLayoutIni::ColumnKey(c),
                   QStringLiteral("%1,%2,%3")
                       .arg(tree->ColumnVisible(c) ? 1 : 0)
                       .arg(tree->ColumnPosition(c))
                       .arg(tree->SavedColumnWidth(c)));
    }
    // The direction is stored as its enum's integer value.
    doc.SetValue(section, kSorting,
                 QStringLiteral("%1,%2").arg(tree->SortColumn()).arg(int(tree->SortDirection())));
    // The width is written only when a panel is passed.
    if (commandPanel) doc.SetValue(section, kCmdWidth, QString::number(commandPanel->width()));
  });
}

void LoadTreeLayout(TVirtualStringTree *tree, QWidget *commandPanel, const QString &fileName,
                    const QString &section) {
  // One read of the file for the whole layout.
  const TIniDocument doc = TLayoutIni(fileName, section).Load();
  for (int c = 0; c < tree->ColumnCount(); ++c) {
    const std::optional<QString> entry = doc.Value(section, TLayoutIni::ColumnKey(c));
    // Missing entries and captionless or fixed columns keep the tree's own settings.
    if (!entry || tree->ColumnCaption(c).isEmpty() || tree->ColumnFixed(c)) continue;
    const auto visible = WholeNumber(StrTokenAt(*entry, u',', 0));
    const auto position = WholeNumber(StrTokenAt(*entry, u',', 1));
    const auto width = WholeNumber(StrTokenAt(*entry, u',', 2));
    // All three fields must parse; a single bad field leaves the whole column as it is.
    if (!visible || !position || !width) continue;
    tree->SetColumnVisible(c, *visible != 0);
    tree->SetColumnPosition(c, *position);
    tree->SetColumnWidth(c, *width);
  }
  if (const auto sorting = doc.Value(section, kSorting)) {
    const auto column = WholeNumber(StrTokenAt(*sorting, u',', 0));
    // The column must lie in 0 to ColumnCount-1, so a stored -1 leaves the tree's sort column
    // unchanged.
    if (column && *column >= 0 && *column < tree->ColumnCount()) tree->SetSortColumn(*column);
    const auto direction = WholeNumber(StrTokenAt(*sorting, u',', 1));
    // An unparsed direction is an empty optional, which equals neither 0 nor 1, so only those two
    // values change the direction.
    if (direction == 0) tree->SetSortDirection(sdAscending);
    if (direction == 1) tree->SetSortDirection(sdDescending);
  }
  if (commandPanel) {
    const auto width = doc.Value(section, kCmdWidth);
    const auto number = width ? ParseIniInteger(*width) : std::nullopt;
    // A width of 0 is accepted, and SetCommandPanelWidth then raises it to the panel's minimum.
    if (number && *number >= 0) SetCommandPanelWidth(commandPanel, *number);
  }
}
