#include "foundation/FileErrors.h"

#include "foundation/Language.h"
#include "platform/SharedFolder.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// A refusal names the path in every interface language, in that language's
// own words, never as the system's bare English text.
TEST(FileErrors, EveryReasonNamesThePathInEachLanguageInItsOwnWords) {
  const std::int32_t saved = CurrentLanguage;
  const QString path = u"/var/lib/merowin/K1/Merowin.mdb"_s;
  for (const int err : {ELOOP, EACCES, EPERM, ENOENT, ENOTDIR, EINVAL, EISDIR, ENXIO, EROFS,
                        ENOSPC, EDQUOT, EFBIG, ENAMETOOLONG}) {
    SCOPED_TRACE(std::strerror(err));
    QStringList texts;
    for (const std::int32_t language : {kLangGerman, kLangEnglish, kLangSpanish}) {
      CurrentLanguage = language;
      const QString text = FileErrorText(path, err);
      EXPECT_TRUE(text.contains(path)) << text.toStdString();
      EXPECT_FALSE(text.contains(QString::fromLocal8Bit(std::strerror(err)), Qt::CaseInsensitive))
          << text.toStdString();
      EXPECT_FALSE(texts.contains(text)) << text.toStdString();
      texts << text;
    }
  }
  CurrentLanguage = saved;
}

TEST(FileErrors, AnUnforeseenReasonKeepsTheSystemsNumberAndText) {
  const std::int32_t saved = CurrentLanguage;
  CurrentLanguage = kLangGerman;
  const QString text = FileErrorText(u"/tmp/x"_s, EIO);
  CurrentLanguage = saved;
  EXPECT_TRUE(text.startsWith(u"\"/tmp/x\" kann nicht verwendet werden (Systemfehler "_s))
      << text.toStdString();
  EXPECT_TRUE(text.contains(QString::fromLocal8Bit(std::strerror(EIO))));
}

// Links that lead round in a circle are told as such, not as a link another
// account may have placed.
TEST(FileErrors, LinksInACircleAreToldAsACircle) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QByteArray a = QFile::encodeName(dir.filePath(u"a"_s));
  const QByteArray b = QFile::encodeName(dir.filePath(u"b"_s));
  ASSERT_EQ(::symlink(b.constData(), a.constData()), 0);
  ASSERT_EQ(::symlink(a.constData(), b.constData()), 0);
  const std::int32_t saved = CurrentLanguage;
  CurrentLanguage = kLangEnglish;
  const QString path = dir.filePath(u"a/file"_s);
  const int fd = platform::OpenPlainFileNoFollow(path, O_RDONLY);
  const int err = errno;
  const QString text = FileErrorText(path, err);
  CurrentLanguage = saved;
  ASSERT_EQ(fd, -1);
  EXPECT_EQ(err, ELOOP);
  EXPECT_TRUE(text.contains(u"loop"_s)) << text.toStdString();
  EXPECT_FALSE(text.contains(u"another account"_s)) << text.toStdString();
}

}  // namespace
