/*
 * Gives each list column of the groups, recipients, jobs, blacklist and transmission journal its
 * caption in the user's language and its database field name, and turns job status and
 * transmission result codes into text, all by position in fixed arrays. TextAt and NameAt do the
 * range check for every getter, so a position outside an array gives the empty text instead of
 * reading past it. For the same table, a caption array and a field array share positions:
 * kAuftragCaptions[1] "Auftrag" heads the column read from kAuftragFields[1] AuJobNr. The file
 * also defines TClientDataSet's field lookup and builds the journal's in-memory field definitions.
 */
#include "core/db/ColumnTexts.h"

#include <QVariant>

#include <array>

#include "foundation/Language.h"

using namespace Qt::StringLiterals;

namespace {

// N is taken from the array's type, so each getter's range follows its table. N is cast to a
// signed type so a negative index fails the test instead of turning into a huge unsigned one: on
// kAuftragCaptions (N = 11), index 11 or -1 gives the empty text, and 10 gives the errors caption.
template <size_t N>
QString TextAt(const std::array<TLangText, N> &texts, std::int32_t index) {
  if (index < 0 || index >= std::int32_t(N)) return {};
  return LangStr(texts[index]);
}

template <size_t N>
QString NameAt(const std::array<QString, N> &names, std::int32_t index) {
  if (index < 0 || index >= std::int32_t(N)) return {};
  return names[index];
}

// Position 0 has no caption, so the first column is shown without a heading. Entries with a single
// text fill only the first language and leave the others default.
const std::array<TLangText, 6> kGruppenCaptions = {{
    {},
    {u"Name"_s, u"Name"_s, u"Nombre"_s},
    {u"Mitglieder"_s, u"Members"_s, u"Miembros"_s},
    {u"Fax"_s},
    {u"SMS"_s},
    {u"eMail"_s},
}};

const std::array<TLangText, 15> kEmpfaengerCaptions = {{
    {u"Id"_s},
    {},
    {u"Kd.-Nr."_s, u"Cust-Id"_s, u"Núm.Cliente"_s},
    {u"Fax"_s},
    {u"Mobil"_s, u"Cell phone"_s, u"Móvil"_s},
    {u"eMail"_s, u"email"_s, u"E-mail"_s},
    {u"Telefon"_s, u"Phone"_s, u"Teléfono"_s},
    {u"Anrede"_s, u"Prefix"_s, u"Prefijo"_s},
    {u"Name"_s, u"Last name"_s, u"Apellidos"_s},
    {u"Vorname"_s, u"First name"_s, u"Nombre"_s},
    {u"Name Zusatz"_s, u"Name"_s, u"Nombre"_s},
    {u"Strasse"_s, u"Street"_s, u"Calle"_s},
    {u"LKZ"_s, u"Country"_s, u"País"_s},
    {u"PLZ"_s, u"ZIP"_s, u"Código Postal"_s},
    {u"Ort"_s, u"City"_s, u"Ciudad"_s},
}};

// There are 25 field names but only 15 recipient captions, so Feld1 to Feld10 (positions 15 to 24)
// have a database field but GetEmpfaengerCaption gives them the empty text.
const std::array<QString, 25> kEmpfaengerFields = {
    u"KdId"_s,         u"KdGrId"_s,    u"KdNr"_s,     u"KdFax"_s,  u"KdSMS"_s,
    u"KdeMail"_s,      u"KdTelefon"_s, u"KdAnrede"_s, u"KdName"_s, u"KdVorname"_s,
    u"KdNameZusatz"_s, u"KdSTRASSE"_s, u"KdLKZ"_s,    u"KdPLZ"_s,  u"KdOrt"_s,
    u"Feld1"_s,        u"Feld2"_s,     u"Feld3"_s,    u"Feld4"_s,  u"Feld5"_s,
    u"Feld6"_s,        u"Feld7"_s,     u"Feld8"_s,    u"Feld9"_s,  u"Feld10"_s,
};

const std::array<TLangText, 11> kAuftragCaptions = {{
    {},
    {u"Auftrag"_s, u"Job"_s, u"Tarea"_s},
    {u"Auftragsdatum"_s, u"Create date"_s, u"Fecha de tarea"_s},
    {u"Beschreibung"_s, u"Description"_s, u"Descripción"_s},
    {u"Status"_s, u"State"_s, u"Estado"_s},
    {u"Seiten"_s, u"Pages"_s, u"Páginas"_s},
    {u"Empfänger"_s, u"Recipients"_s, u"Destinatarios"_s},
    {u"Sendedatum"_s, u"Send date"_s, u"Fecha de envío"_s},
    {u"Größe"_s, u"Size"_s, u"Tamaño"_s},
    {u"Gesendet"_s, u"Sent"_s, u"Enviado"_s},
    {u"Fehler"_s, u"Errors"_s, u"Errores"_s},
}};

const std::array<QString, 11> kAuftragFields = {
    u"AuId"_s,   u"AuJobNr"_s,  u"AuADatum"_s,  u"AuFreiFeld"_s, u"AuStatus"_s, u"AuSeiten"_s,
    u"AuEmpf"_s, u"AuSDatum"_s, u"AuDokSize"_s, u"AuAnzSend"_s,  u"AuAnzErr"_s,
};

// The job status code is the position itself: 0 is done, 1 running, 2 canceled, up to 6 saved; any
// other code gives the empty text.
const std::array<TLangText, 7> kAuftragStatus = {{
    {u"Erledigt"_s, u"done"_s, u"Hecho"_s},
    {u"AKTIV"_s, u"running"_s, u"Activo"_s},
    {u"Storniert"_s, u"canceled"_s, u"Cancelado"_s},
    {u"-"_s, u"-"_s, u"-"_s},
    {u"*PARK*"_s, QString(), u"*Retención de llamadas*"_s},
    {u"Gestoppt"_s, u"stopped"_s, u"Parado"_s},
    {u"gespeichert"_s, u"saved"_s, u"Guardado"_s},
}};

const std::array<QString, 3> kBlacklistFields = {u"BlId"_s, u"BlFax"_s, u"BlGrund"_s};

const std::array<TLangText, 9> kProtokollCaptions = {{
    {u"Id"_s},
    {u"AuId"_s, u"JobId"_s, u"IdTarea"_s},
    {u"KdId"_s, u"CustId"_s, u"IdCliente"_s},
    {u"Empfänger"_s, u"Recipient"_s, u"Destinatario"_s},
    {u"Kundenname"_s, u"Custumer name"_s, u"Nombre cliente"_s},
    {u"Ergebnis"_s, u"Result"_s, u"Resultado"_s},
    {u"Remote-Id"_s, u"Remote-Id"_s, u"Id Remoto"_s},
    {u"Sendezeit"_s, u"Sendd date"_s, u"Fecha de envío"_s},
    {u"Verbindungsdauer"_s, u"Duration"_s},
}};

const std::array<QString, 9> kProtokollFields = {
    u"PrId"_s,         u"PrAuId"_s,     u"PrKdId"_s,         u"PrRecipient"_s, u"PrKundenName"_s,
    u"PrResultCode"_s, u"PrRemoteId"_s, u"PrSendDateTime"_s, u"PrDuration"_s,
};

// Position 0 is never read, because GetProtokollResultText only looks up codes 1 to 9.
const std::array<TLangText, 10> kResultTexts = {{
    {},
    {u"versendet"_s, u"success"_s, u"enviado"_s},
    {u"besetzt"_s, u"busy"_s, u"ocupado"_s},
    {u"keine Antwort"_s, u"no answer"_s, u"sin respuesta"_s},
    {u"Voice"_s, QString(), u"sin señal"_s},
    {u"kein Rufton"_s, u"no dialtone"_s, u"sin señal tono"_s},
    {u"Intercept"_s},
    {u"fehlerhafte Rufnummer"_s, u"call failed"_s, u"número erróneo"_s},
    {u"Sendefehler"_s, u"sending failed"_s, u"error en el envió"_s},
    {u"Blacklist"_s},
}};

}  // namespace

QString GetGruppenCaption(std::int32_t index) {
  return TextAt(kGruppenCaptions, index);
}
QString GetEmpfaengerCaption(std::int32_t index) {
  return TextAt(kEmpfaengerCaptions, index);
}
QString GetEmpfaengerFieldName(std::int32_t index) {
  return NameAt(kEmpfaengerFields, index);
}
QString GetAuftragCaption(std::int32_t index) {
  return TextAt(kAuftragCaptions, index);
}
QString GetAuftragFieldName(std::int32_t index) {
  return NameAt(kAuftragFields, index);
}
QString GetAuftragStatusText(std::int32_t status) {
  return TextAt(kAuftragStatus, status);
}
QString GetBlacklistFieldName(std::int32_t index) {
  return NameAt(kBlacklistFields, index);
}
QString GetProtokollCaption(std::int32_t index) {
  return TextAt(kProtokollCaptions, index);
}

// -1 asks for the key field and gives the same name as position 0, so both
// GetProtokollFieldName(-1) and GetProtokollFieldName(0) give "PrId".
QString GetProtokollFieldName(std::int32_t index) {
  if (index == -1) return kProtokollFields[0];
  return NameAt(kProtokollFields, index);
}

QString GetProtokollResultText(std::int32_t code) {
  // Only codes 1 to 9 have a text: code 2 gives the busy text, while 0, -3 or 12 come back as "0",
  // "-3" and "12".
  if (code >= 1 && code <= 9) return LangStr(kResultTexts[code]);
  return QString::number(code);
}

// A linear scan that returns the first match, so among names that differ only in letter case, the
// earlier definition wins.
int TClientDataSet::FieldDefIndex(const QString &name) const {
  for (qsizetype i = 0; i < FieldDefs.size(); ++i) {
    if (FieldDefs[i].Name.compare(name, Qt::CaseInsensitive) == 0) return int(i);
  }
  return -1;
}

void CreateProtokollFieldDefs(TClientDataSet &dataSet) {
  using enum TFieldType;
  // The old rows are dropped first because their values follow the old field order and would no
  // longer match the new definitions.
  dataSet.Records.clear();
  // This order differs from kProtokollFields: here PrRemoteId is at 5 and PrResultCode at 7, in
  // the column list they are at 6 and 5. Values must therefore be found by name through
  // FieldDefIndex, never by column position. The two text fields are limited to 30 and 60
  // characters.
  dataSet.FieldDefs = {
      {u"PrId"_s, ftAutoInc, 0, false},
      {u"PrAuId"_s, ftInteger, 0, false},
      {u"PrKdId"_s, ftInteger, 0, false},
      {u"PrRecipient"_s, ftString, 30, false},
      {u"PrKundenName"_s, ftString, 60, false},
      {u"PrRemoteId"_s, ftString, 30, false},
      {u"PrSendDateTime"_s, ftTimeStamp, 0, false},
      {u"PrResultCode"_s, ftInteger, 0, false},
      {u"PrDuration"_s, ftInteger, 0, false},
  };
}
