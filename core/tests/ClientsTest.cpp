// Clients: the list with new, rename and delete, the choice at start, and
// the conversion of a single-client installation.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QUuid>

#include "core/Clients.h"
#include "foundation/Language.h"
#include "foundation/MsgBox.h"
#include "foundation/forms/QZInput.h"
#include "foundation/ini/QZIniFile.h"
#include "tests/support/TestSupport.h"

using namespace Qt::StringLiterals;

namespace {

void WriteFile(const QString &path, const QByteArray &bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

QByteArray ReadFile(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

struct FakeHost : TClientHost {
  std::unique_ptr<TQZIniFile> ini;
  int closes = 0;
  QStringList opened;
  QString refuse;  // a database path that does not open
  TQZIniFile &GlobalIni() override { return *ini; }
  void CloseDatabase() override { ++closes; }
  bool OpenDatabase(const QString &path) override {
    opened << path;
    return path != refuse && QFileInfo::exists(path);
  }
};

class Clients : public ::testing::Test {
 protected:
  void SetUp() override {
    oldRoot = qgetenv("MEROWIN_ROOT");
    root = testsupport::TestRoot() + u"/clients-"_s + QUuid::createUuid().toString(QUuid::Id128);
    QDir().mkpath(root);
    qputenv("MEROWIN_ROOT", root.toUtf8());
    host.ini = std::make_unique<TQZIniFile>(0, ini_Prof_3);
    savedLanguage = CurrentLanguage;
    CurrentLanguage = kLangEnglish;
    MsgBoxHook = [this](int flags, const QString &text) {
      boxes.append({flags, text});
      return answer;
    };
  }
  void TearDown() override {
    MsgBoxHook = nullptr;
    CurrentLanguage = savedLanguage;
    host.ini.reset();
    qputenv("MEROWIN_ROOT", oldRoot);
  }
  QString Common() const { return host.ini->GetCommonDataDir(); }
  QStringList Names() const {
    QList<TMandantEntry> entries;
    host.ini->GetMandanten(entries);
    QStringList names;
    for (const auto &e : entries) names << u"%1:%2"_s.arg(e.Number).arg(e.Text);
    return names;
  }

  struct Box {
    int flags;
    QString text;
  };
  QList<Box> boxes;
  int answer = IDYES;
  FakeHost host;
  QByteArray oldRoot;
  QString root;
  int savedLanguage = 0;
};

TEST_F(Clients, NewClientTakesTheLowestFreeSlotAndGetsItsFolder) {
  host.ini->SetQZMultiMandant(true);
  host.ini->SetMandantKurzname(1, u"one"_s);
  host.ini->SetMandantKurzname(3, u"three"_s);
  TFrameMandanten frame(nullptr, &host);
  frame.SetAllowAdministration(true);
  frame.ReloadTree();
  EXPECT_TRUE(frame.NewMandant(u"two"_s));
  EXPECT_EQ(Names(), QStringList({"1:one", "2:two", "3:three"}));
  EXPECT_TRUE(QFileInfo(QDir(Common()).filePath(u"two"_s)).isDir());
  EXPECT_EQ(frame.vstStringTree->RootNodeCount(), 3);
  EXPECT_EQ(host.ini->GetAktMandant(), 0);  // the active client stays
}

TEST_F(Clients, NamesAreRefusedCaseInsensitivelyAndWhenNoFolderName) {
  host.ini->SetMandantKurzname(1, u"Alpha"_s);
  TFrameMandanten frame(nullptr, &host);
  frame.ReloadTree();
  struct Case {
    QString name;
    QString warning;
  };
  const Case cases[] = {
      {u"ALPHA"_s, u"A client with this name already exists"_s},
      {u"a/b"_s, u"The name may contain only letters"_s},
      {u".."_s, u"The name may contain only letters"_s},
      {u"x y"_s, u"The name may contain only letters"_s},
      {u"Müller"_s, u"The name may contain only letters"_s},
  };
  for (const Case &c : cases) {
    boxes.clear();
    EXPECT_FALSE(frame.NewMandant(c.name)) << c.name.toStdString();
    ASSERT_EQ(boxes.size(), 1) << c.name.toStdString();
    EXPECT_EQ(boxes[0].flags, 48);
    EXPECT_TRUE(boxes[0].text.startsWith(c.warning)) << boxes[0].text.toStdString();
  }
  EXPECT_EQ(Names(), QStringList({"1:Alpha"}));
  EXPECT_FALSE(QFileInfo::exists(QDir(Common()).filePath(u".."_s) + u"/b"_s));
}

TEST_F(Clients, RenameMovesTheFolderFirst) {
  TFrameMandanten frame(nullptr, &host);
  frame.ReloadTree();
  ASSERT_TRUE(frame.NewMandant(u"abc"_s));
  const QString oldFolder = QDir(Common()).filePath(u"abc"_s);
  WriteFile(oldFolder + u"/data.txt"_s, "payload");
  // The own line counts: another case of the same name is refused.
  EXPECT_FALSE(frame.RenameMandant(1, u"ABC"_s));
  EXPECT_EQ(boxes.last().text, u"A client with this name already exists"_s);
  EXPECT_FALSE(frame.RenameMandant(1, u"../evil"_s));
  EXPECT_TRUE(frame.RenameMandant(1, u"xyz"_s));
  EXPECT_EQ(Names(), QStringList({"1:xyz"}));
  EXPECT_FALSE(QFileInfo::exists(oldFolder));
  EXPECT_EQ(ReadFile(QDir(Common()).filePath(u"xyz/data.txt"_s)), "payload");
  // A failed move changes nothing and says nothing.
  boxes.clear();
  WriteFile(QDir(Common()).filePath(u"taken"_s), "a file where the folder would go");
  EXPECT_FALSE(frame.RenameMandant(1, u"taken"_s));
  EXPECT_TRUE(boxes.isEmpty());
  EXPECT_EQ(Names(), QStringList({"1:xyz"}));
}

TEST_F(Clients, DeleteRemovesOnlyThatClientsFolder) {
  TFrameMandanten frame(nullptr, &host);
  frame.ReloadTree();
  ASSERT_TRUE(frame.NewMandant(u"keep"_s));
  ASSERT_TRUE(frame.NewMandant(u"gone"_s));
  WriteFile(QDir(Common()).filePath(u"keep/k.txt"_s), "k");
  WriteFile(QDir(Common()).filePath(u"gone/g.txt"_s), "g");
  WriteFile(QDir(Common()).filePath(u"common.txt"_s), "c");
  frame.DeleteMandant(2);
  EXPECT_EQ(Names(), QStringList({"1:keep"}));
  EXPECT_FALSE(QFileInfo::exists(QDir(Common()).filePath(u"gone"_s)));
  EXPECT_EQ(ReadFile(QDir(Common()).filePath(u"keep/k.txt"_s)), "k");
  EXPECT_EQ(ReadFile(QDir(Common()).filePath(u"common.txt"_s)), "c");
  // A short name that is no folder name (edited by hand) never reaches the disk.
  QFile::remove(QDir(Common()).filePath(u"keep/k.txt"_s));
  TIniFile(host.ini->CommonIniFile()->FileName()).Modify([](TIniDocument &doc) {
    for (const QString &section : doc.Sections())
      for (const QString &key : doc.Keys(section))
        if (doc.Value(section, key) == u"keep"_s) doc.SetValue(section, key, u".."_s);
  });
  EXPECT_EQ(host.ini->GetMandantKurzname(1), u".."_s);
  frame.DeleteMandant(1);
  EXPECT_TRUE(Names().isEmpty());
  EXPECT_EQ(ReadFile(QDir(Common()).filePath(u"common.txt"_s)), "c");
}

TEST_F(Clients, ActionsFollowTheSelectionAndTheActiveClient) {
  TFrameMandanten frame(nullptr, &host);
  frame.ReloadTree();
  frame.NewMandant(u"a"_s);
  frame.NewMandant(u"b"_s);
  host.ini->SetMandantKurzname(1, u"a"_s);
  host.ini->SetQZMultiMandant(true);
  host.ini->SetAktMandant(1);
  frame.SetAllowAdministration(true);
  frame.ReloadTree();
  TStringTreeModel *model = frame.vstStringTree->Model();
  frame.vstStringTree->clearSelection();
  frame.UpdateActions(nullptr);
  EXPECT_TRUE(frame.acNew->isEnabled());
  EXPECT_FALSE(frame.acDelete->isEnabled());
  // Delete with no line selected: the warning about the last client.
  boxes.clear();
  QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
  QApplication::sendEvent(frame.vstStringTree, &del);
  ASSERT_EQ(boxes.size(), 1);
  EXPECT_EQ(boxes[0].text, u"Impossible to delete last client!"_s);
  for (int i = 0; i < model->TopLevelCount(); ++i) {
    TTreeNode *node = model->TopLevel(i);
    frame.vstStringTree->clearSelection();
    frame.vstStringTree->SetSelected(node, true);
    const bool active = TVirtualStringTree::NodeData<std::int32_t>(node) == 1;
    EXPECT_EQ(frame.acEdit->isEnabled(), !active) << i;
    EXPECT_EQ(frame.acDelete->isEnabled(), !active) << i;
  }
  frame.SetAllowAdministration(false);
  EXPECT_FALSE(frame.acNew->isEnabled());
  EXPECT_FALSE(frame.acEdit->isEnabled());
}

TEST_F(Clients, ListShowsClientFileValuesSortedByName) {
  host.ini->SetQZMultiMandant(true);
  TFrameMandanten frame(nullptr, &host);
  frame.ReloadTree();
  for (const auto &[shortName, company, account] :
       {std::tuple{u"k1"_s, u"zeta GmbH"_s, u"111"_s}, std::tuple{u"k2"_s, u"Alpha AG"_s, u"222"_s},
        std::tuple{u"k3"_s, u"beta KG"_s, u"333"_s}}) {
    ASSERT_TRUE(frame.NewMandant(shortName));
    TQZIniFile client(host.ini->FindMandant(shortName), ini_Prof_3);
    client.SetName(company);
    client.SetQZUserId(account);
  }
  host.ini->SetLastUsedMandant(3);
  frame.ReloadTree();
  QStringList shown;
  for (TTreeNode *n = frame.vstStringTree->GetFirst(); n; n = frame.vstStringTree->GetNext(n))
    shown << n->Text(1) + u"|"_s + n->Text(2) + u"|"_s + n->Text(3);
  EXPECT_EQ(shown, QStringList({"k2|Alpha AG|222", "k3|beta KG|333", "k1|zeta GmbH|111"}));
  TMandantNodeData data;
  ASSERT_TRUE(frame.GetSelectedNodeData(data));
  EXPECT_EQ(data.Id, 3);
  EXPECT_EQ(data.Kurzname, u"k3"_s);
  EXPECT_EQ(frame.GetSelectedMandant(), 3);
}

TEST_F(Clients, StartChoiceWithNoneOrOneClient) {
  EXPECT_TRUE(SelectMandantAtStart(host));  // single-client operation
  host.ini->SetQZMultiMandant(true);
  host.ini->SetAktMandant(0);
  EXPECT_TRUE(SelectMandantAtStart(host));  // empty list: unchanged
  EXPECT_EQ(host.ini->GetAktMandant(), 0);
  host.ini->SetMandantKurzname(4, u"only"_s);
  EXPECT_TRUE(SelectMandantAtStart(host));
  EXPECT_EQ(host.ini->GetAktMandant(), 4);
  EXPECT_EQ(host.ini->GetLastUsedMandant(), 4);
}

// Runs the routine once the modal client dialog is up (from the dialog's
// own event loop; the dialog lets events run while it loads).
void WithDialog(const std::function<void(TfrmMandant *)> &routine) {
  auto *poll = new QTimer;
  QObject::connect(poll, &QTimer::timeout, [poll, routine] {
    auto *dialog = qobject_cast<TfrmMandant *>(QApplication::activeModalWidget());
    if (!dialog || !dialog->isVisible() || dialog->FFrameMandanten->ReloadQueued()) return;
    poll->stop();
    poll->deleteLater();
    routine(dialog);
    if (dialog->isVisible()) dialog->reject();
  });
  poll->start(10);
}

TEST_F(Clients, DialogChoosesTheSelectedClientAndKeepsItsLayout) {
  host.ini->SetQZMultiMandant(true);
  host.ini->SetMandantKurzname(1, u"a"_s);
  host.ini->SetMandantKurzname(2, u"b"_s);
  WithDialog([](TfrmMandant *dialog) {
    TVirtualStringTree *tree = dialog->FFrameMandanten->vstStringTree;
    EXPECT_EQ(tree->RootNodeCount(), 2);
    EXPECT_FALSE(dialog->FFrameMandanten->acNew->isEnabled());
    tree->clearSelection();
    for (int i = 0; i < 2; ++i)
      if (tree->Model()->TopLevel(i)->Text(1) == u"b"_s)
        tree->SetSelected(tree->Model()->TopLevel(i), true);
    tree->SetColumnWidth(3, 123);
    dialog->btnSelect->click();
  });
  EXPECT_TRUE(SelectMandant(false, host));
  EXPECT_EQ(host.ini->GetAktMandant(), 2);
  EXPECT_EQ(host.ini->GetLastUsedMandant(), 2);
  const QString layout = QDir(host.ini->GetUserDataDir()).filePath(u"Layout.ini"_s);
  EXPECT_EQ(TIniFile(layout).ReadString(u"Clients"_s, u"Column3"_s, QString()), u"1,3,123"_s);

  WithDialog([](TfrmMandant *dialog) { dialog->btnCancel->click(); });
  EXPECT_FALSE(SelectMandant(true, host));
  EXPECT_EQ(host.ini->GetAktMandant(), 2);

  // OK without a selected line chooses client 0.
  WithDialog([](TfrmMandant *dialog) {
    EXPECT_TRUE(dialog->FFrameMandanten->acNew->isEnabled());
    dialog->FFrameMandanten->vstStringTree->clearSelection();
    dialog->btnSelect->click();
  });
  EXPECT_TRUE(SelectMandant(true, host));
  EXPECT_EQ(host.ini->GetAktMandant(), 0);
}

// The single-client installation of the conversion tests.
class ClientsConversion : public Clients {
 protected:
  void SetUp() override {
    Clients::SetUp();
    host.ini->SetQZUserId(u"K12345"_s);
    host.ini->SetPersonalisierung(1, u"Title"_s);
    oldDb = host.ini->GetQZPDatabase();
    WriteFile(oldDb, QByteArray(100000, 'D'));
    oldJobs = host.ini->GetAufVerz();
    WriteFile(oldJobs + u"/job1/page.tif"_s, "tiff");
    WriteFile(host.ini->GetProtVerz() + u"/journal.txt"_s, "journal");
    WriteFile(host.ini->GetSMSVerz() + u"/sms.txt"_s, "sms");
  }
  QString oldDb, oldJobs;
};

TEST_F(ClientsConversion, CopiesChecksSwitchesThenEmptiesTheOldPlaces) {
  EXPECT_TRUE(InitMultimandant(host, u"K12345"_s));
  EXPECT_TRUE(host.ini->GetQZMultiMandant());
  EXPECT_EQ(host.ini->GetAktMandant(), 1);
  const QString folder = QDir(Common()).filePath(u"K12345"_s);
  EXPECT_EQ(host.ini->GetQZPDatabase(), QDir(folder).filePath(u"Merowin.mdb"_s));
  EXPECT_EQ(ReadFile(host.ini->GetQZPDatabase()), QByteArray(100000, 'D'));
  EXPECT_EQ(ReadFile(host.ini->GetAufVerz() + u"/job1/page.tif"_s), "tiff");
  EXPECT_EQ(ReadFile(host.ini->GetProtVerz() + u"/journal.txt"_s), "journal");
  EXPECT_EQ(ReadFile(host.ini->GetSMSVerz() + u"/sms.txt"_s), "sms");
  EXPECT_EQ(host.ini->GetQZUserId(), u"K12345"_s);  // the client file came along
  EXPECT_EQ(host.ini->GetPersonalisierung(1), u"Title"_s);
  EXPECT_EQ(host.closes, 1);
  EXPECT_EQ(host.opened, QStringList({host.ini->GetQZPDatabase()}));
  EXPECT_FALSE(QFileInfo::exists(oldDb));
  EXPECT_FALSE(QFileInfo::exists(oldJobs + u"/job1/page.tif"_s));
  EXPECT_FALSE(host.ini->SectionExists(u"PERSONALISIERUNG"_s));
  ASSERT_FALSE(boxes.isEmpty());
  EXPECT_EQ(boxes.last().flags, 64);
  EXPECT_TRUE(
      boxes.last().text.startsWith(u"Your current database was converted to the client "
                                   u"\"K12345\".\r\n"_s));
}

TEST_F(ClientsConversion, FailedOpeningLeavesTheSingleClientDataUsable) {
  host.refuse = QDir(Common()).filePath(u"K12345/Merowin.mdb"_s);
  EXPECT_FALSE(InitMultimandant(host, u"K12345"_s));
  EXPECT_FALSE(host.ini->GetQZMultiMandant());
  EXPECT_EQ(host.ini->GetAktMandant(), 0);
  EXPECT_EQ(host.ini->GetQZPDatabase(), oldDb);
  EXPECT_EQ(ReadFile(oldDb), QByteArray(100000, 'D'));
  EXPECT_EQ(ReadFile(oldJobs + u"/job1/page.tif"_s), "tiff");
  EXPECT_EQ(ReadFile(host.ini->GetProtVerz() + u"/journal.txt"_s), "journal");
  EXPECT_EQ(host.ini->GetPersonalisierung(1), u"Title"_s);
  EXPECT_EQ(host.opened.last(), oldDb);          // opened again
  EXPECT_FALSE(QFileInfo::exists(host.refuse));  // the copies are gone
  EXPECT_FALSE(QFileInfo::exists(QDir(Common()).filePath(u"K12345/Aufträge/job1/page.tif"_s)));
  ASSERT_FALSE(boxes.isEmpty());
  EXPECT_EQ(boxes.last().flags, 16);
  EXPECT_TRUE(boxes.last().text.startsWith(
      u"Could not copy files. Creating new client failed!\r\rException: "_s));
  // The client entry stays in the list.
  EXPECT_EQ(Names(), QStringList({"1:K12345"}));
}

TEST_F(ClientsConversion, AnExistingFileIsNeverReplaced) {
  // The client exists already and holds a database of its own.
  host.ini->SetMandantKurzname(1, u"Other"_s);
  const QString theirs = QDir(Common()).filePath(u"Other/Merowin.mdb"_s);
  WriteFile(theirs, "their database");
  EXPECT_FALSE(InitMultimandant(host, u"Other"_s));
  EXPECT_EQ(ReadFile(theirs), "their database");
  EXPECT_EQ(ReadFile(oldDb), QByteArray(100000, 'D'));
  EXPECT_FALSE(host.ini->GetQZMultiMandant());
  EXPECT_TRUE(boxes.last().text.contains(u"exists already"_s));
}

TEST_F(ClientsConversion, ExistingClientWithoutDatabaseReceivesTheData) {
  host.ini->SetMandantKurzname(2, u"Other"_s);
  EXPECT_TRUE(InitMultimandant(host, u"Other"_s));
  EXPECT_EQ(host.ini->GetAktMandant(), 2);
  EXPECT_EQ(ReadFile(QDir(Common()).filePath(u"Other/Merowin.mdb"_s)), QByteArray(100000, 'D'));
}

TEST_F(ClientsConversion, RejectedNameChangesNothing) {
  for (const QString &name : {u"a/b"_s, u".."_s, QString()}) {
    boxes.clear();
    EXPECT_FALSE(InitMultimandant(host, name));
    EXPECT_EQ(boxes.size(), 1);
  }
  EXPECT_TRUE(Names().isEmpty());
  EXPECT_EQ(host.closes, 0);
}

TEST_F(ClientsConversion, CancelledPromptReturnsUnchanged) {
  QTimer::singleShot(0, [] {
    // The information box is hooked; the name prompt is the program's dialog.
    for (int i = 0; i < 200 && !QApplication::activeModalWidget(); ++i)
      QApplication::processEvents(QEventLoop::AllEvents, 10);
    if (auto *dialog = qobject_cast<TfrmQZInput *>(QApplication::activeModalWidget())) {
      EXPECT_EQ(dialog->edEingabe->text(), u"K12345"_s);
      dialog->reject();
    }
  });
  EXPECT_FALSE(InitMultimandant(host));
  EXPECT_FALSE(host.ini->GetQZMultiMandant());
  EXPECT_TRUE(Names().isEmpty());
  ASSERT_EQ(boxes.size(), 1);
  EXPECT_EQ(boxes[0].text, u"Please enter a client's name for your current database."_s);
}

}  // namespace
