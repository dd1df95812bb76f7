/*
 * Implements the dialog that edits one address-book recipient: twelve fixed text fields, a country
 * combo and ten personal fields whose captions come from the ini file. On first show, the record
 * is located in the provider it was given, and its values are recorded in FSaveValues, which
 * Changed compares against. Closing with OK, or answering Yes to the save prompt, runs Save: it
 * checks each length against its column, then inserts or updates through the provider, and a
 * refused save keeps the dialog open.
 */
#include "jobs/fmEmpfaengerEdit.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "core/db/TableProviders.h"
#include "foundation/CountryTable.h"
#include "foundation/Exceptions.h"
#include "foundation/Language.h"
#include "foundation/MsgBox.h"
#include "foundation/MultiCombo.h"
#include "foundation/ini/QZIniFile.h"

using namespace Qt::StringLiterals;

namespace {

const TLangText kCaption = {u"Empfänger"_s, u"Recipient"_s, u"Destinatario"_s};
const TLangText kCancel = {u"Abbrechen"_s, u"Close"_s, u"Cerrar"_s};
const TLangText kSaveChanges = {u"Änderungen speichern"_s, u"Save changes"_s, u"Guardar cambios"_s};
const TLangText kTooLong = {u"Das Feld \"%1\" darf höchstens %2 Zeichen lang sein."_s,
                            u"The field \"%1\" may hold at most %2 characters."_s,
                            u"El campo \"%1\" puede tener como máximo %2 caracteres."_s};
const TLangText kCountry = {u"Land"_s, u"Country"_s, u"País"_s};

// Each field's widget name, its label in three languages, and its maximum length.
struct TFieldText {
  const char *name;
  TLangText label;
  int width;  // the column's declared length
};

// The order must match the edit lists in the constructor, SetLanguage and Save, which index this
// table by position.
const TFieldText kFields[] = {
    {"edKdNr", {u"Kd.-Nr."_s, u"Cust. Id"_s, u"Núm. Cliente"_s}, 10},
    {"edAnrede", {u"Anrede"_s, u"Prefix"_s, u"Título"_s}, 10},
    {"edVorname", {u"Vorname"_s, u"Firstname"_s, u"Nombre"_s}, 30},
    {"edName", {u"Name"_s, u"Lastname"_s, u"Apellidos"_s}, 30},
    {"edName2", {u"Name Zusatz"_s, u"Company"_s, u"Empresa"_s}, 30},
    {"edStrasse", {u"Strasse"_s, u"Street"_s, u"Calle"_s}, 30},
    {"edPLZ", {u"PLZ"_s, u"ZIP"_s, u"CP"_s}, 10},
    {"edOrt", {u"Ort"_s, u"City"_s, u"Ciudad"_s}, 30},
    {"edTelefon", {u"Telefon"_s, u"Phone"_s, u"Teléfono"_s}, 30},
    {"edFax", {u"Fax"_s, u"Fax"_s, u"Fax"_s}, 30},
    {"edSMS", {u"Mobil"_s, u"Cell phone"_s, u"Móvil"_s}, 30},
    {"edeMail", {u"eMail"_s, u"eMail"_s, u"E-mail"_s}, 50},
};
// The maximum length of each of the ten personal fields.
constexpr int kUserFieldWidth = 255;

}  // namespace

// The provider is kept as a plain pointer; this form neither creates nor deletes it.
TfrmEmpfaengerEdit::TfrmEmpfaengerEdit(QWidget *owner, TQZIniFile *ini,
                                       TEmpfaengerProvider *provider, std::int32_t recId,
                                       std::int32_t grpId, bool isNew)
    : TfrmQZVorlage(owner),
      FIniFile(ini),
      FEmpfaengerProvider(provider),
      FRecId(recId),
      FGrpId(grpId),
      FNew(isNew) {
  setObjectName(u"frmEmpfaengerEdit"_s);
  resize(640, 560);
  lblCaption = AddTitleLabel(u"lblCaption"_s);
  const TContentPanel content = AddContentPanel(u"pnlContent"_s);
  auto *grid = new QGridLayout;
  content.layout->addLayout(grid);
  content.layout->addStretch();

  // Each label is named after its edit with "ed" replaced by "lbl" (edKdNr gives lblKdNr), and
  // FLabels maps each edit to its label.
  QLineEdit **edits[] = {&edKdNr, &edAnrede, &edVorname, &edName, &edName2, &edStrasse,
                         &edPLZ,  &edOrt,    &edTelefon, &edFax,  &edSMS,   &edeMail};
  int i = 0;
  for (QLineEdit **e : edits) {
    *e = new QLineEdit(content.panel);
    (*e)->setObjectName(QString::fromLatin1(kFields[i].name));
    auto *label = new QLabel(content.panel);
    label->setObjectName(u"lbl"_s + QString::fromLatin1(kFields[i].name).mid(2));
    FLabels[*e] = label;
    ++i;
  }
  mcCountry = new TMultiComboBox(content.panel);
  mcCountry->setObjectName(u"mcCountry"_s);
  mcCountry->SetColumnSizes(u"0;220"_s);
  mcCountry->SetValueColumn(1);
  mcCountry->SetDisplayColumn(2);
  auto *lblCountry = new QLabel(content.panel);
  lblCountry->setObjectName(u"lblCountry"_s);

  // Fixed fields take one row each, spanning columns 1 and 2. Postcode and town share a row,
  // followed by a country row and then the four contact rows.
  int row = 0;
  auto put = [&](QLineEdit *e) {
    grid->addWidget(FLabels[e], row, 0);
    grid->addWidget(e, row, 1, 1, 2);
    ++row;
  };
  for (QLineEdit *e : {edKdNr, edAnrede, edVorname, edName, edName2, edStrasse}) put(e);
  grid->addWidget(FLabels[edPLZ], row, 0);
  grid->addWidget(edPLZ, row, 1);
  grid->addWidget(edOrt, row, 2);
  // The town has no label of its own: the postcode's row label names both.
  FLabels[edOrt]->hide();
  ++row;
  grid->addWidget(lblCountry, row, 0);
  grid->addWidget(mcCountry, row, 1, 1, 2);
  ++row;
  for (QLineEdit *e : {edTelefon, edFax, edSMS, edeMail}) put(e);
  for (int n = 0; n < 10; ++n) {
    edPers[n] = new QLineEdit(content.panel);
    edPers[n]->setObjectName(u"edPers%1"_s.arg(n + 1));
    lblPers[n] = new QLabel(content.panel);
    lblPers[n]->setObjectName(u"lblPers%1"_s.arg(n + 1));
    // The personal fields start below the e-mail row, five per column pair. Example: n = 7 lands
    // two rows down in columns 5 and 6.
    grid->addWidget(lblPers[n], row + n % 5, 3 + (n / 5) * 2);
    grid->addWidget(edPers[n], row + n % 5, 4 + (n / 5) * 2);
  }

  btnSaveAndExit = new QPushButton(u"OK"_s, pnlBottom);
  btnSaveAndExit->setObjectName(u"btnSaveAndExit"_s);
  // OK sits before Cancel and closes with mrOk, which done turns into a save.
  BottomLayout()->insertWidget(BottomLayout()->indexOf(btnCancel), btnSaveAndExit);
  SetButtonModalResult(btnSaveAndExit, mrOk);
  SetButtonModalResult(btnCancel, mrCancel);
  setWindowTitle(QString());
}

TfrmEmpfaengerEdit::~TfrmEmpfaengerEdit() = default;

void TfrmEmpfaengerEdit::SetLanguage(int language) {
  TfrmQZVorlage::SetLanguage(language);
  lblCaption->setText(LangStrIdx(kCaption, language));
  btnCancel->setText(LangStrIdx(kCancel, language));
  int i = 0;
  for (QLineEdit *e : {edKdNr, edAnrede, edVorname, edName, edName2, edStrasse, edPLZ, edOrt,
                       edTelefon, edFax, edSMS, edeMail})
    FLabels[e]->setText(LangStrIdx(kFields[i++].label, language));
  // Postcode and town share one row and one label.
  FLabels[edPLZ]->setText(
      LangStrIdx(TLangText{u"PLZ / Ort"_s, u"ZIP / City"_s, u"CP / Ciudad"_s}, language));
  // The country label has no member, so it is found by its object name.
  if (auto *c = findChild<QLabel *>(u"lblCountry"_s)) c->setText(LangStrIdx(kCountry, language));
}

void TfrmEmpfaengerEdit::showEvent(QShowEvent *e) {
  if (!FShown) {
    FShown = true;
    FormShow();
  }
  TfrmQZVorlage::showEvent(e);
}

// Language, personal captions and the country table are loaded before the record. A new recipient,
// or one that Locate does not find, leaves the fields empty and the combo unselected.
void TfrmEmpfaengerEdit::FormShow() {
  const int language = FIniFile->GetSprache();
  CurrentLanguage = language;
  SetLanguage(language);
  for (int n = 0; n < 10; ++n) lblPers[n]->setText(FIniFile->GetPersonalisierung(n + 1));
  mcCountry->SetItemArray(CountryTable());
  if (!FNew && FEmpfaengerProvider->Locate(FRecId)) {
    const TEmpfaengerProvider &p = *FEmpfaengerProvider;
    // Besides filling each edit, SetControlValue records its value in FSaveValues, where Changed
    // looks it up by the edit's object name.
    SetControlValue(edKdNr, p.RecKdNr(), FSaveValues);
    SetControlValue(edAnrede, p.RecAnrede(), FSaveValues);
    SetControlValue(edVorname, p.RecVorname(), FSaveValues);
    SetControlValue(edName, p.RecName(), FSaveValues);
    SetControlValue(edName2, p.RecNameZusatz(), FSaveValues);
    SetControlValue(edStrasse, p.RecStrasse(), FSaveValues);
    // A stored code the table does not know (older or imported data) is
    // kept as an entry of its own, so that saving never wipes it.
    const QString code = p.RecLKZ();
    mcCountry->SetValue(code);
    // If SetValue did not take the code, an item with the code as both its columns is put first
    // and then selected.
    if (!code.isEmpty() && mcCountry->Value().toString() != code) {
      mcCountry->insertItem(0, code + u';' + code);
      mcCountry->SetValue(code);
    }
    // The baseline is read back through CountryCode, so Changed compares the same kind of value.
    FSaveValues[u"mcCountry"_s] = CountryCode();
    SetControlValue(edPLZ, p.RecPLZ(), FSaveValues);
    SetControlValue(edOrt, p.RecOrt(), FSaveValues);
    SetControlValue(edTelefon, p.RecTelefon(), FSaveValues);
    SetControlValue(edFax, p.RecFax(), FSaveValues);
    SetControlValue(edSMS, p.RecSMS(), FSaveValues);
    SetControlValue(edeMail, p.ReceMail(), FSaveValues);
    for (int n = 0; n < 10; ++n) SetControlValue(edPers[n], p.RecFeld(n + 1), FSaveValues);
  } else {
    // With no item chosen, CountryCode returns an empty string.
    mcCountry->setCurrentIndex(-1);
  }
  mcCountry->setFocus();
}

QString TfrmEmpfaengerEdit::CountryCode() const {
  return mcCountry->currentIndex() < 0 ? QString() : mcCountry->Value().toString();
}

// Only the twelve fixed edits and ten personal edits count; any other QLineEdit child is skipped.
// An edit with no saved value counts as changed once it holds text, so for a new recipient any
// typed text counts.
bool TfrmEmpfaengerEdit::Changed() const {
  for (QLineEdit *e : findChildren<QLineEdit *>()) {
    if (!FLabels.contains(e) && !std::count(edPers.begin(), edPers.end(), e)) continue;
    const auto it = FSaveValues.find(e->objectName());
    if (it == FSaveValues.end() ? !e->text().isEmpty() : !ControlValueUnchanged(e, FSaveValues))
      return true;
  }
  return CountryCode() != FSaveValues.value(u"mcCountry"_s);
}

bool TfrmEmpfaengerEdit::Save() {
  // A text longer than its column is named here, in the user's words,
  // before the database refuses it.
  int i = 0;
  for (QLineEdit *e : {edKdNr, edAnrede, edVorname, edName, edName2, edStrasse, edPLZ, edOrt,
                       edTelefon, edFax, edSMS, edeMail}) {
    const TFieldText &f = kFields[i++];
    // Example: a 31-character name against width 30 stops here, names the field in the current
    // language and focuses it.
    if (e->text().size() > f.width) {
      MsgBox(MB_ICONERROR, LangStr(kTooLong).arg(LangStr(f.label)).arg(f.width));
      e->setFocus();
      return false;
    }
  }
  for (int n = 0; n < 10; ++n) {
    if (edPers[n]->text().size() > kUserFieldWidth) {
      MsgBox(MB_ICONERROR, LangStr(kTooLong).arg(lblPers[n]->text()).arg(kUserFieldWidth));
      edPers[n]->setFocus();
      return false;
    }
  }
  // Slots follow the provider's order: number, fax, mobile, e-mail, phone, prefix, name, first
  // name, addition, street, country, postcode and town, then the personal fields at 13 to 22.
  TEmpfaengerProvider::TTexts t;
  t[0] = edKdNr->text();
  t[1] = edFax->text();
  t[2] = edSMS->text();
  t[3] = edeMail->text();
  t[4] = edTelefon->text();
  t[5] = edAnrede->text();
  t[6] = edName->text();
  t[7] = edVorname->text();
  t[8] = edName2->text();
  t[9] = edStrasse->text();
  t[10] = CountryCode();
  t[11] = edPLZ->text();
  t[12] = edOrt->text();
  for (int n = 0; n < 10; ++n) t[13 + n] = edPers[n]->text();
  // The provider's own result is returned, so a false answer also keeps the dialog open.
  try {
    return FNew ? FEmpfaengerProvider->Insert(FGrpId, t)
                : FEmpfaengerProvider->Update(FRecId, FGrpId, t);
  } catch (const EMerowinError &e) {
    MsgBox(MB_ICONERROR, QString::fromUtf8(e.what()));
    return false;
  }
}

// Any close other than OK with unsaved changes asks first: Yes saves, No discards, and any other
// answer keeps the dialog open.
void TfrmEmpfaengerEdit::done(int result) {
  if (result != mrOk && Changed()) {
    switch (MsgBox(MB_YESNOCANCEL | MB_ICONQUESTION, LangStr(kSaveChanges))) {
      case IDYES:
        result = mrOk;
        break;
      case IDNO:
        result = mrCancel;
        break;
      default:
        return;
    }
  }
  // The dialog stays open with the typed values when the row is refused.
  if (result == mrOk && !Save()) return;
  TfrmQZVorlage::done(result);
}

// True only when the dialog closed with OK, which means Save also succeeded.
bool EditRecipient(TQZIniFile *ini, TEmpfaengerProvider *provider, std::int32_t recId,
                   std::int32_t grpId, bool isNew) {
  TfrmEmpfaengerEdit form(nullptr, ini, provider, recId, grpId, isNew);
  return form.exec() == mrOk;
}
