/*
 * Keeps one process-wide TDebugLog, created at level -1 by a function-local static on first use,
 * together with the file name of the module this code is linked into. DebugLog and DebugLogFmt
 * check the level first. They then prefix "<module>.<function> : " and pass the line to
 * TDebugLog::Log, which holds the instance lock while calling Write. Write takes a second, global
 * lock and sends the line to the function set by SetDebugLogOutput, or to standard error when none
 * is set. Exceptions from formatting or writing are caught at each step, so a log call never
 * raises.
 */
#include "imaging/emf/DebugLog.h"

#include <dlfcn.h>

#include <QFileInfo>
#include <QLocale>

#include <cstdio>

namespace {

// Held both while g_output is replaced and while a line goes through it, so the sink cannot change
// during a call.
std::mutex g_outputLock;
std::function<void(const QString &)> g_output;

// Asks the dynamic loader which file holds this function, so the result names the executable or
// shared library itself. The name is cut at its first dot ("libx.so.1" gives "libx"), but a
// leading dot is kept. The fixed name is used when dladdr gives no path.
QString ComputeModuleName() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void *>(&ComputeModuleName), &info) && info.dli_fname) {
    const QString path = QString::fromLocal8Bit(info.dli_fname);
    if (!path.isEmpty()) {
      QString name = QFileInfo(path).fileName();
      const int dot = name.indexOf(QLatin1Char('.'));
      if (dot > 0) name.truncate(dot);
      return name;
    }
  }
  return QStringLiteral("merowin");
}

// Both members are built together on the first call to Holder, so the module name is computed only
// once.
struct GlobalLogHolder {
  std::unique_ptr<TDebugLog> log = CreateDebugLog(-1);
  QString module = ComputeModuleName();
};

GlobalLogHolder &Holder() {
  static GlobalLogHolder holder;
  return holder;
}

}  // namespace

TDebugLog::TDebugLog(int level) : level_(level) {}

int TDebugLog::Level() const {
  return level_.load(std::memory_order_relaxed);
}

void TDebugLog::SetLevel(int level) {
  level_.store(level, std::memory_order_relaxed);
}

void TDebugLog::Log(int level, const QString &message) {
  // The level test comes before the lock, so a disabled record costs one atomic load.
  if (level > Level()) return;
  std::lock_guard<std::mutex> guard(lock_);
  try {
    Write(message);
  } catch (...) {
  }
}

void TDebugLog::Write(const QString &line) {
  std::lock_guard<std::mutex> guard(g_outputLock);
  if (g_output) {
    g_output(line);
    return;
  }
  // The line end is appended so each line leaves in a single fwrite, flushed at once.
  const QByteArray bytes = line.toUtf8() + '\n';
  std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
  std::fflush(stderr);
}

std::unique_ptr<TDebugLog> CreateDebugLog(int level) {
  return std::make_unique<TDebugLog>(level);
}

TDebugLog *GlobalDebugLog() {
  return Holder().log.get();
}

int GetDebugLogLevel() {
  TDebugLog *log = GlobalDebugLog();
  return log ? log->Level() : -1;
}

// Never lowers the level: at 3, RaiseDebugLogLevel(1) keeps 3 and returns 3.
int RaiseDebugLogLevel(int level) {
  TDebugLog *log = GlobalDebugLog();
  if (!log) return -1;
  const int previous = log->Level();
  if (previous < level) log->SetLevel(level);
  return previous;
}

QString DebugModuleName() {
  return Holder().module;
}

void DebugLog(int level, const QString &funcName, const QString &msg) {
  try {
    TDebugLog *log = GlobalDebugLog();
    // The level is tested again here so the prefixed string is not built for a record that would
    // be dropped.
    if (!log || level > log->Level()) return;
    log->Log(level, DebugModuleName() + QLatin1Char('.') + funcName + QStringLiteral(" : ") + msg);
  } catch (...) {
  }
}

// A specifier is '%', an optional '-', width digits, an optional '.' with precision digits, then a
// type letter in either case. Each specifier consumes the next argument, and a missing argument
// reads as an empty QVariant.
QString FormatText(const QString &format, std::initializer_list<QVariant> args) {
  QString out;
  out.reserve(format.size() + 16);
  auto arg = args.begin();
  const qsizetype n = format.size();
  for (qsizetype i = 0; i < n; ++i) {
    const QChar c = format[i];
    if (c != QLatin1Char('%')) {
      out += c;
      continue;
    }
    if (i + 1 < n && format[i + 1] == QLatin1Char('%')) {
      out += QLatin1Char('%');
      ++i;
      continue;
    }
    qsizetype j = i + 1;
    bool left = false;
    if (j < n && format[j] == QLatin1Char('-')) {
      left = true;
      ++j;
    }
    int width = 0;
    while (j < n && format[j].isDigit()) width = width * 10 + format[j++].digitValue();
    int precision = -1;
    if (j < n && format[j] == QLatin1Char('.')) {
      ++j;
      precision = 0;
      while (j < n && format[j].isDigit()) precision = precision * 10 + format[j++].digitValue();
    }
    // A specifier cut off by the end of the format is copied literally: "n=%5" ends in "%5".
    if (j >= n) {
      out += format.mid(i);
      break;
    }
    const QChar type = format[j].toLower();
    i = j;
    QVariant value = arg != args.end() ? *arg++ : QVariant();
    QString text;
    switch (type.unicode()) {
      case 'd': {
        const qlonglong v = value.toLongLong();
        text = QString::number(qAbs(v));
        // The magnitude is zero-padded before the sign is added, so -5 with precision 3 gives
        // "-005".
        if (precision > text.size()) text = text.rightJustified(precision, QLatin1Char('0'));
        if (v < 0) text.prepend(QLatin1Char('-'));
        break;
      }
      case 'u':
        text = QString::number(value.toULongLong());
        if (precision > text.size()) text = text.rightJustified(precision, QLatin1Char('0'));
        break;
      case 'x': {
        quint64 v = value.toULongLong();
        // A negative Int is shown as 32 bits: -1 gives "FFFFFFFF", not sixteen F's.
        if (value.typeId() == QMetaType::Int) v = quint32(value.toInt());
        text = QString::number(v, 16).toUpper();
        if (precision > text.size()) text = text.rightJustified(precision, QLatin1Char('0'));
        break;
      }
      case 'f':
        text = QLocale::system().toString(value.toDouble(), 'f', precision < 0 ? 2 : precision);
        // Group separators are stripped, so 1234.5 with "%f" gives "1234.50" with only the system
        // decimal separator.
        text.remove(QLocale::system().groupSeparator());
        break;
      case 's':
      default:
        text = value.toString();
        if (precision >= 0 && text.size() > precision) text.truncate(precision);
        break;
    }
    // The width pads with spaces, on the right when '-' is given. Longer text is never cut here;
    // only precision cuts strings.
    if (text.size() < width) text = left ? text.leftJustified(width) : text.rightJustified(width);
    out += text;
  }
  return out;
}

void DebugLogFmt(int level, const QString &funcName, const QString &format,
                 std::initializer_list<QVariant> args) {
  // Returns before FormatText runs when the record would be dropped.
  if (level > GetDebugLogLevel()) return;
  try {
    DebugLog(level, funcName, FormatText(format, args));
  } catch (...) {
  }
}

void SetDebugLogOutput(std::function<void(const QString &)> output) {
  std::lock_guard<std::mutex> guard(g_outputLock);
  g_output = std::move(output);
}
