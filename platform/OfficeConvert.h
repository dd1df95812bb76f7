#pragma once
// Office documents converted by LibreOffice running headless, in place of
// Office automation. Every conversion runs its own LibreOffice with a
// private, throw-away profile, so it neither meets a running LibreOffice of
// the user nor leaves settings behind.
#include <functional>

#include <QString>

namespace platform {

enum class OfficeOutcome {
  Converted,        // the output file exists and is not empty
  NotStarted,       // no LibreOffice ("soffice") on the PATH, or it failed to start
  SourceNotLoaded,  // the source is unreadable or LibreOffice could not load it
  Failed,           // no output, an empty output, or the time ran out
};

// Converts source (any path) with "soffice --headless --convert-to
// <convertTo>" into a new folder below workDir (an empty private folder the
// caller owns and removes). On Converted, outputFile names the produced file
// in that folder ("<name>.<ext>", or "<name>-<sheet name>.<ext>" for one
// sheet of a spreadsheet); files the filter writes beside it (pictures of an HTML
// export) lie in the same folder. pump runs after every 100 ms of waiting.
// When timeoutMs passes, LibreOffice and every process it started are killed.
// The child runs in the "C.UTF-8" locale, so numbers and dates are written
// the same way on every machine.
OfficeOutcome ConvertWithOffice(const QString &source, const QString &convertTo,
                                const QString &workDir, int timeoutMs,
                                const std::function<void()> &pump, QString &outputFile);

}  // namespace platform
