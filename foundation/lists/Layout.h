#pragma once
// Column layouts of the lists, kept per user in "Layout.ini": one section
// per list context ("Clients", "Groups", "Protocol", ...), with
//
//   Column<n>=<visible 1|0>,<position>,<width>   per column with a caption
//   Sorting=<sort column, -1 none>,<direction 0 ascending, 1 descending>
//   CmdWidth=<width of the command panel>
//
// A column the list sizes itself (from its caption and the values it shows)
// is kept with its designed width, so that only a width other than that is
// read back as the user's own.
#include <QString>

#include <optional>

#include "foundation/ini/IniFile.h"

class QWidget;
class TVirtualStringTree;

inline constexpr char kLayoutFileName[] = "Layout.ini";

class TLayoutIni : public TIniFile {
 public:
  TLayoutIni(const QString &fileName, const QString &section);

  const QString &Section() const { return FSection; }

  // "Column<index>"; writing the empty text deletes the key.
  QString ColumnProperty(int index) const;
  void SetColumnProperty(int index, const QString &value);
  QString Sorting() const;
  void SetSorting(const QString &value);
  // "CmdWidth"; -1 when missing.
  int CommandPanelWidth() const;
  void SetCommandPanelWidth(int width);

  static QString ColumnKey(int index);

 private:
  QString FSection;
};

// Writes the layout of the tree's header (and the command panel's width)
// into the section, in one replacement of the file. Columns without a
// caption lose their key.
void SaveTreeLayout(const TVirtualStringTree *tree, const QWidget *commandPanel,
                    const QString &fileName, const QString &section);
// Applies what the section holds: entries that are not three whole numbers,
// entries of fixed or captionless columns, sort columns outside the header
// and other directions than 0 and 1 are ignored; a missing or negative
// "CmdWidth" leaves the panel's width.
void LoadTreeLayout(TVirtualStringTree *tree, QWidget *commandPanel, const QString &fileName,
                    const QString &section);

// Sets the width of a command panel (fixed width beside the tree), or the
// least width its controls need when that is more.
void SetCommandPanelWidth(QWidget *panel, int width);
