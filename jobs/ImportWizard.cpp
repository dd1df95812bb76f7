#include "jobs/ImportWizard.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "foundation/Language.h"
#include "foundation/SystemTools.h"
#include "jobs/import/DelimiterTable.h"
#include "platform/OfficeConvert.h"

using namespace Qt::StringLiterals;

namespace {

const TLangText kSeparatorTexts[5] = {
    {u"Semikolon"_s, u"semicolon"_s, u"Colon"_s},    {u"Komma"_s, u"comma"_s, u"Coma"_s},
    {u"Doppelpunkt"_s, u"colon"_s, u"dos puntos"_s}, {u"Tab"_s, u"Tab"_s, u"Tab"_s},
    {u"ASCII-0"_s, u"ASCII-0"_s, u"ASCII-0"_s},
};
const QChar kSeparatorChars[5] = {u';', u',', u':', QChar(9), QChar(0)};

// Fields of a line at a character outside double quotes.
int CountFields(const QString &line, QChar separator) {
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
// cells as shown. It writes the first sheet; naming a sheet (token 12)
// would change the output's name to "<name>-<sheet>.csv".
const char kCsvUtf8Conversion[] = "csv:Text - txt - csv (StarCalc):59,34,76,1,,0,false,true,true";

}  // namespace

TImportSteps::TImportSteps(int Mode) {
  FPages = Mode == kImportModeExternal
               ? QList<TImportPage>{tsExternalSource, tsConnect, tsConditions, tsExternalSave}
               : QList<TImportPage>{tsFilter, tsConnect, tsConditions, tsImport};
  Reset();
}

void TImportSteps::Reset() {
  FCompleted = QList<bool>(FPages.size(), false);
  FAktStep = 0;
}

TStepLook TImportSteps::Look(int Step) const {
  if (Step == FAktStep) return TStepLook::Current;
  return FCompleted.value(Step) ? TStepLook::Completed : TStepLook::Pending;
}

bool TImportSteps::Next() {
  if (FAktStep + 1 >= FPages.size()) return false;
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
  return u"%1 - %2"_s.arg(SourceName, Now.toString(u"yyyy-MM-dd HH:mm"_s)).left(30);
}

bool IsSpreadsheetFile(const QString &FileName) {
  const QString suffix = QFileInfo(FileName).suffix().toLower();
  return suffix == u"xls"_s || suffix == u"xlsx"_s || suffix == u"ods"_s;
}

int ConvertSpreadsheetToCsv(const QString &FileName, const QString &Folder, QString &CsvFile) {
  CsvFile.clear();
  const QFileInfo source(FileName);
  if (!source.isFile() || !source.isReadable()) return 2;
  // Each conversion gets a fresh folder, so a file of an earlier run is
  // never taken for this one's output.
  const QString work =
      QDir(Folder).filePath(u"convert-%1"_s.arg(QDateTime::currentMSecsSinceEpoch()));
  if (!QDir().mkpath(work)) return 1;
  QString produced;
  switch (platform::ConvertWithOffice(source.absoluteFilePath(), QLatin1String(kCsvUtf8Conversion),
                                      work, OfficeConversionTimeoutMs, ProcessPendingMessages,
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
  if (produced != target && !QFile::rename(produced, target)) return 3;
  CsvFile = target;
  return 0;
}
