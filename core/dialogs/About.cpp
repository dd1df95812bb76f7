/*
 * Builds the about box. The constructor lays out the address, the call-back link and six
 * caption/value rows, then connects each link label's click to OnOpenLink. SetLanguage sets the
 * captions and each link label's hint pattern. MakeLink records each link's text in FLinkTexts and
 * builds its hint from that pattern, so a later language change can rebuild the hints. On each
 * show the program asks for, the language is read from the ini file and MakerImprint is filled in
 * through ShowImprint.
 */
#include "core/dialogs/About.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>

#include <memory>

#include "foundation/Language.h"
#include "foundation/SystemTools.h"
#include "foundation/ini/QZIniFile.h"

using namespace Qt::StringLiterals;

namespace {

const TLangText kCaption = {u"Über Merowin"_s, u"About Merowin"_s, u"Acerca de Merowin"_s};
const TLangText kCallBack = {u"Rückruf-Service"_s, u"Call-back service"_s,
                             u"Servicio de devolución de llamada"_s};
const TLangText kFax = {u"Fax:"_s};
const TLangText kEMail = {u"E-Mail:"_s, u"E-mail:"_s, u"Correo electrónico:"_s};
const TLangText kWeb = {u"Internet:"_s};
const TLangText kCourt = {u"Registergericht:"_s, u"Register court:"_s, u"Registro mercantil:"_s};
const TLangText kManagement = {u"Geschäftsführer:"_s, u"Managing directors:"_s, u"Gerentes:"_s};
const TLangText kVATId = {u"USt-IdNr.:"_s, u"VAT ID:"_s, u"NIF-IVA:"_s};
const TLangText kClose = {u"Schließen"_s, u"Close"_s, u"Cerrar"_s};
const TLangText kCallBackPattern = {u"https://%1/kontakt.php"_s, u"https://%1/contact.php"_s};

const QColor kLinkColor(0x00, 0x00, 0x80);  // navy

QLabel *ValueLabel(const QString &name, QWidget *parent) {
  auto *label = new QLabel(parent);
  label->setObjectName(name);
  // Plain text, so imprint values are shown literally and never read as rich text.
  label->setTextFormat(Qt::PlainText);
  return label;
}

TAccelLabel *LinkLabel(const QString &name, QWidget *parent) {
  auto *label = new TAccelLabel(QString(), parent);
  label->setObjectName(name);
  label->setTextFormat(Qt::PlainText);
  return label;
}

}  // namespace

const TImprint &MakerImprint() {
  static const TImprint imprint = {
      u"Merowin Kommunikationsdienste GmbH\\nHafenstraße 12\\n20457 Hamburg"_s,
      u"+49 40 1234 5679"_s,
      u"service@merowin.example"_s,
      u"www.merowin.example"_s,
      u"Amtsgericht Hamburg, HRB 000000"_s,
      u"N. N."_s,
      u"DE000000000"_s,
  };
  return imprint;
}

TfrmAbout::TfrmAbout(TQZIniFile *IniFile, QWidget *owner)
    : TfrmQZVorlage(owner), FIniFile(IniFile) {
  setObjectName(u"frmAbout"_s);
  OnOpenLink = [](const QString &target) { return ShellOpen(target); };
  auto *grid = new QGridLayout();
  RightLayout()->addLayout(grid);
  RightLayout()->addStretch(1);

  lblAddress = ValueLabel(u"lblAddress"_s, pnlRight);
  // Row 0 holds the address and row 1 the call-back link, both spanning the two columns; the
  // caption/value pairs fill rows 2 to 7.
  grid->addWidget(lblAddress, 0, 0, 1, 2);
  lblCallBack = LinkLabel(u"lblCallBack"_s, pnlRight);
  grid->addWidget(lblCallBack, 1, 0, 1, 2);
  lblFaxCaption = ValueLabel(u"lblFaxCaption"_s, pnlRight);
  lblFax = ValueLabel(u"lblFax"_s, pnlRight);
  lblEMailCaption = ValueLabel(u"lblEMailCaption"_s, pnlRight);
  lblEMail = LinkLabel(u"lblEMail"_s, pnlRight);
  lblWebCaption = ValueLabel(u"lblWebCaption"_s, pnlRight);
  lblWeb = LinkLabel(u"lblWeb"_s, pnlRight);
  lblRegistergericht = ValueLabel(u"lblRegistergericht"_s, pnlRight);
  lblCourt = ValueLabel(u"lblCourt"_s, pnlRight);
  lblGeschaeftsfuehrer = ValueLabel(u"lblGeschaeftsfuehrer"_s, pnlRight);
  lblManagement = ValueLabel(u"lblManagement"_s, pnlRight);
  lblUmsStId = ValueLabel(u"lblUmsStId"_s, pnlRight);
  lblVATId = ValueLabel(u"lblVATId"_s, pnlRight);
  const std::pair<QLabel *, QLabel *> pairs[] = {{lblFaxCaption, lblFax},
                                                 {lblEMailCaption, lblEMail},
                                                 {lblWebCaption, lblWeb},
                                                 {lblRegistergericht, lblCourt},
                                                 {lblGeschaeftsfuehrer, lblManagement},
                                                 {lblUmsStId, lblVATId}};
  int row = 2;
  for (const auto &[caption, value] : pairs) {
    grid->addWidget(caption, row, 0);
    grid->addWidget(value, row, 1);
    ++row;
  }
  for (TAccelLabel *link : {lblCallBack, lblEMail, lblWeb}) {
    // The hint doubles as the link's target: a label with no hint (empty link text) opens nothing,
    // and an unset OnOpenLink is skipped.
    connect(link, &TAccelLabel::clicked, this, [this, link] {
      const QString hint = link->toolTip();
      if (!hint.isEmpty() && OnOpenLink) OnOpenLink(hint);
    });
  }
  // Run here so the captions and patterns exist before any MakeLink call reads them.
  SetLanguage(CurrentLanguage);
}

void TfrmAbout::SetPatterns(int language) {
  FPatterns[lblCallBack] = LangStrIdx(kCallBackPattern, language);
  FPatterns[lblEMail] = u"mailto:%1"_s;
  FPatterns[lblWeb] = u"https://%1"_s;
}

void TfrmAbout::SetLanguage(int language) {
  TfrmQZVorlage::SetLanguage(language);
  SetPlainWindowTitle(this, LangStrIdx(kCaption, language));
  lblCallBack->setText(LangStrIdx(kCallBack, language));
  lblFaxCaption->setText(LangStrIdx(kFax, language));
  lblEMailCaption->setText(LangStrIdx(kEMail, language));
  lblWebCaption->setText(LangStrIdx(kWeb, language));
  lblRegistergericht->setText(LangStrIdx(kCourt, language));
  lblGeschaeftsfuehrer->setText(LangStrIdx(kManagement, language));
  lblUmsStId->setText(LangStrIdx(kVATId, language));
  btnCancel->setText(LangStrIdx(kClose, language));
  SetPatterns(language);
  // Links already made follow the language's pattern.
  for (auto it = FLinkTexts.cbegin(); it != FLinkTexts.cend(); ++it) MakeLink(it.key(), it.value());
}

void TfrmAbout::MakeLink(QLabel *label, const QString &text) {
  // Stored before the styling so SetLanguage can rebuild the link with the new language's pattern.
  FLinkTexts[label] = text;
  QFont font = label->font();
  QPalette pal = label->palette();
  if (text.isEmpty()) {
    label->setToolTip(QString());
    label->unsetCursor();
    pal.setColor(QPalette::WindowText, Qt::black);
    font.setUnderline(false);
  } else {
    label->setToolTip(HintPattern(label).arg(text));
    label->setCursor(Qt::PointingHandCursor);
    pal.setColor(QPalette::WindowText, kLinkColor);
    font.setUnderline(true);
  }
  label->setPalette(pal);
  label->setFont(font);
}

void TfrmAbout::ShowImprint(const TImprint &imprint) {
  // Turns each two-character backslash-n sequence into a line break, so the address shows on
  // separate lines.
  lblAddress->setText(QString(imprint.Address).replace(u"\\n"_s, u"\n"_s));
  lblFax->setText(imprint.Fax);
  lblEMail->setText(imprint.EMail);
  // The call-back label keeps its translated caption as its text; only its hint takes the web
  // host.
  MakeLink(lblCallBack, imprint.WebHost);
  // The e-mail link text is the address just set, so the hint becomes "mailto:" followed by the
  // address.
  MakeLink(lblEMail, lblEMail->text());
  lblWeb->setText(imprint.WebHost);
  MakeLink(lblWeb, imprint.WebHost);
  const std::tuple<QLabel *, QLabel *, QString> optional[] = {
      {lblRegistergericht, lblCourt, imprint.Court},
      {lblGeschaeftsfuehrer, lblManagement, imprint.Management},
      {lblUmsStId, lblVATId, imprint.VATId}};
  for (const auto &[caption, value, text] : optional) {
    value->setText(text);
    // An empty court, management or VAT text hides both the caption and its value.
    caption->setVisible(!text.isEmpty());
    value->setVisible(!text.isEmpty());
  }
}

void TfrmAbout::showEvent(QShowEvent *e) {
  // Spontaneous shows come from the window system, such as restoring a minimized window; only
  // shows the program asks for reload the language and the imprint.
  if (!e->spontaneous()) {
    if (FIniFile) SetLanguage(FIniFile->GetSprache());
    ShowImprint(MakerImprint());
  }
  TfrmQZVorlage::showEvent(e);
}

void ShowAbout(TQZIniFile &IniFile) {
  // Owned by unique_ptr, so the dialog is deleted when exec returns.
  auto form = std::make_unique<TfrmAbout>(&IniFile);
  form->exec();
}
