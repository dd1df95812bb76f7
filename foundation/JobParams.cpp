/*
 * Job parameters are held as lines of the form name=value and matched by name without regard to
 * case. They are stored in the job file as ANSI text with CR LF line ends. Add and SetValues
 * reject line breaks and NUL, so Text and SetText give back the same lines. Macros generate typed
 * getters and setters for each key over Values and SetValues.
 */
#include "foundation/JobParams.h"

#include <QFile>

#include "foundation/AnsiText.h"
#include "foundation/DateTimeText.h"
#include "foundation/FileErrors.h"
#include "platform/LockedFile.h"
#include "platform/SharedFolder.h"

using namespace Qt::StringLiterals;

namespace {

void CheckText(const QString &what, const QString &text) {
  for (QChar c : text)
    if (c == u'\r' || c == u'\n' || c == QChar(0))
      throw EJobParamsError(
          u"A job parameter %1 with a line break or NUL cannot be stored"_s.arg(what));
}

QString NameOf(const QString &line) {
  const qsizetype eq = line.indexOf(u'=');
  return eq < 0 ? QString() : line.left(eq);
}

// An absent key or a value that is not a decimal integer reads as 0, so an absent flag reads
// false.
int ReadInt(const QString &text) {
  bool ok = false;
  const int v = text.trimmed().toInt(&ok, 10);
  return ok ? v : 0;
}

}  // namespace

// Neither the name nor duplicates are checked here, only the characters that would split the line.
void TBroadcastJobParams::Add(const QString &line) {
  CheckText(u"line"_s, line);
  FLines.append(line);
}

QString TBroadcastJobParams::Text() const {
  QString out;
  for (const QString &line : FLines) out += line + u"\r\n"_s;
  return out;
}

void TBroadcastJobParams::SetText(const QString &text) {
  QString t = text;
  // "a=1\r\nb=2\r\n" becomes ["a=1", "b=2"]. The one empty piece after the final break is dropped,
  // blank lines inside are kept, and an empty text gives no lines.
  t.replace(u"\r\n"_s, u"\n"_s);
  t.replace(u'\r', u'\n');
  FLines = t.split(u'\n');
  if (!FLines.isEmpty() && FLines.last().isEmpty()) FLines.removeLast();
}

int TBroadcastJobParams::IndexOfName(const QString &name) const {
  for (int i = 0; i < FLines.size(); ++i) {
    const qsizetype eq = FLines.at(i).indexOf(u'=');
    // Lines without '=' never match. Only the first match counts, so a later duplicate is neither
    // read nor changed.
    if (eq >= 0 && FLines.at(i).left(eq).compare(name, Qt::CaseInsensitive) == 0) return i;
  }
  return -1;
}

QString TBroadcastJobParams::Values(const QString &name) const {
  const int i = IndexOfName(name);
  if (i < 0) return QString();
  const QString &line = FLines.at(i);
  // Everything after the first '=' is the value, so a value may itself hold '='.
  return line.mid(line.indexOf(u'=') + 1);
}

void TBroadcastJobParams::SetValues(const QString &name, const QString &value) {
  CheckText(u"name"_s, name);
  CheckText(u"value"_s, value);
  if (name.isEmpty() || name.contains(u'='))
    throw EJobParamsError(u"Invalid job parameter name \"%1\""_s.arg(name));
  const int i = IndexOfName(name);
  // An empty value cannot be stored: it removes the line, and a later read returns the same null
  // string as an absent key.
  if (value.isEmpty()) {
    if (i >= 0) FLines.removeAt(i);
    return;
  }
  // The stored spelling of the name is kept: setting "Subject" over "SUBJECT=x" leaves "SUBJECT="
  // followed by the new value.
  if (i >= 0)
    FLines[i] = NameOf(FLines.at(i)) + u'=' + value;
  else
    FLines.append(name + u'=' + value);
}

void TBroadcastJobParams::SaveToFile(const QString &fileName) const {
  const QString text = Text();
  // Checked before converting, so a character ANSI lacks is refused rather than stored altered.
  if (!IsAnsiRepresentable(text))
    throw EJobParamsError(
        u"The job parameters hold a character that the job file cannot keep (\"%1\")"_s.arg(
            fileName));
  QString error;
  if (!platform::WriteFileInFolder(fileName, StringToAnsi(text), platform::TPlaceMode::Replace,
                                   &error))
    throw EJobParamsError(FileErrorText(fileName, errno));
}

void TBroadcastJobParams::LoadFromFile(const QString &fileName) {
  // The job folder is shared: only a plain file is read, never through a
  // link, never waiting on a FIFO, and no more than a job file can hold.
  QByteArray data;
  QString error;
  if (!platform::ReadPlainFile(fileName, kMaxJobFileBytes, &data, &error))
    throw EJobParamsError(FileErrorText(fileName, errno));
  // The lines are replaced only after the read succeeded; a failed read throws and leaves them
  // unchanged.
  SetText(AnsiToString(data));
}

// Each (Name, Type, Key) of MEROWIN_JOB_KEYS becomes GetName and SetName through the Text, Int or
// Bool variant picked by token pasting. A Bool is stored as 1 or 0, and any nonzero integer reads
// true.
#define MEROWIN_JOB_DEFINE_Text(Name, Key)                    \
  QString TBroadcastJobParams::Get##Name() const {            \
    return Values(u"" Key ""_s);                              \
  }                                                           \
  void TBroadcastJobParams::Set##Name(const QString &Value) { \
    SetValues(u"" Key ""_s, Value);                           \
  }
#define MEROWIN_JOB_DEFINE_Int(Name, Key)                 \
  int TBroadcastJobParams::Get##Name() const {            \
    return ReadInt(Values(u"" Key ""_s));                 \
  }                                                       \
  void TBroadcastJobParams::Set##Name(const int &Value) { \
    SetValues(u"" Key ""_s, QString::number(Value));      \
  }
#define MEROWIN_JOB_DEFINE_Bool(Name, Key)                 \
  bool TBroadcastJobParams::Get##Name() const {            \
    return ReadInt(Values(u"" Key ""_s)) != 0;             \
  }                                                        \
  void TBroadcastJobParams::Set##Name(const bool &Value) { \
    SetValues(u"" Key ""_s, Value ? u"1"_s : u"0"_s);      \
  }
#define MEROWIN_JOB_DEFINE(Name, Type, Key) MEROWIN_JOB_DEFINE_##Type(Name, Key)
MEROWIN_JOB_KEYS(MEROWIN_JOB_DEFINE)

QDateTime TBroadcastJobParams::GetStartDateTime() const {
  return UTCStrToLocal(Values(u"Z-START"_s));
}

void TBroadcastJobParams::SetStartDateTime(const QDateTime &Value) {
  SetValues(u"Z-START"_s, LocalToUTCStr(Value));
}

// Unlike GetStartDateTime, an unreadable send time gives an invalid QDateTime instead of passing
// on the EConvertError.
QDateTime TBroadcastJobParams::GetSendDateTime() const {
  try {
    return UTCStrToLocal(Values(u"Z-SENT"_s));
  } catch (const EConvertError &) {
    return QDateTime();
  }
}

void TBroadcastJobParams::SetSendDateTime(const QDateTime &Value) {
  SetValues(u"Z-SENT"_s, LocalToUTCStr(Value));
}

QString GetJobFileExt(int JobType) {
  switch (JobType) {
    case 0:
      return u".tif"_s;
    case 1:
      return u".sms"_s;
    case 2:
      return u".eml"_s;
    case 7:
      return u".vm"_s;
    // Any other type has no extension, and GetJobFileName then returns a name without one.
    default:
      return QString();
  }
}

QString GetJobFileName(int JobType, const QString &Folder, const QString &JobName) {
  QString name = JobName;
  const qsizetype dot = name.lastIndexOf(u'.');
  // Only a dot after the last '/' starts an extension. "a.b.tif" in "/q" with type 1 gives
  // "/q/a.b.sms", while "dir.x/job" keeps its whole name.
  if (dot >= 0 && dot > name.lastIndexOf(u'/')) name.truncate(dot);
  QString folder = Folder;
  if (!folder.endsWith(u'/')) folder += u'/';
  return folder + name + GetJobFileExt(JobType);
}
