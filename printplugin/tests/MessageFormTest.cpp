// The plug-in's message form lays its text out wider rather than taller.
#include <gtest/gtest.h>

#include <QDialog>
#include <QLabel>
#include <QWidget>

#include "printplugin/PluginLog.h"
#include "printplugin/tests/PluginHarness.h"

using namespace pctest;
using namespace Qt::StringLiterals;

namespace {

// Each case opens the message form through a TModalDriver, measures its label, and checks the
// width lies in the case's range. A wide label must be no more than four times as wide as it is
// tall.
TEST(PluginMessageForm, LabelBetween300And600AndNotFlat) {
  struct Case {
    const char *name;
    QString text;
    int minWidth, maxWidth;
  };
  // The second text is 8 × 41 = 328 characters, so it must wrap. The third splits at a carriage
  // return.
  const Case cases[] = {
      {"short text keeps the least width", u"Kurz."_s, 300, 300},
      {"a long line is wrapped within 600", QString(40, u'x').append(u' ').repeated(8), 300, 600},
      {"two lines", u"Programm nicht gefunden:\r/opt/merowin/bin/merowin"_s, 300, 600},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    QSize size;
    QString family;
    TModalDriver driver;
    // The label has to be measured from inside the driver's action, while the dialog is still
    // showing.
    driver.Then([&](QWidget *w) {
      if (auto *label = w->findChild<QLabel *>(u"lblMsgText"_s)) {
        size = label->size();
        family = label->font().family();
        EXPECT_TRUE(label->font().bold());
        EXPECT_EQ(label->font().pixelSize(), 13);
      }
      // Ending the dialog lets ShowPluginMessageBox return, so that driver.Done() can be checked.
      qobject_cast<QDialog *>(w)->done(1);
      return true;
    });
    printcatch::ShowPluginMessageBox(0x10, c.text);
    ASSERT_TRUE(driver.Done());
    EXPECT_GE(size.width(), c.minWidth);
    EXPECT_LE(size.width(), c.maxWidth);
    // A width of exactly 300 is the least width, which short texts get whatever their height.
    EXPECT_TRUE(size.width() <= 4 * size.height() || size.width() == 300)
        << size.width() << "x" << size.height();
    EXPECT_EQ(family, u"Verdana"_s);
  }
}

}  // namespace
