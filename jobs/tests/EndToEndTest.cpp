// A new fax job from start to end as a user makes it, in the program's main
// window on a private Xvfb display: started with "AUFTRAG <id>.tif", two
// groups ticked, the send time set, the summary checked and the job handed
// to the provider stand-in through the real client library. The summary
// page's picture is kept in the build tree's "screenshots" folder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QSqlQuery>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include "core/db/TableProviders.h"
#include "core/tests/TransTestTools.h"
#include "foundation/Language.h"
#include "foundation/forms/QZInput.h"
#include "imaging/tiff/TIFFImage.h"
#include "jobs/WizardPages.h"
#include "jobs/SendTime.h"
#include "jobs/fmEmpfaengerPage.h"
#include "jobs/fmFaxPage.h"
#include "jobs/fmNewJob.h"
#include "jobs/fmNewJobMail.h"
#include "jobs/fmQZPOffice.h"
#include "jobs/fmSendOptions.h"
#include "jobs/fmSmsPage.h"
#include "jobs/fmStartPage.h"
#include "jobs/fmeAuftraege.h"
#include "jobs/tests/JobsTestTools.h"
#include "tests/support/TestSupport.h"

using namespace Qt::StringLiterals;
using testsupport::NotBlank;
using testsupport::TXvfb;
using testsupport::WaitUntil;

namespace {

const QString kJobId = u"E1412001"_s;

TfrmNewJob *ShownWizard() {
  for (QWidget *w : QApplication::topLevelWidgets())
    if (auto *wizard = qobject_cast<TfrmNewJob *>(w); wizard && wizard->isVisible()) return wizard;
  return nullptr;
}

TfrmQZInput *ShownInputBox() {
  for (QWidget *w : QApplication::topLevelWidgets())
    if (auto *box = qobject_cast<TfrmQZInput *>(w); box && box->isVisible()) return box;
  return nullptr;
}

// The child: the program's main window with every wizard page, driven step
// by step as a user would. Each action is posted on its own, so a step that
// opens a modal loop (the description box, the hand-over) leaves the driver
// free to go on inside it.
TEST_CHILD_ROUTINE(EndToEndFaxJob) {
  TdmQZPMainData mainData;
  if (!mainData.InitApplication()) return 2;
  MsgBoxHook = [](int flags, const QString &text) {
    fprintf(stderr, "box %d: %s\n", flags, qPrintable(text));
    return IDOK;
  };
  RegisterWizardPages();
  TfrmQZPOffice office(nullptr, mainData, {u"AUFTRAG"_s, kJobId + u".tif"_s});
  office.OnShowRegSel = [](int) { return 2; };

  int step = 0;
  int failure = 0;
  bool done = false;
  int settleTicks = 0;
  const auto act = [](const std::function<void()> &action) { QTimer::singleShot(0, action); };
  QTimer driver;
  driver.setInterval(100);
  QObject::connect(&driver, &QTimer::timeout, [&] {
    TfrmNewJob *wizard = ShownWizard();
    const int page = wizard ? wizard->CurrentPage() : -1;
    switch (step) {
      case 0: {  // the fax page shows the document's page
        auto *fax = wizard ? wizard->findChild<TframeFaxbox *>() : nullptr;
        if (page != tsFaxbox || !fax || fax->AnzSeiten() != 1) return;
        step = 1;
        act([wizard] { wizard->btnWeiter->click(); });
        return;
      }
      case 1: {  // express, so the time can be chosen
        if (page != tsSendeArt) return;
        wizard->findChild<TfmeSendeArtPage *>()->cbSendeTarif->setCurrentIndex(kTarifExpress);
        step = 2;
        act([wizard] { wizard->btnWeiter->click(); });
        return;
      }
      case 2: {  // two groups ticked by a click on their names
        if (page != tsEmpfaenger) return;
        auto *tree = wizard->findChild<QTreeWidget *>(u"vtGruppen"_s);
        int ticked = 0;
        for (int i = 0; i < tree->topLevelItemCount(); ++i) {
          QTreeWidgetItem *item = tree->topLevelItem(i);
          if (item->text(1) == u"Kunden"_s || item->text(1) == u"Presse"_s) {
            emit tree->itemClicked(item, 1);
            ++ticked;
          }
        }
        if (ticked != 2) {
          failure = 3;
          done = true;
          return;
        }
        step = 3;
        act([wizard] { wizard->btnWeiter->click(); });
        return;
      }
      case 3: {  // half an hour later than offered
        if (page != tsSendeTermin) return;
        auto *termin = wizard->findChild<TfmeSendeTerminPage *>();
        termin->udTimeUp->click();
        termin->udTimeUp->click();
        step = 4;
        act([wizard] { wizard->btnWeiter->click(); });
        return;
      }
      case 4: {  // the description
        TfrmQZInput *box = ShownInputBox();
        if (!box) return;
        box->edEingabe->setText(u"Rundschreiben Dezember"_s);
        step = 5;
        act([box] { box->btnOK->click(); });
        return;
      }
      case 5: {  // the summary, packed: its picture, then the hand-over
        auto *start = wizard ? wizard->findChild<TfmeStartPage *>() : nullptr;
        if (page != tsStart || !start || !start->btnAuftragErteilen->isEnabled()) return;
        // The whole window on the screen, then painted.
        if (++settleTicks == 1) wizard->move(0, 0);
        if (settleTicks < 8) return;
        if (!testsupport::GrabFromScreen(*wizard).save(qEnvironmentVariable("MEROWIN_SCREENSHOT")))
          failure = 4;
        step = 6;
        act([start] { start->btnAuftragErteilen->click(); });
        return;
      }
      case 6: {  // the job list shows the server's number
        if (wizard) return;
        TVirtualStringTree *tree = office.FFrameAuftraege->vstStringTree;
        TTreeNode *node = tree->GetFirst();
        if (!node) return;
        TStringTreeModel *model = tree->Model();
        if (model->data(model->IndexOf(node, 1), Qt::DisplayRole).toString() != u"1000"_s) return;
        done = true;
        return;
      }
      default:
        return;
    }
  });
  driver.start();
  office.show();
  if (!WaitUntil([&] { return done; }, 150000)) {
    fprintf(stderr, "stopped at step %d\n", step);
    return 10 + step;
  }
  return failure;
}

class EndToEnd : public jobstest::MainDataFixture {
 protected:
  void SetUp() override {
    MainDataFixture::SetUp();
    oldRedirect_ = qgetenv("MEROWIN_PROVIDER_LOOPBACK");
  }
  void TearDown() override {
    Standin.reset();
    qputenv("MEROWIN_PROVIDER_LOOPBACK", oldRedirect_);
    MainDataFixture::TearDown();
  }
  QSqlDatabase &Db() { return MainData->QZPConnection(); }
  int AddGroup(const QString &name) {
    TGruppenProvider g(Db());
    EXPECT_TRUE(g.InsertNew(name));
    return g.RecId();
  }
  // The address book of the recipient file's fixture, in three groups.
  void FillAddressBook() {
    const int kunden = AddGroup(u"Kunden"_s);
    const int presse = AddGroup(u"Presse"_s);
    const int intern = AddGroup(u"Intern"_s);
    jobstest::FillRecipientFixture(Db(), kunden, presse, intern);
  }
  // A one-page fax document, as the print plug-in leaves it.
  void WriteDocument(const QString &path) {
    QImage picture(1728, 2200, QImage::Format_RGB32);
    picture.fill(Qt::white);
    QPainter p(&picture);
    p.fillRect(QRect(150, 150, 1200, 60), Qt::black);
    for (int line = 0; line < 20; ++line)
      p.fillRect(QRect(150, 400 + line * 70, 900 + (line * 53) % 400, 20), Qt::black);
    p.end();
    TNoltTIFFFile tiff;
    tiff.Add(faxpage::MakeFaxPage(faxpage::NormalizeFaxPage(picture, true)).release());
    tiff.SaveToFile(path);
  }
  QJsonObject StandinJobs() {
    QProcess curl;
    curl.start(u"curl"_s, {u"-sf"_s, u"--noproxy"_s, u"*"_s,
                           u"http://127.0.0.1:%1/_control/jobs"_s.arg(Standin->Port())});
    curl.waitForFinished(testsupport::kChildWaitMs);
    return QJsonDocument::fromJson(curl.readAllStandardOutput()).object();
  }
  // The stand-in keeps each job's archive below its data folder; the one
  // with the reported digest.
  static QString ArchiveWithDigest(const QString &sha256) {
    QDirIterator it(testsupport::TestRoot(), {u"job-*.zip"_s}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString path = it.next();
      QFile f(path);
      if (!f.open(QIODevice::ReadOnly)) continue;
      if (QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex() ==
          sha256.toLatin1())
        return path;
    }
    return {};
  }

  std::unique_ptr<servertest::TStandinServer> Standin;

 private:
  QByteArray oldRedirect_;
};

TEST_F(EndToEnd, ANewFaxJobFromItsDocumentToTheServer) {
  if (!testsupport::HaveProgram(u"Xvfb"_s)) GTEST_SKIP() << "Xvfb is not installed";
  ASSERT_TRUE(OpenDatabase());
  FillAddressBook();
  Standin = std::make_unique<servertest::TStandinServer>();
  ASSERT_GT(Standin->Port(), 0);
  qputenv("MEROWIN_PROVIDER_LOOPBACK",
          QByteArray("127.0.0.1:") + QByteArray::number(Standin->Port()));
  jobstest::UseStandinAccount(*Ini);
  Ini->SetSprache(kLangGerman);
  Ini->SetPersonalisierung(1, u"Grußformel"_s);
  QDir().mkpath(Ini->GetAufVerz());
  WriteDocument(QDir(Ini->GetAufVerz()).filePath(kJobId + u".tif"_s));

  const QString folder = QStringLiteral(MEROWIN_BUILD_DIR "/screenshots");
  QDir().mkpath(folder);
  const QString png = folder + u"/summary-page-de.png"_s;
  QFile::remove(png);
  TXvfb xvfb;
  ASSERT_FALSE(xvfb.Display().isEmpty()) << "Xvfb did not start";
  const testsupport::TChildRun child = testsupport::RunChildOnDisplay(
      u"EndToEndFaxJob"_s, xvfb.Display(), {{u"MEROWIN_SCREENSHOT"_s, png}}, 180000);
  ASSERT_TRUE(child.Finished);
  ASSERT_EQ(child.ExitCode, 0) << child.Output.toStdString();
  QString why;
  EXPECT_TRUE(NotBlank(QImage(png), &why)) << why.toStdString();

  // The server has the job as it was set.
  const QJsonObject jobs = StandinJobs();
  ASSERT_EQ(jobs.size(), 1);
  const QJsonObject job = jobs.value(u"1000"_s).toObject();
  QStringList params;
  for (const QJsonValue &v : job.value(u"params"_s).toArray()) params << v.toString();
  for (const QString &line :
       {u"JOBART=0"_s, u"JOBID="_s + kJobId, u"SEITEN=1"_s, u"TARIF=1"_s, u"STARTOPTION=0"_s,
        u"RECIPIENTS=3"_s, u"JOBNAME=Rundschreiben Dezember"_s}) {
    SCOPED_TRACE(line.toStdString());
    EXPECT_TRUE(params.contains(line)) << params.join(u" | "_s).toStdString();
  }
  // Its package: the document and the recipient file, blocked, doubled and
  // invalid numbers gone.
  const QString archive = ArchiveWithDigest(job.value(u"sha256"_s).toString());
  ASSERT_FALSE(archive.isEmpty());
  QProcess zipinfo;
  zipinfo.start(u"zipinfo"_s, {u"-1"_s, archive});
  ASSERT_TRUE(zipinfo.waitForFinished(testsupport::kChildWaitMs));
  QStringList names =
      QString::fromUtf8(zipinfo.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
  names.sort();
  EXPECT_EQ(names, (QStringList{kJobId + u".dat"_s, kJobId + u".tif"_s}));
  QProcess unzip;
  unzip.start(u"unzip"_s, {u"-p"_s, archive, kJobId + u".dat"_s});
  ASSERT_TRUE(unzip.waitForFinished(testsupport::kChildWaitMs));
  QFile golden(TEST_DATA(u"endtoend_fax_de.dat"_s));
  ASSERT_TRUE(golden.open(QIODevice::ReadOnly));
  EXPECT_EQ(unzip.readAllStandardOutput(), golden.readAll());

  // The job list's row holds the server's number; only the package went.
  TAuftragProvider rows(Db());
  ASSERT_TRUE(rows.FindByJobId(u"1000"_s));
  EXPECT_EQ(rows.RecLocalJobId(), kJobId);
  EXPECT_EQ(rows.RecStatus(), 1);
  EXPECT_FALSE(QFile::exists(QDir(Ini->GetAufVerz()).filePath(kJobId + u".zip"_s)));
  EXPECT_TRUE(QFile::exists(QDir(Ini->GetAufVerz()).filePath(kJobId + u".dat"_s)));
}

}  // namespace
