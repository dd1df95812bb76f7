// Windows-style dialog filters as Qt's file dialog reads them.
#include <gtest/gtest.h>

#include "jobs/DialogFilter.h"

using namespace Qt::StringLiterals;

namespace {

TEST(DialogFilter, EntriesKeepTheirLabelsAndGiveQtTheirPatterns) {
  struct Case {
    const char *name;
    QString in;
    QString out;
  };
  const Case cases[] = {
      {"label with its own list", u"HTML Text (*.htm;*.html)|*.htm;*.html|"_s,
       u"HTML Text (*.htm *.html)"_s},
      {"label shorter than the patterns", u"HTML (*.htm)|*.htm;*.html|Alle (*.*)|*.*"_s,
       u"HTML (*.htm *.html);;Alle (*)"_s},
      {"label without list", u"Mail|*.eml"_s, u"Mail (*.eml)"_s},
      {"all files", u"Todos|*.*"_s, u"Todos (*)"_s},
      {"several entries, trailing bar",
       u"Text (*.txt)|*.txt|Webarchiv (*.mht)|*.mht|Mail (*.eml)|*.eml|"_s,
       u"Text (*.txt);;Webarchiv (*.mht);;Mail (*.eml)"_s},
      {"empty", QString(), QString()},
      {"label without patterns is dropped", u"Text"_s, QString()},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DialogFilter(c.in), c.out);
  }
}

}  // namespace
