// Every saver of the program onto a full disk, over a file that is there and
// to a new name, in German and in English: a small file system of its own,
// filled up, takes each saver's file. Judged from outside: the old file's
// bytes, what is left in the folder and the text the user is shown.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QToolButton>

#include <unistd.h>

#include <cerrno>
#include <functional>
#include <iostream>
#include <memory>
#include <vector>

#include "core/PrinterInstall.h"
#include "core/db/TableProviders.h"
#include "foundation/HistoryCombo.h"
#include "foundation/Language.h"
#include "imaging/conversion/TiffToPdf.h"
#include "imaging/emf/Metafile.h"
#include "imaging/print/DocPrint.h"
#include "imaging/tiff/TIFFImage.h"
#include "imaging/viewer/DocView.h"
#include "imaging/viewer/DocumentActions.h"
#include "jobs/fmBlacklist.h"
#include "jobs/fmNewJob.h"
#include "jobs/fmNewJobMail.h"
#include "jobs/fmQZPProtokoll.h"
#include "jobs/fmeEmpfaenger.h"
#include "jobs/fmeProtokoll.h"
#include "jobs/frameHTMLEdit.h"
#include "jobs/tests/JobsTestTools.h"
#include "tests/support/PrivateCups.h"
#include "tests/support/TestSupport.h"

using namespace Qt::StringLiterals;

namespace {

QByteArray FullDiskNative(const QString &path) {
  return QFile::encodeName(path);
}

// One saver: where it writes, and how the user makes it write there.
struct TSaver {
  const char *Name;
  // The folder it writes into (made ready for the saver); the table mounts
  // the full file system on it.
  std::function<QString()> Folder;
  QString FileName;
  // Drives the saver to write the path; what it shows is recorded through
  // the message boxes, an exception it raises is shown by the application.
  std::function<void(const QString &path)> Save;
  // Files the saver needs beside its own in the folder, made before the
  // folder is filled: name and content.
  QList<std::pair<QString, QByteArray>> Beside = {};
  // What is undone after the case, the folder no longer mounted.
  std::function<void()> Done = {};
  // The line the saver's one box begins with (none: any).
  TLangText Heading = {};
};

const QByteArray kOldBytes = "the file that was there, byte for byte\r\n";

// The text a full disk is told with, by the user's eyes.
QString DiskFullText(std::int32_t language, const QString &path) {
  return (language == kLangGerman
              ? u"\"%1\" kann nicht geschrieben werden: Der Datenträger ist voll."_s
              : u"\"%1\" cannot be written: the disk is full."_s)
      .arg(path);
}

class FullDisk : public jobstest::MainDataFixture {
 protected:
  void SetUp() override {
    MainDataFixture::SetUp();
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a file system";
    {
      jobstest::TFullFolder probe(initest::FreshDir(u"probe"_s));
      if (!probe.Mounted()) GTEST_SKIP() << "mounting is not allowed here";
    }
    ASSERT_TRUE(OpenDatabase());
    QDir().mkpath(Ini->GetAufVerz());
    QDir().mkpath(Ini->GetProtVerz());
    InstallDocumentActions();
  }
  void TearDown() override {
    DocViewActions().AskSaveName = nullptr;
    SetPrintDialogRunner(nullptr);
    JournalHooks = {};
    for (int i = 0; i < kNewJobPageCount; ++i) RegisterNewJobPage(i, {});
    MainDataFixture::TearDown();
  }

  // Runs every saver over a file that is there and to a new name, in
  // German and English, and judges each case.
  void RunTable(const std::vector<TSaver> &savers) {
    int cases = 0, kept = 0, clean = 0, told = 0, once = 0;
    std::cout << "saver | over a file / new | language | old file | folder | told | boxes\n";
    for (const TSaver &saver : savers) {
      for (const bool existing : {true, false}) {
        for (const std::int32_t language : {kLangGerman, kLangEnglish}) {
          SCOPED_TRACE(testing::Message() << saver.Name << (existing ? ", over a file" : ", new")
                                          << ", language " << language);
          CurrentLanguage = language;
          Ini->SetSprache(language);
          const QString folder = saver.Folder();
          const QString path = folder + u'/' + saver.FileName;
          QStringList expected{u"filler"_s};
          QStringList shown;
          bool oldKept = false, folderClean = false;
          {
            jobstest::TFullFolder full(folder);
            ASSERT_TRUE(full.Mounted());
            for (const auto &[name, bytes] : saver.Beside) {
              testsupport::WriteAll(folder + u'/' + name, bytes);
              expected << name;
            }
            if (existing) {
              testsupport::WriteAll(path, kOldBytes);
              expected << saver.FileName;
            }
            ASSERT_TRUE(full.Fill());
            Boxes.clear();
            try {
              saver.Save(path);
            } catch (const std::exception &e) {
              shown << QString::fromUtf8(e.what());
            }
            for (const jobstest::TShownBox &box : std::as_const(Boxes)) shown << box.Text;
            // The old file as it was, no new file, nothing left beside them.
            const bool there = QFileInfo::exists(path) || QFileInfo(path).isSymLink();
            oldKept = existing ? there && testsupport::ReadAll(path) == kOldBytes : !there;
            QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden |
                                                       QDir::System | QDir::NoDotAndDotDot);
            names.sort();
            expected.sort();
            folderClean = names == expected;
            EXPECT_EQ(names, expected);
          }
          if (saver.Done) saver.Done();
          const QString want = DiskFullText(language, path);
          const bool toldIt = std::any_of(shown.begin(), shown.end(),
                                          [&](const QString &text) { return text.contains(want); });
          // One box, beginning with the saver's own line.
          const bool toldOnce =
              shown.size() == 1 && shown[0].startsWith(LangStrIdx(saver.Heading, language));
          EXPECT_TRUE(oldKept);
          EXPECT_TRUE(toldIt) << "shown: " << shown.join(u" | "_s).toStdString();
          EXPECT_TRUE(toldOnce) << "shown: " << shown.join(u" | "_s).toStdString();
          ++cases;
          kept += oldKept;
          clean += folderClean;
          told += toldIt;
          once += toldOnce;
          std::cout << saver.Name << " | " << (existing ? "over a file" : "new") << " | "
                    << (language == kLangGerman ? "de" : "en") << " | "
                    << (oldKept ? "kept" : "LOST") << " | " << (folderClean ? "clean" : "LEFT")
                    << " | " << (toldIt ? "told" : "NOT TOLD") << " | " << shown.size() << "\n";
        }
      }
    }
    std::cout << "cases " << cases << ": old file kept " << kept << ", nothing left " << clean
              << ", full disk told " << told << ", in one box " << once << "\n";
  }

  // A fresh folder for each case.
  QString FreshFolder() { return initest::FreshDir(u"full-%1"_s.arg(++FFolders)); }

  // The wizard's e-mail page, as the user opens a new e-mail job.
  TMailPage *OpenMailPage() {
    RegisterMailPage();
    Wizard = std::make_unique<TfrmNewJob>(nullptr, Ini, MainData->QZPConnection(), 2, QString());
    Wizard->show();
    TMailPage *page = Wizard->findChild<TMailPage *>();
    page->hcbMailFrom->setEditText(u"absender@example.org"_s);
    return page;
  }

  std::unique_ptr<TfrmNewJob> Wizard;
  int FFolders = 0;
};

// A fax document of one page.
void FullDiskFaxPage(TNoltTIFFFile &tiff) {
  QImage page(1728, 400, QImage::Format_Mono);
  page.fill(1);
  for (int y = 100; y < 120; ++y)
    for (int x = 100; x < 1600; ++x) page.setPixel(x, y, 0);
  auto *graphic = new TNoltTIFFGraphic;
  graphic->LoadFromBitmap(page);
  graphic->SetCompression(TCompression::MMR);
  graphic->SetXRes(204);
  graphic->SetYRes(196);
  tiff.Add(graphic);
}

TEST_F(FullDisk, EverySaverKeepsTheOldFileLeavesNothingAndTellsWhy) {
  // The address book's group, the blacklist and a job's journal.
  TGruppenProvider groups(MainData->QZPConnection());
  ASSERT_TRUE(groups.InsertNew(u"Kunden"_s));
  TEmpfaengerProvider recipients(MainData->QZPConnection());
  TEmpfaengerProvider::TTexts texts;
  texts[1] = u"0301234"_s;
  texts[6] = u"Müller"_s;
  ASSERT_TRUE(recipients.Insert(groups.RecId(), texts));
  ASSERT_TRUE(TBlacklistProvider(MainData->QZPConnection()).InsertNew(u"0309"_s, u"Wunsch"_s));
  TAuftragProvider jobs(MainData->QZPConnection());
  ASSERT_TRUE(jobs.Insert(u"4711"_s, u"J0000001"_s, QDateTime(QDate(2026, 12, 13), QTime(9, 0)),
                          u"Rundschreiben"_s, QDateTime(QDate(2026, 12, 13), QTime(10, 0)), 1, 1, 1,
                          0, 3, 0));
  const std::int32_t job = jobs.RecId();
  QByteArray line = "+49 301";
  for (const QByteArray field : {"Alpha", "OK: 1", "x", "13.12.26", "10:00:00", "30"})
    line += '\0' + field;
  testsupport::WriteAll(Ini->GetProtVerz() + u"/J0000001.spr"_s, line + "\r\n");

  // The documents the viewer shows: a fax, a printout and a PDF file.
  TNoltTIFFFile fax;
  FullDiskFaxPage(fax);
  TMetaDoc printout;
  printout.LoadFromFile(
      QStringLiteral(MEROWIN_TEST_DATA "/../../../imaging/tests/data/textpage.emf"));
  ASSERT_EQ(printout.PageCount(), 1);
  const QString pdf = initest::FreshDir(u"documents"_s) + u"/brief.pdf"_s;
  TiffToPdfFile(fax, pdf, false);
  QString askedName;
  DocViewActions().AskSaveName = [&](QWidget *, const QString &, const QString &, const QString &) {
    return askedName;
  };
  const auto viewerSaves = [&](TNoltTIFFFile *tiff, TMetaDoc *meta, const QString &file) {
    return [&, tiff, meta, file](const QString &path) {
      askedName = path;
      TfrmDocView view;
      view.SetDocument(tiff, meta, file);
      view.SaveAs();
    };
  };
  // The HTML editor over its own file.
  const QString body = initest::FreshDir(u"editor"_s) + u"/MailBody.htm"_s;
  testsupport::WriteAll(body, "<p>Hallo</p>");
  const auto editorSaves = [&](const QString &path) {
    TfHTMLEdit editor;
    editor.Load(body);
    editor.AskSaveFile = [&](QWidget *, const QString &) { return path; };
    editor.sbSaveHTML->click();
  };
  // The printer's own files: the print server's programs and the receiver's
  // autostart entry.
  const QByteArray serverBin = qgetenv("CUPS_SERVERBIN");
  testsupport::PrivateCups cups;
  bool cupsStarted = false;

  std::vector<TSaver> savers = {
      {"address book export", [&] { return FreshFolder(); }, u"Kunden.txt"_s,
       [&](const QString &path) {
         TFrameEmpfaenger frame(nullptr, Ini);
         frame.SetJobArt(99);
         frame.Initialize(&MainData->QZPConnection());
         frame.SetSelectedGroupname(u"Kunden"_s);
         frame.LoadTree();
         frame.OnExportFileName = [&](const QString &) { return path; };
         frame.acExport->trigger();
       }},
      {"blacklist export", [&] { return FreshFolder(); }, u"Sperrliste.txt"_s,
       [&](const QString &path) {
         TfrmBlacklist form(nullptr, Ini, &MainData->QZPConnection(), QString());
         form.show();
         form.OnExportFileName = [&](const QString &) { return path; };
         form.mbExport->click();
       }},
      {"journal export", [&] { return FreshFolder(); }, u"Sendeprotokoll-4711.txt"_s,
       [&](const QString &path) {
         TfrmDispProtokoll form(nullptr, Ini, job);
         form.FormShow();
         JournalHooks.SaveFileName = [&](const QString &, const QString &, const QString &) {
           return path;
         };
         form.Frame()->acExportToFile->trigger();
       }},
      {"mail page, the body on leaving the page",
       [&] {
         OpenMailPage();
         return Wizard->JobTempDir();
       },
       u"MailBody.htm"_s,
       [&](const QString &) {
         Wizard->findChild<TMailPage *>()->frHTMLEdit->InsertText(u"<p>neu</p>"_s);
         Wizard->NextStep();
       },
       {},
       [&] { Wizard.reset(); },
       {u"Konnte eMail nicht speichern!"_s, u"Unable to store eMail!"_s}},
      {"HTML editor, saved as HTML", [&] { return FreshFolder(); }, u"Seite.htm"_s, editorSaves},
      {"HTML editor, saved as a mail", [&] { return FreshFolder(); }, u"Seite.eml"_s, editorSaves},
      {"viewer, a PDF file saved as a copy", [&] { return FreshFolder(); }, u"Kopie.pdf"_s,
       viewerSaves(nullptr, nullptr, pdf)},
      {"viewer, a PDF file printed to a file", [&] { return FreshFolder(); }, u"Druck.pdf"_s,
       [&](const QString &path) {
         SetPrintDialogRunner([&](QPrintDialog &dialog) {
           dialog.printer()->setOutputFormat(QPrinter::PdfFormat);
           dialog.printer()->setOutputFileName(path);
           return int(QDialog::Accepted);
         });
         TfrmDocView view;
         view.SetDocument(nullptr, nullptr, pdf);
         view.Print();
       }},
      {"viewer, a fax saved as TIFF", [&] { return FreshFolder(); }, u"Fax.tif"_s,
       viewerSaves(&fax, nullptr, QString())},
      {"viewer, a fax saved as PDF", [&] { return FreshFolder(); }, u"Fax.pdf"_s,
       viewerSaves(&fax, nullptr, QString())},
      {"viewer, a fax saved as BMP", [&] { return FreshFolder(); }, u"Fax.bmp"_s,
       viewerSaves(&fax, nullptr, QString())},
      {"viewer, a fax saved as GIF", [&] { return FreshFolder(); }, u"Fax.gif"_s,
       viewerSaves(&fax, nullptr, QString())},
      {"viewer, a fax saved as JPEG", [&] { return FreshFolder(); }, u"Fax.jpg"_s,
       viewerSaves(&fax, nullptr, QString())},
      {"viewer, a printout saved as metafile", [&] { return FreshFolder(); }, u"Druck.emf"_s,
       viewerSaves(nullptr, &printout, QString())},
      {"viewer, a printout saved as PDF", [&] { return FreshFolder(); }, u"Druck.pdf"_s,
       viewerSaves(nullptr, &printout, QString())},
      {"printer installation, the print server's backend",
       [&] {
         const QString bin = FreshFolder();
         qputenv("CUPS_SERVERBIN", FullDiskNative(bin));
         return core::CupsBackendDir();
       },
       u"merowinfax"_s,
       [](const QString &) { core::InstallPrinterWithMessage(1); },
       {},
       [&] { qputenv("CUPS_SERVERBIN", serverBin); }},
  };
  // The files written after the print server took the queue: the printer's
  // store and the print receiver's autostart entry.
  const auto withCups = [&](const QString &file) {
    return [&, file] {
      if (!cupsStarted) {
        std::string why;
        cupsStarted = cups.Start(testsupport::TestRoot(), &why);
        EXPECT_TRUE(cupsStarted) << why;
      }
      qputenv("CUPS_SERVERBIN", FullDiskNative(cups.ServerBin()));
      return QFileInfo(file).path();
    };
  };
  const auto uninstall = [&] {
    core::UninstallPrinter(1);
    qputenv("CUPS_SERVERBIN", serverBin);
  };
  if (testsupport::PrivateCups::Available()) {
    for (const auto &[name, file] :
         {std::pair{"printer installation, the printer's store", core::PrinterStoreFile(1)},
          std::pair{"printer installation, the print receiver's autostart entry",
                    core::ReceiverAutostartFile()}})
      savers.push_back({name,
                        withCups(file),
                        QFileInfo(file).fileName(),
                        [](const QString &) { core::InstallPrinterWithMessage(1); },
                        {},
                        uninstall});
  }
  RunTable(savers);
}

}  // namespace
