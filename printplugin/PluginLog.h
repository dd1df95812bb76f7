#pragma once
// The plug-in's own services: its log lines, texts, the Qt application it
// needs when the printing process has none, its message form, files written
// whole, the spooler's metafile handles and where its program lies.
#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <cstdint>
#include <exception>
#include <functional>

#include "foundation/Language.h"

namespace printcatch {

// The module name the user and the log see, whatever the library file is
// called.
inline QString ModuleName() {
  return QStringLiteral("Printcatch");
}

// "Printcatch.<title> : <message>" when the module's debug level reaches it.
void PluginLog(int level, const QString &title, const QString &message);
// The debug level only rises while the library is loaded; the old level.
int RaiseDebugLevel(int level);
// A pointer-sized value as the log shows handles: "$" and at least eight
// hexadecimal digits.
QString HexHandle(quintptr value);

// The message of any exception, for boxes and the log.
QString ExceptionText(const std::exception &e);

extern const TLangText kStatusTitle;
extern const TLangText kPageMessage;
extern const TLangText kWriteError;
extern const TLangText kProgramNotFound;
extern const TLangText kOutOfMemory;

// Makes the QApplication the plug-in's windows need when the process has
// none (the print player is no Qt program), on the calling thread; installs
// the icon, the visual style, the status window and the message form (with
// the module name as caption until a job names its printer).
void PreparePluginUi();

// The plug-in's message box: the program's message form with the label
// grown wider rather than taller (see the implementation).
int ShowPluginMessageBox(int flags, const QString &text);
int ShowPluginMessageBoxDontShowAgain(int flags, const QString &text, bool &dontShowAgain);

// Writes the file whole: a temporary file beside it (with the folder's mode),
// then renamed over it; a link at the name is replaced, never followed.
// Raises EOSError.
void WriteFileWhole(const QString &fileName, const QByteArray &bytes);

// The time source of the job identifier and the pause while a minute's
// identifier is taken (the pause lets the user interface run).
struct TJobClock {
  std::function<QDateTime()> Now;
  std::function<void()> Pause;
};
TJobClock &JobClock();
// The real clock (local time, pause of a quarter second).
TJobClock SystemJobClock();

// The main program of the plug-in's own install prefix
// (<prefix>/lib/merowin/libprintcatch.so -> <prefix>/bin/merowin). Tests
// that run the job code inside their own process set an override.
QString MainProgramPath();
void SetMainProgramPathOverride(const QString &path);

// The spooler's metafile handle: its bytes copied. False with the system
// error code when the handle gives none.
bool CopySpoolerMetafile(void *handle, QByteArray &bytes, uint32_t &error);
// The system's text for an error code of the spooler layer.
QString SystemErrorText(uint32_t error);
uint32_t LastSystemError();
inline constexpr uint32_t kErrorNotEnoughMemory = 8;
inline constexpr uint32_t kErrorInvalidData = 13;

}  // namespace printcatch

namespace printcatch {

// What the plug-in reads of the job's DEVMODEW (the spooler layer's fixed
// 220-byte part).
inline constexpr int kDevModeSize = 220;
struct TDevModeFacts {
  QString DeviceName;  // up to 32 units, ending at the first NUL
  uint32_t Fields = 0;
  int PrintQuality = 0;
  int Color = 0;
  int YResolution = 0;
};
TDevModeFacts ReadDevMode(const unsigned char *devMode);
// Vertical resolution of the fax document: 196 x dmYResolution /
// dmPrintQuality when the y-resolution field is set and both values are
// positive, else 196; always within 98..392.
int FaxYResolution(const TDevModeFacts &dm);
// dmColor asks for black and white.
bool IsMonochrome(const TDevModeFacts &dm);

}  // namespace printcatch
