#include "foundation/FileErrors.h"

#include "foundation/Language.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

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

}  // namespace
