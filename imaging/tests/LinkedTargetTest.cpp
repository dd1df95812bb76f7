#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <ostream>

#include "FaxTestSupport.h"
#include "imaging/mail/MsgEdit.h"
#include "imaging/tiff/TIFFImage.h"

// The job folders are shared by a group: another member may put a link at
// the name of a file the program is about to write there. The writer
// replaces the link with its file and never writes the file the link points to.

namespace {

constexpr uid_t kOther = 65534;

struct TWriterCase {
  const char *name;
  // Writes to target; returns the content the target must hold afterwards.
  std::function<QByteArray(const QString &target)> write;
};

void PrintTo(const TWriterCase &c, std::ostream *os) {
  *os << c.name;
}

QByteArray TiffBytes(TNoltTIFFFile &file) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  file.SaveToStream(buffer);
  return bytes;
}

QByteArray ReadAll(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

const TWriterCase kWriters[] = {
    {"TiffDocument",
     [](const QString &target) {
       TNoltTIFFFile file;
       auto *page = new TNoltTIFFGraphic;
       QImage img = faxtest::WhitePage(64, 32);
       for (int x = 8; x < 40; ++x) img.setPixel(x, 10, 0);
       page->LoadFromBitmap(img);
       page->SetCompression(TCompression::MMR);
       file.Add(page);
       file.SaveToFile(target);
       return TiffBytes(file);
     }},
    {"MailMessage",
     [](const QString &target) {
       TMsgMessage *m = MsgCreate();
       MsgSetSubject(m, QStringLiteral("Linked target"));
       EXPECT_EQ(MsgSetBody(m, QStringLiteral("Hello there"), QString()), kMsgOk);
       EXPECT_FALSE(MsgSaveToFile(m, target));
       MsgFree(m);
       // The content is judged below by its parts.
       return QByteArray();
     }},
    {"MailHtml",
     [](const QString &target) {
       TMsgMessage *m = MsgCreate();
       EXPECT_EQ(MsgSetHTMLText(m, QStringLiteral("<html><body>Hello there</body></html>"),
                                QString()),
                 kMsgOk);
       EXPECT_EQ(MsgSaveHTMLToFile(m, target), kMsgOk);
       MsgFree(m);
       return QByteArray();
     }},
    {"MailAttachment",
     [](const QString &target) {
       TMsgPart part;
       part.Kind = TMsgPart::AttachmentPart;
       part.FileName = QStringLiteral("a.bin");
       part.Data = QByteArray("attachment bytes\n");
       EXPECT_TRUE(MsgSaveAttachment(&part, target));
       return part.Data;
     }},
};

class LinkedTargetTest : public ::testing::TestWithParam<TWriterCase> {};

TEST_P(LinkedTargetTest, ReplacesTheLinkAndLeavesItsTargetAlone) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString shared = dir.filePath(QStringLiteral("shared"));
  const QString privateDir = dir.filePath(QStringLiteral("private"));
  ASSERT_TRUE(QDir().mkpath(shared));
  ASSERT_TRUE(QDir().mkpath(privateDir));
  ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 02770), 0);

  // Another member's private file, and that member's link to it.
  const QString secret = privateDir + QStringLiteral("/secret");
  const QByteArray secretBytes("the other member's own file\n");
  {
    QFile f(secret);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(secretBytes);
  }
  ASSERT_EQ(::chmod(QFile::encodeName(secret).constData(), 0600), 0);
  ASSERT_EQ(::chown(QFile::encodeName(secret).constData(), kOther, kOther), 0);
  const QString target = shared + QStringLiteral("/document");
  ASSERT_EQ(::symlink(QFile::encodeName(secret).constData(), QFile::encodeName(target).constData()),
            0);
  ASSERT_EQ(::lchown(QFile::encodeName(target).constData(), kOther, kOther), 0);

  const TWriterCase &c = GetParam();
  const QByteArray expected = c.write(target);

  EXPECT_EQ(ReadAll(secret), secretBytes);
  const QFileInfo written(target);
  EXPECT_FALSE(written.isSymLink());
  EXPECT_TRUE(written.isFile());
  const QByteArray content = ReadAll(target);
  if (!expected.isEmpty()) {
    EXPECT_EQ(content, expected);
  } else {
    EXPECT_TRUE(content.contains("Hello there")) << content.constData();
  }
  // Nothing but the written file is left in the folder.
  EXPECT_EQ(QDir(shared).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                   QDir::NoDotAndDotDot),
            QStringList{QStringLiteral("document")});
}

INSTANTIATE_TEST_SUITE_P(Writers, LinkedTargetTest, ::testing::ValuesIn(kWriters),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
