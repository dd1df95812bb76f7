// Every test process and the programs it starts see the same fonts on any
// machine: the faces the project installs, whatever else is installed.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QFontDatabase>
#include <QProcess>
#include <QStringList>

#include "tests/support/TestSupport.h"

namespace {

// What a started program's fontconfig answers.
QString Output(const QString &program, const QStringList &arguments) {
  QProcess p;
  p.start(program, arguments);
  if (!p.waitForFinished(30000)) {
    p.kill();
    p.waitForFinished();
    return QString();
  }
  return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

bool OurFamily(const QString &family) {
  // Qt lists the generic families too.
  if (QStringList{QStringLiteral("Sans Serif"), QStringLiteral("Serif"),
                  QStringLiteral("Monospace")}
          .contains(family))
    return true;
  return family.startsWith(QStringLiteral("Liberation ")) ||
         family.startsWith(QStringLiteral("DejaVu "));
}

TEST(FontSet, ProcessSeesOnlyTheProjectsFonts) {
  ASSERT_TRUE(QFileInfo(qEnvironmentVariable("FONTCONFIG_FILE")).isFile());
  const QStringList families = QFontDatabase::families();
  ASSERT_FALSE(families.isEmpty());
  for (const QString &family : families) EXPECT_TRUE(OurFamily(family)) << family.toStdString();
  for (const char *family : {"Liberation Sans", "Liberation Serif", "Liberation Mono",
                             "DejaVu Sans", "DejaVu Serif", "DejaVu Sans Mono"})
    EXPECT_TRUE(families.contains(QString::fromLatin1(family))) << family;
}

TEST(FontSet, StartedProgramsInheritIt) {
  if (!testsupport::HaveProgram(QStringLiteral("fc-match")))
    GTEST_SKIP() << "fc-match is not installed";
  // The PostScript standard names go to the metric-compatible Liberation
  // faces, also where fonts-urw-base35 offers Nimbus.
  struct Case {
    const char *request, *family;
  } const cases[] = {
      {"Helvetica", "Liberation Sans"},      {"Arial", "Liberation Sans"},
      {"Times", "Liberation Serif"},         {"Times New Roman", "Liberation Serif"},
      {"Courier", "Liberation Mono"},        {"Courier New", "Liberation Mono"},
      {"Helvetica:bold", "Liberation Sans"}, {"sans-serif", "DejaVu Sans"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(Output(QStringLiteral("fc-match"),
                     {QStringLiteral("--format=%{family[0]}"), QString::fromLatin1(c.request)}),
              QString::fromLatin1(c.family));
  }
  const QStringList listed =
      Output(QStringLiteral("fc-list"), {QStringLiteral("--format=%{family[0]}\\n")})
          .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  ASSERT_FALSE(listed.isEmpty());
  for (const QString &family : listed) EXPECT_TRUE(OurFamily(family)) << family.toStdString();
}

}  // namespace
