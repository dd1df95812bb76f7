/*
 * Holds the import wizard's logic that does not depend on widgets: the order of its pages and the
 * look of each step marker, the separator choices, a guess at a text file's layout from its first
 * line, the group name preset, and the conversion of a spreadsheet to CSV. For the conversion,
 * ActiveSheetOfWorkbook first opens the workbook as a zip archive in memory and reads the active
 * sheet's number from its XML. That number is put into the LibreOffice filter string, and the file
 * that comes out is renamed to "<name>.csv" in a new folder.
 */
#include "jobs/ImportWizard.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>

#include <zip.h>

#include <memory>

#include "foundation/Language.h"
#include "foundation/SystemTools.h"
#include "jobs/import/DelimiterTable.h"
#include "platform/OfficeConvert.h"

using namespace Qt::StringLiterals;

namespace {

// Separator texts in the same order as kSeparatorChars. An index into these tables is what
// TTextLayout::Separator, SeparatorEntries and SeparatorIndexOf use, so both tables must keep the
// same order and the count of five.
const TLangText kSeparatorTexts[5] = {
    {u"Semikolon"_s, u"semicolon"_s, u"Colon"_s},    {u"Komma"_s, u"comma"_s, u"Coma"_s},
    {u"Doppelpunkt"_s, u"colon"_s, u"dos puntos"_s}, {u"Tab"_s, u"Tab"_s, u"Tab"_s},
    {u"ASCII-0"_s, u"ASCII-0"_s, u"ASCII-0"_s},
};
// This order is also the order in which GuessTextLayout tries the separators, so a line holding
// both ';' and ',' is taken as semicolon-separated.
const QChar kSeparatorChars[5] = {u';', u',', u':', QChar(9), QChar(0)};

// Fields of a line at a character outside double quotes.
int CountFields(const QString &line, QChar separator) {
  // A line without the separator counts as one field, and separators between double quotes are
  // ignored: a;"b;c";d gives 3 fields.
  int fields = 1;
  bool quoted = false;
  for (QChar c : line) {
    if (c == u'"')
      quoted = !quoted;
    else if (c == separator && !quoted)
      ++fields;
  }
  return fields;
}

// LibreOffice's text export: ";" (59), '"' (34), UTF-8 (76), from line 1,
// cells as shown, no formulas, spaces kept, then the number of the sheet
// to write (from 1). A sheet named this way comes out as
// "<name>-<sheet name>.csv".
const char kCsvUtf8Conversion[] =
    "csv:Text - txt - csv (StarCalc):59,34,76,1,,0,false,true,true,false,false,%1";

// zip_discard closes the archive without writing anything back, which suits archives that are only
// read here.
struct ZipCloser {
  void operator()(zip_t *z) const { zip_discard(z); }
};
struct ZipFileCloser {
  void operator()(zip_file_t *f) const { zip_fclose(f); }
};

// One member of a zip archive held in memory; empty when it is missing or
// larger than maxBytes.
QByteArray ZipMember(zip_t *archive, const char *name, qint64 maxBytes) {
  zip_stat_t st;
  zip_stat_init(&st);
  // The member is refused when it is absent, when its size is unknown, or when it is over the
  // limit, so the buffer allocated below is bounded by maxBytes.
  if (zip_stat(archive, name, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) ||
      st.size > zip_uint64_t(maxBytes))
    return {};
  std::unique_ptr<zip_file_t, ZipFileCloser> in(zip_fopen(archive, name, 0));
  if (!in) return {};
  QByteArray bytes(qsizetype(st.size), Qt::Uninitialized);
  qsizetype got = 0;
  // zip_fread may return fewer bytes than asked, so reading repeats until the buffer is full; an
  // error or an early end gives an empty result rather than a partial member.
  while (got < bytes.size()) {
    const zip_int64_t n = zip_fread(in.get(), bytes.data() + got, zip_uint64_t(bytes.size() - got));
    if (n <= 0) return {};
    got += qsizetype(n);
  }
  return bytes;
}

// Office Open XML: the workbook view's "activeTab" (from 0) among the
// sheets the workbook lists.
int ActiveSheetOfXlsx(zip_t *archive) {
  QXmlStreamReader xml(ZipMember(archive, "xl/workbook.xml", 64 * 1024 * 1024));
  int sheets = 0, active = -1;
  while (!xml.atEnd()) {
    if (xml.readNext() != QXmlStreamReader::StartElement) continue;
    // Only the first workbookView counts. A missing or non-numeric activeTab gives 0, which is the
    // first sheet.
    if (xml.name() == u"workbookView"_s && active < 0) {
      bool ok = false;
      const int tab = xml.attributes().value(u"activeTab"_s).toInt(&ok);
      active = ok ? tab : 0;
    } else if (xml.name() == u"sheet"_s) {
      ++sheets;
    }
  }
  // activeTab counts from 0 and the result from 1: activeTab 2 with three sheets gives 3, while
  // activeTab 3 with three sheets is out of range and gives 1.
  return active > 0 && active < sheets ? active + 1 : 1;
}

// Elements and attributes are matched by namespace URI, so any prefix the file binds to these
// namespaces works.
const QString kOdfConfig = u"urn:oasis:names:tc:opendocument:xmlns:config:1.0"_s;
const QString kOdfTable = u"urn:oasis:names:tc:opendocument:xmlns:table:1.0"_s;

// OpenDocument: the view settings' "ActiveTable" (a sheet name) and the
// place of the sheet of that name among the tables of the spreadsheet.
int ActiveSheetOfOds(zip_t *archive) {
  QString name;
  {
    QXmlStreamReader xml(ZipMember(archive, "settings.xml", 64 * 1024 * 1024));
    // The search stops at the first ActiveTable item, which holds the sheet's name as its text.
    while (!xml.atEnd() && name.isEmpty()) {
      if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == u"config-item"_s &&
          xml.attributes().value(kOdfConfig, u"name"_s) == u"ActiveTable"_s)
        name = xml.readElementText();
    }
  }
  if (name.isEmpty()) return 1;
  // content.xml holds all cell data, so it gets a far higher limit than the settings; a member
  // over the limit reads as empty and gives 1.
  QXmlStreamReader xml(ZipMember(archive, "content.xml", 1024 * 1024 * 1024));
  int number = 0;
  while (!xml.atEnd()) {
    if (xml.readNext() != QXmlStreamReader::StartElement) continue;
    if (xml.name() == u"table"_s && xml.namespaceUri() == kOdfTable) {
      ++number;
      if (xml.attributes().value(kOdfTable, u"name"_s) == name) return number;
      // Skipping the table's contents keeps nested tables (for example in embedded objects) from
      // being counted as sheets.
      xml.skipCurrentElement();
    }
  }
  return 1;
}

}  // namespace

TImportSteps::TImportSteps(int Mode) {
  // Each mode has four pages; Pages() and the step indexes refer to this list, not to the
  // TImportPage values.
  FPages = Mode == kImportModeExternal
               ? QList<TImportPage>{tsExternalSource, tsConnect, tsConditions, tsExternalSave}
               : QList<TImportPage>{tsFilter, tsConnect, tsConditions, tsImport};
  Reset();
}

void TImportSteps::Reset() {
  // One flag per page; the flags are set by Next and SetCompleted and cleared only here.
  FCompleted = QList<bool>(FPages.size(), false);
  FAktStep = 0;
}

TStepLook TImportSteps::Look(int Step) const {
  // The current step takes precedence over its completed flag, so a step that was reached again
  // with Back is shown as current.
  if (Step == FAktStep) return TStepLook::Current;
  // QList::value returns false for an index out of range, so an unknown step is shown as pending.
  return FCompleted.value(Step) ? TStepLook::Completed : TStepLook::Pending;
}

bool TImportSteps::Next() {
  if (FAktStep + 1 >= FPages.size()) return false;
  // Only Next marks a step completed; Back leaves the flag as it is.
  FCompleted[FAktStep] = true;
  ++FAktStep;
  return true;
}

bool TImportSteps::Back() {
  if (FAktStep == 0) return false;
  --FAktStep;
  return true;
}

QList<TSeparatorEntry> SeparatorEntries(int Language) {
  QList<TSeparatorEntry> entries;
  for (int i = 0; i < 5; ++i)
    entries.append({kSeparatorChars[i], LangStrIdx(kSeparatorTexts[i], Language)});
  return entries;
}

int SeparatorIndexOf(QChar c) {
  for (int i = 0; i < 5; ++i)
    if (kSeparatorChars[i] == c) return i;
  return -1;
}

TTextLayout GuessTextLayout(const QString &FirstLine) {
  TTextLayout layout;
  for (int i = 0; i < 5; ++i)
    if (CountFields(FirstLine, kSeparatorChars[i]) > 1) {
      layout.Separator = i;
      break;
    }
  // More than two quote characters (at least an open and close pair plus one more) are needed;
  // double quotes are checked before single quotes.
  for (QChar q : {QChar(u'"'), QChar(u'\'')})
    if (FirstLine.count(q) > 2) {
      layout.Quote = q;
      break;
    }
  const QString upper = FirstLine.toUpper();
  layout.FirstDataLine = 1;
  for (const char16_t *word : {u"NAME", u"NUMMER", u"FAX", u"HANDY", u"MOBIL"})
    if (upper.contains(QStringView(word))) layout.FirstDataLine = 2;
  return layout;
}

TTextLayout GuessTextLayoutOfFile(const QString &FileName) {
  QFile f(FileName);
  if (!f.open(QIODevice::ReadOnly)) return {0, QChar(), 1};
  QByteArray line = f.readLine(64 * 1024);
  while (line.endsWith('\n') || line.endsWith('\r')) line.chop(1);
  return GuessTextLayout(TTextDataset::DecodeText(line));
}

QString ImportGroupNamePreset(const QString &SourceName, const QDateTime &Now) {
  // The timestamp is 16 characters and the joiner 3, so a source name longer than 11 characters
  // has the end of the timestamp cut off by the 30-character limit.
  return u"%1 - %2"_s.arg(SourceName, Now.toString(u"yyyy-MM-dd HH:mm"_s)).left(30);
}

bool IsSpreadsheetFile(const QString &FileName) {
  const QString suffix = QFileInfo(FileName).suffix().toLower();
  return suffix == u"xls"_s || suffix == u"xlsx"_s || suffix == u"ods"_s;
}

int ActiveSheetOfWorkbook(const QByteArray &Bytes) {
  zip_error_t error;
  zip_error_init(&error);
  // The buffer source does not copy or free Bytes; this is sound because the archive is closed
  // before the function returns.
  zip_source_t *source = zip_source_buffer_create(Bytes.constData(), zip_uint64_t(Bytes.size()),
                                                  0, &error);
  zip_error_fini(&error);
  if (!source) return 1;
  std::unique_ptr<zip_t, ZipCloser> archive(zip_open_from_source(source, ZIP_RDONLY, nullptr));
  if (!archive) {
    // When opening fails, the archive does not own the source, so it is freed here.
    zip_source_free(source);
    return 1;
  }
  // The Office Open XML marker is checked first; an archive with neither member (or an .xls file,
  // which is not a zip) gives 1.
  if (zip_name_locate(archive.get(), "xl/workbook.xml", 0) >= 0)
    return ActiveSheetOfXlsx(archive.get());
  if (zip_name_locate(archive.get(), "content.xml", 0) >= 0)
    return ActiveSheetOfOds(archive.get());
  return 1;
}

int ActiveSheetOfWorkbookFile(const QString &FileName) {
  QFile f(FileName);
  if (!f.open(QIODevice::ReadOnly)) return 1;
  return ActiveSheetOfWorkbook(f.readAll());
}

int ConvertSpreadsheetToCsv(const QString &FileName, const QString &Folder, QString &CsvFile) {
  CsvFile.clear();
  const QFileInfo source(FileName);
  if (!source.isFile() || !source.isReadable()) return 2;
  // Each conversion gets a fresh folder, so a file of an earlier run is
  // never taken for this one's output.
  const QString work =
      QDir(Folder).filePath(u"convert-%1"_s.arg(QDateTime::currentMSecsSinceEpoch()));
  // The folder name carries the current milliseconds, and mkpath also creates Folder itself if it
  // is missing.
  if (!QDir().mkpath(work)) return 1;
  QString produced;
  // The sheet that was active when the workbook was saved, as a
  // spreadsheet program writes it out.
  const QString convertTo = QString::fromLatin1(kCsvUtf8Conversion)
                                .arg(ActiveSheetOfWorkbookFile(source.absoluteFilePath()));
  // The result of ConvertWithOffice is mapped to this function's codes 1–3, while produced names
  // the file that was written.
  switch (platform::ConvertWithOffice(source.absoluteFilePath(), convertTo, work,
                                      OfficeConversionTimeoutMs, ProcessPendingMessages,
                                      produced)) {
    case platform::OfficeOutcome::Converted:
      break;
    case platform::OfficeOutcome::NotStarted:
      return 1;
    case platform::OfficeOutcome::SourceNotLoaded:
      return 2;
    case platform::OfficeOutcome::Failed:
      return 3;
  }
  const QString target = QDir(work).filePath(source.completeBaseName() + u".csv"_s);
  // The file is renamed to "<name>.csv" because naming a sheet gives "<name>-<sheet>.csv"; if the
  // rename fails, the result is 3 and CsvFile stays empty.
  if (produced != target && !QFile::rename(produced, target)) return 3;
  CsvFile = target;
  return 0;
}
