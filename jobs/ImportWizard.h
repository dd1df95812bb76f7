#pragma once
// The import wizard's rules without widgets: its two step lists and the
// looks of the step markers, the separator entries, the layout guess for
// text files, the group name preset, and the conversion of spreadsheets.
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

// Pages of the wizard in page-index order.
enum TImportPage {
  tsExternalSource = 0,
  tsFilter = 1,
  tsConnect = 2,
  tsConditions = 3,
  tsImport = 4,
  tsExternalSave = 5,
};

constexpr int kImportModeImport = 0;
constexpr int kImportModeExternal = 1;

enum class TStepLook { Pending, Current, Completed };

// The step list of a mode and where the user stands in it.
class TImportSteps {
 public:
  explicit TImportSteps(int Mode);

  const QList<TImportPage> &Pages() const { return FPages; }
  int AktStep() const { return FAktStep; }
  TImportPage CurrentPage() const { return FPages.at(FAktStep); }
  TStepLook Look(int Step) const;

  // Back to the first step, every marker pending.
  void Reset();
  // The current step completed, the next one current. False on the last.
  bool Next();
  // The current step back to completed or pending (whether it had been
  // completed before), the previous one current. False on the first.
  bool Back();
  void SetCompleted(int Step) { FCompleted[Step] = true; }

 private:
  QList<TImportPage> FPages;
  QList<bool> FCompleted;
  int FAktStep = 0;
};

// The separator entries: their characters and their texts in the language.
struct TSeparatorEntry {
  QChar Char;
  QString Text;
};
QList<TSeparatorEntry> SeparatorEntries(int Language);
// The entry of the character, -1 when none has it.
int SeparatorIndexOf(QChar c);

// What the first line of a text file tells about its layout.
struct TTextLayout {
  int Separator = -1;  // entry index; -1 keeps the current choice
  QChar Quote;         // QChar() for none
  int FirstDataLine = 1;
};
TTextLayout GuessTextLayout(const QString &FirstLine);
// The same from the file; a file that cannot be read gives separator 0, no
// quote and first data line 1.
TTextLayout GuessTextLayoutOfFile(const QString &FileName);

// "<source> - yyyy-mm-dd hh:nn" cut to 30 characters.
QString ImportGroupNamePreset(const QString &SourceName, const QDateTime &Now);

// Converts a spreadsheet (.xls, .xlsx, .ods) into "<name>.csv" inside
// Folder, a private folder of the caller: the sheet that was active when
// the workbook was saved (ActiveSheetOfWorkbook), UTF-8, ";" between
// fields, double quotes where needed. Nothing beside the
// spreadsheet is touched. Result 0 success (CsvFile names the file); 1
// LibreOffice could not be started; 2 the spreadsheet could not be read;
// 3 the conversion failed or ran out of time.
int ConvertSpreadsheetToCsv(const QString &FileName, const QString &Folder, QString &CsvFile);
// The number (from 1) of the sheet that was active when the workbook was
// saved: an Office Open XML workbook's "activeTab", an OpenDocument
// spreadsheet's "ActiveTable" setting. 1 when the workbook stores none,
// names no sheet it has, or cannot be read (also for .xls files).
int ActiveSheetOfWorkbook(const QByteArray &Bytes);
int ActiveSheetOfWorkbookFile(const QString &FileName);
// True for the extensions ConvertSpreadsheetToCsv takes (case ignored).
bool IsSpreadsheetFile(const QString &FileName);
