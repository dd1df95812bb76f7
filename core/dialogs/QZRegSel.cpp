/*
 * Shows the first-run choice as a modal form. A title, two explanatory texts, each followed by its
 * button, and the base form's cancel button offer three exits. The two buttons close the form with
 * mrYes and mrAbort. The cancel button is relabelled "register later" and keeps its cancel result.
 * ShowRegSel builds one form, sets the requested language over the one applied at construction,
 * and returns the result of exec.
 */
#include "core/dialogs/QZRegSel.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

#include "foundation/Language.h"

using namespace Qt::StringLiterals;

namespace {

const TLangText kSelect = {u"Bitte wählen Sie"_s, u"Please select"_s, u"Seleccione, por favor"_s};
const TLangText kNew = {u"Neuanmeldung"_s, u"New registration"_s, u"Registrarse"_s};
const TLangText kExisting = {u"ich bin schon Kunde"_s, u"I am already registered"_s,
                             u"Ya estoy registrado"_s};
const TLangText kLater = {u"später anmelden"_s, u"Register later"_s, u"Registrarse más tarde"_s};
const TLangText kNewText = {
    u"Sie möchten Ihre Faxe, SMS und Briefe direkt von Ihrem PC versenden. \r\nWenn Sie Merowin "
    u"noch nie genutzt haben und keine Kunden-ID besitzen, wählen Sie bitte \"Neuanmeldung\"."_s,
    u"You would like to send your faxes, SMS and letters right from your PC. \r\nIf you have "
    u"never used Merowin before and do not have a customer ID please choose \"New "
    u"Registration\"."_s,
    u"Desea enviar sus faxes, SMS y cartas directamente desde su PC. \r\nSi nunca ha utilizado "
    u"Merowin y no tiene un ID de cliente, elija \"Registrarse\"."_s};
const TLangText kExistingText = {
    u"Sie sind bereits Kunde, haben schon eine Kunden-ID und möchten weiter mit Merowin arbeiten "
    u"(neuer PC, verlorene Installation, zusätzliche Installation auf einem anderen Computer). "
    u"Bitte geben Sie Ihre Kunden-ID und Ihr Kennwort im SETUP ein."_s,
    u"You already are a customer, already have a customer ID and would like to continue working "
    u"with Merowin (new PC, lost installation, additional installation on another computer). "
    u"Please enter your customer ID and password in SETUP."_s,
    u"Ya es cliente, ya tiene un ID de cliente y desea seguir trabajando con Merowin (PC nuevo, "
    u"instalación perdida, instalación adicional en otro ordenador). Por favor introduzca su ID "
    u"de cliente y su contraseña en SETUP."_s};

// The explanation texts hold line breaks and quotes. Plain text format shows them literally, and
// word wrap with a minimum width keeps the long paragraphs readable.
QLabel *TextLabel(const QString &name, QWidget *parent) {
  auto *label = new QLabel(parent);
  label->setObjectName(name);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setMinimumWidth(360);
  return label;
}

}  // namespace

TfrmQZRegSel::TfrmQZRegSel(QWidget *owner) : TfrmQZVorlage(owner) {
  setObjectName(u"frmQZRegSel"_s);
  lblAnmeldungSelect = AddTitleLabel(u"lblAnmeldungSelect"_s);
  lblNeuanmeldung = TextLabel(u"lblNeuanmeldung"_s, pnlRight);
  RightLayout()->addWidget(lblNeuanmeldung);
  btnNeuanmeldung = new QPushButton(pnlRight);
  btnNeuanmeldung->setObjectName(u"btnNeuanmeldung"_s);
  RightLayout()->addWidget(btnNeuanmeldung, 0, Qt::AlignLeft);
  // New registration closes with mrYes and the existing-customer button with mrAbort. The caller
  // tells them apart by these results alone.
  SetButtonModalResult(btnNeuanmeldung, mrYes);
  lblAltkunde = TextLabel(u"lblAltkunde"_s, pnlRight);
  RightLayout()->addWidget(lblAltkunde);
  btnAltkunde = new QPushButton(pnlRight);
  btnAltkunde->setObjectName(u"btnAltkunde"_s);
  RightLayout()->addWidget(btnAltkunde, 0, Qt::AlignLeft);
  SetButtonModalResult(btnAltkunde, mrAbort);
  RightLayout()->addStretch(1);
  // Labels start in the current language. ShowRegSel may replace them straight after construction.
  SetLanguage(CurrentLanguage);
}

void TfrmQZRegSel::SetLanguage(int language) {
  TfrmQZVorlage::SetLanguage(language);
  lblAnmeldungSelect->setText(LangStrIdx(kSelect, language));
  lblNeuanmeldung->setText(LangStrIdx(kNewText, language));
  btnNeuanmeldung->setText(LangStrIdx(kNew, language));
  lblAltkunde->setText(LangStrIdx(kExistingText, language));
  btnAltkunde->setText(LangStrIdx(kExisting, language));
  btnCancel->setText(LangStrIdx(kLater, language));
}

// The language argument overrides the language used in the constructor. The form is destroyed when
// the function returns.
int ShowRegSel(int language) {
  auto form = std::make_unique<TfrmQZRegSel>();
  form->SetLanguage(language);
  return form->exec();
}
