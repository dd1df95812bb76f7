// The about box and the sign-up choice.
#include <gtest/gtest.h>

#include <QCursor>
#include <QLabel>
#include <QPushButton>

#include "core/dialogs/About.h"
#include "core/dialogs/QZRegSel.h"
#include "core/tests/ClientApiTestTools.h"
#include "core/tests/DialogTestTools.h"

using namespace Qt::StringLiterals;
using dialogtest::OnModal;

namespace {

class DialogAbout : public servertest::ServerFixture {};

// A label counts as a link only when all three marks hold: underlined font, pointing-hand cursor
// and text colour (0, 0, 0x80). The test of empty values checks that an unlinked label has none of
// them.
bool IsLink(QLabel *label) {
  return label->font().underline() && label->cursor().shape() == Qt::PointingHandCursor &&
         label->palette().color(QPalette::WindowText) == QColor(0, 0, 0x80);
}

TEST_F(DialogAbout, ShowsImprintWithLinksInTheConfiguredLanguage) {
  // Each row gives a language and what must show under it: the call-back target, the court caption
  // and the close caption. Only German uses its own call-back page. E-mail and web targets are the
  // same in every language.
  for (auto [language, callBack, court, close] :
       {std::tuple{kLangGerman, u"https://www.merowin.example/kontakt.php"_s, u"Registergericht:"_s,
                   u"Schließen"_s},
        std::tuple{kLangEnglish, u"https://www.merowin.example/contact.php"_s, u"Register court:"_s,
                   u"Close"_s},
        std::tuple{kLangSpanish, u"https://www.merowin.example/contact.php"_s,
                   u"Registro mercantil:"_s, u"Cerrar"_s}}) {
    Ini->SetSprache(language);
    // A new form for each language, built after SetSprache, so its texts come from the language
    // just set.
    TfrmAbout form(Ini.get());
    QStringList opened;
    // Replaces the opener so that clicks are recorded instead of opening anything. Returning true
    // reports the link as opened.
    form.OnOpenLink = [&](const QString &target) {
      opened << target;
      return true;
    };
    form.show();
    EXPECT_EQ(form.btnCancel->text(), close);
    EXPECT_EQ(form.lblRegistergericht->text(), court);
    EXPECT_EQ(form.lblCallBack->toolTip(), callBack);
    EXPECT_EQ(form.lblEMail->toolTip(), u"mailto:service@merowin.example"_s);
    EXPECT_EQ(form.lblWeb->toolTip(), u"https://www.merowin.example"_s);
    // The casts give the initializer list a single element type.
    for (QLabel *link : {static_cast<QLabel *>(form.lblCallBack),
                         static_cast<QLabel *>(form.lblEMail), static_cast<QLabel *>(form.lblWeb)})
      EXPECT_TRUE(IsLink(link)) << link->objectName().toStdString();
    // The address must show real line breaks: exactly two newline characters, and no backslash-n
    // sequence left over from the stored text.
    EXPECT_EQ(form.lblAddress->text().count(u'\n'), 2);
    EXPECT_FALSE(form.lblAddress->text().contains(u"\\n"_s));
    // Only call-back and e-mail are clicked, so opened must hold exactly those two targets, in
    // click order.
    emit form.lblCallBack->clicked();
    emit form.lblEMail->clicked();
    EXPECT_EQ(opened, (QStringList{callBack, u"mailto:service@merowin.example"_s}));
  }
}

TEST_F(DialogAbout, EmptyValuesHideTheirPairsAndUnlink) {
  TfrmAbout form(Ini.get());
  form.show();
  // Starts from a full imprint and empties only court and VAT ID. Each emptied value must hide
  // both its value label and its caption, while the management pair stays visible.
  TImprint imprint = MakerImprint();
  imprint.Court.clear();
  imprint.VATId.clear();
  // A stored backslash-n must come out as a real line break.
  imprint.Address = u"A\\nB"_s;
  form.ShowImprint(imprint);
  EXPECT_TRUE(form.lblCourt->isHidden());
  EXPECT_TRUE(form.lblRegistergericht->isHidden());
  EXPECT_TRUE(form.lblVATId->isHidden());
  EXPECT_TRUE(form.lblUmsStId->isHidden());
  EXPECT_FALSE(form.lblManagement->isHidden());
  EXPECT_FALSE(form.lblGeschaeftsfuehrer->isHidden());
  EXPECT_EQ(form.lblAddress->text(), u"A\nB"_s);

  bool opened = false;
  // The assignment yields true, which is returned and also marks that the opener ran.
  form.OnOpenLink = [&](const QString &) { return opened = true; };
  // An empty target undoes the link styling: no tooltip, plain font, arrow cursor and black text,
  // and a click no longer reaches OnOpenLink.
  form.MakeLink(form.lblWeb, QString());
  EXPECT_EQ(form.lblWeb->toolTip(), QString());
  EXPECT_FALSE(form.lblWeb->font().underline());
  EXPECT_EQ(form.lblWeb->cursor().shape(), Qt::ArrowCursor);
  EXPECT_EQ(form.lblWeb->palette().color(QPalette::WindowText), QColor(Qt::black));
  emit form.lblWeb->clicked();
  EXPECT_FALSE(opened);
}

TEST_F(DialogAbout, ShowAboutIsModalAndCloses) {
  Ini->SetSprache(kLangEnglish);
  bool seen = false;
  // Must be queued before ShowAbout, which blocks in the modal loop until this callback clicks
  // close. seen proves the callback ran at all.
  OnModal<TfrmAbout>([&](TfrmAbout *f) {
    seen = true;
    EXPECT_EQ(f->lblWebCaption->text(), u"Internet:"_s);
    f->btnCancel->click();
  });
  ShowAbout(*Ini);
  EXPECT_TRUE(seen);
}

TEST_F(DialogAbout, SignUpChoiceResultsAndTexts) {
  struct {
    int language;
    QString heading, newReg, existing, later;
  } rows[] = {
      {kLangGerman, u"Bitte wählen Sie"_s, u"Neuanmeldung"_s, u"ich bin schon Kunde"_s,
       u"später anmelden"_s},
      {kLangEnglish, u"Please select"_s, u"New registration"_s, u"I am already registered"_s,
       u"Register later"_s},
      {kLangSpanish, u"Seleccione, por favor"_s, u"Registrarse"_s, u"Ya estoy registrado"_s,
       u"Registrarse más tarde"_s},
  };
  // Counts the calls of ShowRegSel, so the check at the end confirms 3 languages × 3 buttons = 9
  // runs.
  int button = 0;
  for (const auto &r : rows) {
    // Index 0 is new registration (mrYes), 1 is existing customer (mrAbort), 2 is later
    // (mrCancel).
    for (auto [which, expected] :
         {std::pair{0, mrYes}, std::pair{1, mrAbort}, std::pair{2, mrCancel}}) {
      OnModal<TfrmQZRegSel>([&, which](TfrmQZRegSel *f) {
        EXPECT_EQ(f->lblAnmeldungSelect->text(), r.heading);
        EXPECT_EQ(f->btnNeuanmeldung->text(), r.newReg);
        EXPECT_EQ(f->btnAltkunde->text(), r.existing);
        EXPECT_EQ(f->btnCancel->text(), r.later);
        (which == 0 ? f->btnNeuanmeldung : which == 1 ? f->btnAltkunde : f->btnCancel)->click();
      });
      EXPECT_EQ(ShowRegSel(r.language), expected);
      ++button;
    }
  }
  EXPECT_EQ(button, 9);
  // A form made directly, without ShowRegSel, for the long explanation texts. The English one
  // contains a "\r\n" line break.
  TfrmQZRegSel form;
  form.SetLanguage(kLangEnglish);
  EXPECT_EQ(form.lblNeuanmeldung->text(),
            u"You would like to send your faxes, SMS and letters right from your PC. \r\nIf you "
            u"have never used Merowin before and do not have a customer ID please choose \"New "
            u"Registration\"."_s);
  EXPECT_TRUE(
      form.lblAltkunde->text().endsWith(u"Please enter your customer ID and password in SETUP."_s));
}

}  // namespace
