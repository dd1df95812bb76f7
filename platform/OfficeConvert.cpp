/*
 * Converts a document by running soffice headless, with a profile, output folder and temporary
 * folder of its own inside workDir, then takes the first fitting non-empty file from the output
 * folder. SourceNotLoaded comes when the source is not a readable file or LibreOffice's messages
 * say it could not be loaded. NotStarted comes when soffice is not found, the folders cannot be
 * made or the start fails. Failed comes on a time-out or when no fitting output exists. Converted
 * comes with outputFile set.
 */
#include "platform/OfficeConvert.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QUrl>

#include "platform/ChildProcess.h"

namespace platform {

OfficeOutcome ConvertWithOffice(const QString &source, const QString &convertTo,
                                const QString &workDir, int timeoutMs,
                                const std::function<void()> &pump, QString &outputFile) {
  outputFile.clear();
  const QFileInfo sourceInfo(source);
  {
    // Opened only to test that it can be read; the block closes it before the launch.
    QFile probe(sourceInfo.absoluteFilePath());
    if (!sourceInfo.isFile() || !probe.open(QIODevice::ReadOnly))
      return OfficeOutcome::SourceNotLoaded;
  }
  const QString office = QStandardPaths::findExecutable(QStringLiteral("soffice"));
  if (office.isEmpty()) return OfficeOutcome::NotStarted;

  const QString profileDir = workDir + QStringLiteral("/profile");
  const QString outDir = workDir + QStringLiteral("/out");
  // LibreOffice's own temporary files, which stay when it is ended at the
  // time-out: in the work folder, which goes with its caller.
  const QString tempDir = workDir + QStringLiteral("/tmp");
  if (!QDir().mkpath(profileDir) || !QDir().mkpath(outDir) || !QDir().mkpath(tempDir))
    return OfficeOutcome::NotStarted;

  QProcess process;
  process.setProgram(office);
  // UserInstallation takes a URL, hence the encoded file URL of the private profile folder.
  process.setArguments({
      QStringLiteral("-env:UserInstallation=") +
          QUrl::fromLocalFile(profileDir).toString(QUrl::FullyEncoded),
      QStringLiteral("--headless"),
      QStringLiteral("--norestore"),
      QStringLiteral("--nolockcheck"),
      QStringLiteral("--convert-to"),
      convertTo,
      QStringLiteral("--outdir"),
      outDir,
      // Absolute, so that a name starting with "-" is never read as an option.
      sourceInfo.absoluteFilePath(),
  });
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // Messages in the C locale keep the English text that the "could not be loaded" check below
  // looks for.
  env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
  env.remove(QStringLiteral("LANGUAGE"));
  env.insert(QStringLiteral("TMPDIR"), tempDir);
  process.setProcessEnvironment(env);
  // No input can be awaited, and merged channels let one readAll gather every message.
  process.setStandardInputFile(QProcess::nullDevice());
  process.setProcessChannelMode(QProcess::MergedChannels);
  StartInOwnProcessGroup(process);
  process.start();
  if (!process.waitForStarted(-1)) return OfficeOutcome::NotStarted;

  QByteArray messages;
  const bool ended = WaitForChild(
      process, timeoutMs,
      [&] {
        // Reading during the wait keeps the output pipe from filling up.
        messages += process.readAll();
        if (pump) pump();
      },
      /*wholeGroup=*/true);
  messages += process.readAll();
  // Nothing is looked for in the output folder after a time-out.
  if (!ended) return OfficeOutcome::Failed;
  if (messages.contains("could not be loaded")) return OfficeOutcome::SourceNotLoaded;

  const QFileInfoList produced =
      QDir(outDir).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDir::Name);
  // "<name>.<ext>", or "<name>-<sheet>.<ext>" when one sheet of a
  // spreadsheet was asked for.
  const QString wanted = sourceInfo.completeBaseName() + QLatin1Char('.');
  const QString sheet = sourceInfo.completeBaseName() + QLatin1Char('-');
  // Entries are in name order. For "report.v2.xlsx" both "report.v2.csv" and
  // "report.v2-Sheet1.csv" fit, and an empty file is passed over.
  for (const QFileInfo &file : produced) {
    if ((file.fileName().startsWith(wanted) || file.fileName().startsWith(sheet)) &&
        file.size() > 0) {
      outputFile = file.absoluteFilePath();
      return OfficeOutcome::Converted;
    }
  }
  return OfficeOutcome::Failed;
}

}  // namespace platform
