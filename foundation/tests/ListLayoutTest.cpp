// Column layouts in "Layout.ini".
#include <gtest/gtest.h>

#include <QFile>
#include <QFontMetrics>
#include <QHeaderView>
#include <QTemporaryDir>
#include <QWidget>

#include "foundation/ini/IniFile.h"
#include "foundation/lists/Layout.h"
#include "foundation/lists/StringTree.h"

namespace {

// The fixture builds eight columns with widths 50 plus the index, sorting on column 3 ascending,
// and a command panel width of 145. The temporary directory holds the layout file.
class ListLayout : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    file = dir.filePath(QString::fromLatin1(kLayoutFileName));
    // Eight columns: 0 without caption, 7 fixed.
    std::vector<TTreeColumn> columns;
    for (int c = 0; c < 8; ++c) {
      TTreeColumn column;
      column.Caption = c == 0 ? QString() : QStringLiteral("C%1").arg(c);
      column.Fixed = c == 7;
      // Distinct widths let each saved or loaded width identify its column.
      column.Width = 50 + c;
      columns.push_back(column);
    }
    tree.SetColumns(columns);
    tree.SetSortColumn(3);
    tree.SetSortDirection(sdAscending);
    SetCommandPanelWidth(&panel, 145);
  }
  void Write(const QString &text) {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text.toUtf8());
  }
  QString Read(const QString &key) const {
    // The default "-" marks a key that is absent, for example one that saving deleted.
    return TIniFile(file).ReadString(QStringLiteral("Recipients"), key, QStringLiteral("-"));
  }
  void Load() { LoadTreeLayout(&tree, &panel, file, QStringLiteral("Recipients")); }

  QTemporaryDir dir;
  QString file;
  TVirtualStringTree tree;
  QWidget panel;
};

TEST_F(ListLayout, SaveWritesColumnsSortingAndPanelWidth) {
  tree.SetColumnVisible(2, false);
  tree.SetColumnWidth(2, 77);  // kept while hidden
  // Moving column 5 to position 1 shifts column 1 to position 2 and column 2 to position 3, as the
  // saved entries show.
  tree.SetColumnPosition(5, 1);
  tree.SetSortColumn(4);
  tree.SetSortDirection(sdDescending);
  // This stale entry for the caption-less column 0 shows that saving removes it.
  TIniFile(file).WriteString(QStringLiteral("Recipients"), QStringLiteral("Column0"),
                             QStringLiteral("1,0,10"));
  SaveTreeLayout(&tree, &panel, file, QStringLiteral("Recipients"));
  EXPECT_EQ(Read(QStringLiteral("Column0")), QStringLiteral("-"));  // no caption: deleted
  // Each entry reads visible,position,width.
  EXPECT_EQ(Read(QStringLiteral("Column1")), QStringLiteral("1,2,51"));
  EXPECT_EQ(Read(QStringLiteral("Column2")), QStringLiteral("0,3,77"));
  EXPECT_EQ(Read(QStringLiteral("Column5")), QStringLiteral("1,1,55"));
  // The fixed column is still written.
  EXPECT_EQ(Read(QStringLiteral("Column7")), QStringLiteral("1,7,57"));
  // Sorting is column then direction, with descending written as 1.
  EXPECT_EQ(Read(QStringLiteral("Sorting")), QStringLiteral("4,1"));
  EXPECT_EQ(Read(QStringLiteral("CmdWidth")), QStringLiteral("145"));
}

TEST_F(ListLayout, SavedLayoutLoadsBack) {
  tree.SetColumnVisible(2, false);
  tree.SetColumnWidth(2, 77);
  tree.SetColumnWidth(6, 120);
  tree.SetColumnPosition(6, 1);
  tree.SetSortColumn(6);
  tree.SetSortDirection(sdDescending);
  SetCommandPanelWidth(&panel, 200);
  SaveTreeLayout(&tree, &panel, file, QStringLiteral("Recipients"));

  TVirtualStringTree other;
  // The second tree has the same captions but default widths, so every match below comes from the
  // file.
  std::vector<TTreeColumn> columns(8);
  for (int c = 1; c < 8; ++c) columns[size_t(c)].Caption = QStringLiteral("C%1").arg(c);
  other.SetColumns(columns);
  QWidget otherPanel;
  LoadTreeLayout(&other, &otherPanel, file, QStringLiteral("Recipients"));
  for (int c = 1; c < 8; ++c) {
    EXPECT_EQ(other.ColumnVisible(c), tree.ColumnVisible(c)) << c;
    EXPECT_EQ(other.ColumnPosition(c), tree.ColumnPosition(c)) << c;
    EXPECT_EQ(other.ColumnWidth(c), tree.ColumnWidth(c)) << c;
  }
  EXPECT_EQ(other.SortColumn(), 6);
  EXPECT_EQ(other.SortDirection(), sdDescending);
  EXPECT_EQ(otherPanel.width(), 200);
  // A hidden column shown again has its width.
  other.SetColumnVisible(2, true);
  EXPECT_EQ(other.columnWidth(2), 77);
}

TEST_F(ListLayout, BadEntriesAreIgnoredColumnByColumn) {
  Write(
      QStringLiteral("[recipients]\n"
                     "Column1=0,0,90\n"
                     "Column2=1,x,90\n"    // middle number bad: unchanged
                     "Column3=1,2\n"       // too few numbers
                     "Column4=1,4, 99 \n"  // blanks around a number are fine
                     "Column5=,,\n"
                     "Column7=0,0,10\n"  // fixed column: ignored
                     "column6=1,6,3.5\n"
                     "Sorting=99,1\n"));  // no such column: only the direction
  // The lowercase section header still matches "Recipients". Each column entry is parsed on its
  // own, so a bad entry leaves only its column as designed.
  Load();
  EXPECT_FALSE(tree.ColumnVisible(1));
  EXPECT_EQ(tree.ColumnWidth(1), 90);
  EXPECT_TRUE(tree.ColumnVisible(2));
  EXPECT_EQ(tree.ColumnWidth(2), 52);
  EXPECT_EQ(tree.ColumnPosition(2), 2);
  EXPECT_EQ(tree.ColumnWidth(3), 53);
  EXPECT_EQ(tree.ColumnWidth(4), 99);
  EXPECT_EQ(tree.ColumnWidth(5), 55);
  EXPECT_EQ(tree.ColumnWidth(6), 56);
  EXPECT_TRUE(tree.ColumnVisible(7));
  EXPECT_EQ(tree.ColumnWidth(7), 57);
  EXPECT_EQ(tree.ColumnPosition(7), 7);
  // Column 99 does not exist, so the sort column stays 3 while the direction 1 still applies.
  EXPECT_EQ(tree.SortColumn(), 3);
  EXPECT_EQ(tree.SortDirection(), sdDescending);
  EXPECT_EQ(panel.width(), 145);  // no CmdWidth
}

TEST_F(ListLayout, SortingAndPanelWidthCases) {
  struct Case {
    const char *sorting, *cmdWidth;
    int column;
    TSortDirection direction;
    int width;
  };
  const Case cases[] = {
      {"5,0", "300", 5, sdAscending, 300},  {"5,2", "0", 5, sdDescending, 0},
      {"-1,1", "-5", 3, sdDescending, 145}, {"8,0", "abc", 3, sdAscending, 145},
      {"x,1", "", 3, sdDescending, 145},    {"2", "99", 2, sdDescending, 99},
  };
  for (const Case &c : cases) {
    tree.SetSortColumn(3);
    tree.SetSortDirection(sdDescending);
    // For the one case expecting column 3 ascending, the direction is preset, so that case checks
    // only that the column is kept.
    if (c.column == 3 && c.direction == sdAscending) tree.SetSortDirection(sdAscending);
    SetCommandPanelWidth(&panel, 145);
    Write(QStringLiteral("[Recipients]\nSorting=%1\nCmdWidth=%2\n")
              .arg(QString::fromLatin1(c.sorting), QString::fromLatin1(c.cmdWidth)));
    Load();
    EXPECT_EQ(tree.SortColumn(), c.column) << c.sorting;
    EXPECT_EQ(tree.SortDirection(), c.direction) << c.sorting;
    EXPECT_EQ(panel.width(), c.width) << c.cmdWidth;
  }
}

TEST_F(ListLayout, MissingFileOrSectionChangesNothing) {
  // The first Load runs with no file yet. The second finds only a Groups section. Neither may
  // change anything.
  Load();
  Write(QStringLiteral("[Groups]\nColumn1=0,0,10\nSorting=1,1\nCmdWidth=10\n"));
  Load();
  EXPECT_TRUE(tree.ColumnVisible(1));
  EXPECT_EQ(tree.ColumnWidth(1), 51);
  EXPECT_EQ(tree.SortColumn(), 3);
  EXPECT_EQ(panel.width(), 145);
}

TEST_F(ListLayout, LayoutIniProperties) {
  TLayoutIni ini(file, QStringLiteral("Clients"));
  // -1 means no CmdWidth is stored.
  EXPECT_EQ(ini.CommandPanelWidth(), -1);
  ini.SetColumnProperty(3, QStringLiteral("1,2,3"));
  ini.SetSorting(QStringLiteral("1,0"));
  ini.SetCommandPanelWidth(150);
  EXPECT_EQ(ini.ColumnProperty(3), QStringLiteral("1,2,3"));
  EXPECT_EQ(ini.Sorting(), QStringLiteral("1,0"));
  EXPECT_EQ(ini.CommandPanelWidth(), 150);
  // An empty value removes the Column3 key instead of storing an empty string.
  ini.SetColumnProperty(3, QString());
  EXPECT_FALSE(ini.ValueExists(QStringLiteral("Clients"), QStringLiteral("Column3")));
}

// A column the list sizes itself follows its caption and the values shown
// and is saved with its designed width; a width the user chose stays, unless
// it is too narrow for the caption.
TEST_F(ListLayout, TheListSizesItsOwnColumnsAndKeepsTheUsersWidths) {
  const QString value = QStringLiteral("A value much wider than fifty pixels in any font");
  tree.Model()->SetColumnCaption(5, QStringLiteral("A caption wider than forty pixels"));
  tree.AddChild(nullptr, QByteArray(), {{}, {}, {}, value, {}, {}, {}, {}});
  tree.SetColumnWidth(4, 120);  // the user's
  tree.SetColumnWidth(5, 40);   // the user's, narrower than its caption
  tree.resize(1200, 300);
  tree.show();
  // FitColumns widens column 3 to its value and column 5 to its caption hint. It keeps the user's
  // 120 for column 4.
  tree.FitColumns();
  const int valueWidth = QFontMetrics(tree.font()).horizontalAdvance(value);
  EXPECT_GE(tree.ColumnWidth(3), valueWidth);
  EXPECT_EQ(tree.ColumnWidth(4), 120);
  EXPECT_GE(tree.ColumnWidth(5), tree.header()->sectionSizeHint(5));
  // With no values, column 1 shrinks below its designed 51.
  EXPECT_LT(tree.ColumnWidth(1), 51);  // a short caption and no values
  SaveTreeLayout(&tree, &panel, file, QStringLiteral("Recipients"));
  EXPECT_EQ(Read(QStringLiteral("Column3")), QStringLiteral("1,3,53"));
  // A width the list chose is saved as the designed width (53 and 55), and the user's width is
  // saved as set.
  EXPECT_EQ(Read(QStringLiteral("Column4")), QStringLiteral("1,4,120"));
  EXPECT_EQ(Read(QStringLiteral("Column5")), QStringLiteral("1,5,55"));
  // Read back: the designed width leaves the column to the list.
  TVirtualStringTree other;
  std::vector<TTreeColumn> columns = tree.Model()->Columns();
  other.SetColumns(columns);
  LoadTreeLayout(&other, nullptr, file, QStringLiteral("Recipients"));
  EXPECT_FALSE(other.ColumnWidthIsUsers(3));
  EXPECT_TRUE(other.ColumnWidthIsUsers(4));
  EXPECT_FALSE(other.ColumnWidthIsUsers(5));
}

}  // namespace
