/*
 * Builds the wizard's closing summary of a job and writes the matching values into its parameters.
 * Build resets the rows, then works through the job's identity, the document for the job's kind
 * (fax, SMS or e-mail), the start option, the recipients, the send date and the description. For
 * each item it appends a caption, value and state row, and it stops at the first problem by adding
 * an error row and setting Warning. The flags KindTaken, StartOptionTaken and RecipientsTaken show
 * how far a failed Build got. ZipJobFiles then packs the job's files into "<id>.zip", the file
 * SubmitJob hands to the server.
 */
#include "jobs/JobSummary.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <fcntl.h>

#include <cerrno>
#include <cmath>

#include "foundation/AnsiText.h"
#include "foundation/FileErrors.h"
#include "foundation/Language.h"
#include "foundation/StringTools.h"
#include "foundation/SystemTools.h"
#include "jobs/JobPackage.h"
#include "jobs/fmSmsPage.h"
#include "platform/SharedFolder.h"

using namespace Qt::StringLiterals;

namespace {

const TLangText kDocument = {u"Dokument"_s, u"Document"_s, u"Documento"_s};
const TLangText kNotAvailable = {u"Liegt nicht vor"_s, u"Not available"_s, u"No disponible"_s};
const TLangText kDocumentMissing = {
    u"Das Dokument wurde nicht gefunden. Bitte überprüfen Sie die Programmpfade!"_s,
    u"Document not found. Please, check pathes!"_s,
    u"Documento no encontrado. Por favor, compruebe la ruta."_s};
const TLangText kPage = {u"Seite"_s, u"Page"_s, u"Página"_s};
const TLangText kPages = {u"Seiten"_s, u"Pages"_s, u"Páginas"_s};
const TLangText kSize = {u"Größe"_s, u"Size"_s, u"Tamaño"_s};
const TLangText kPerPage = {u"ca. %1kB pro Seite"_s, u"approx. %1kB per page"_s,
                            u"aprox. %1kB/pagina"_s};
const TLangText kOversized = {u"%1-fache Übergröße"_s, u"%1 times oversized"_s,
                              u"Tamaño especial %1 x"_s};
const TLangText kRate = {u"Sendetarif"_s, u"Rate"_s, u"Tarifa de envío"_s};
const TLangText kDistribution = {u"Versand"_s, u"Distribution"_s, u"Envío"_s};
const TLangText kRepetition = {u"Wiederholung"_s, u"Repetition"_s, u"Repetición"_s};
const TLangText kFaxHeader = {u"Faxheader"_s, u"Faxheader"_s, u"Cabecera de fax"_s};
const TLangText kHeaderText = {u"Header Text"_s, u"Header text"_s, u"Texto de cabecera"_s};
const TLangText kHeaderNumber = {u"Header Nummer"_s, u"Header number"_s, u"Núm. de cabecera"_s};
const TLangText kCharacters = {u"Zeichen"_s, u"Characters"_s, u"caracteres"_s};
const TLangText kMessages = {u"Nachrichten"_s, u"Messages"_s, u"Mensajes"_s};
const TLangText kSender = {u"Absender"_s, u"Sender"_s, u"Remitente"_s};
const TLangText kNoSMSSender = {u"Kein SMS-Absender"_s, u"No SMS-originator"_s,
                                u"No hay remitente de SMS"_s};
const TLangText kBadSMSSender = {
    u"Absendernummer fehlt oder ist fehlerhaft. Geben Sie eine gültige Telefonnummer "
    "einschließlich Vorwahl ein.\rIn den Benutzerdaten können Sie eine Vorgabe hinterlegen."_s,
    u"Invalid or missing originator number. Please enter a valid phonenumber.\rYou may enter a "
    "default value in the user-settings form."_s,
    u"El número del remitente falta o es incorrecto. Introduzca un número de teléfono válido "
    "incluyendo el prefijo.\rEn Datos de usuario puede introducir un valor por defecto."_s};
const TLangText kSMSType = {u"SMS-Typ"_s, u"SMS-Type"_s, u"Tipo de SMS"_s};
const TLangText kFlash = {u"\"Flash\" - Darstellung"_s, u"\"Flash\" - Display"_s,
                          u"Visualizador \"Flash\""_s};
const TLangText kStandard = {u"Standard"_s, u"Standard"_s, u"Estándar"_s};
const TLangText kAttachments = {u"Anhänge"_s, u"Attachments"_s, u"Datos adjuntos"_s};
const TLangText kSenderExists = {u"Absender vorhanden"_s, u"Sender exists"_s,
                                 u"El remitente existe"_s};
const TLangText kNoMailSender = {u"Kein eMail-Absender"_s, u"o eMail-from-address found"_s,
                                 u"No hay remitente de E-mail"_s};
const TLangText kBadMailSender = {
    u"Die Absender eMail Adresse fehlt oder ist fehlerhaft. Geben Sie eine gültige eMail "
    "Adresse ein.\rIn den Benutzerdaten können Sie eine Vorgabe hinterlegen."_s,
    u"Invalid or missing eMail from-address. Please enter a valid eMail address.\rYou may enter "
    "a default value in the user-settings form."_s,
    u"El E-Mail del remitente falta o es incorrecto. Introduzca una dirección de E-Mail "
    "válida.\rEn Datos de usuario puede introducir un valor por defecto."_s};
const TLangText kRelease = {u"Sonderanweisung"_s, u"Release job"_s, u"Instrucciones específicas"_s};
const TLangText kRecipients = {u"Empfänger"_s, u"Recipients"_s, u"Destinatarios"_s};
const TLangText kNoRecipients = {u"Keine Empfänger gefunden"_s, u"No recipients found"_s,
                                 u"Destinatarios no encontrados"_s};
const TLangText kNoRecipientsBox = {
    u"Ohne Empfänger läßt sich kein Auftrag einrichten!"_s,
    u"Job cannot be established without recipients. Please select one ore more groups of "
    u"recipients!"_s,
    u"La tarea no puede realizarse sin destinatarios. Por favor, seleccione uno o más grupos "
    u"de destinatarios."_s};
const TLangText kTotal = {u"gesamt"_s, u"total"_s, u"total"_s};
const TLangText kBlacklisted = {u"gesperrt"_s, u"blacklisted"_s, u"bloqueado"_s};
const TLangText kDuplicate = {u"doppelte"_s, u"duplicate"_s, u"duplicado"_s};
const TLangText kInvalids = {u"ungültige"_s, u"invalids"_s, u"inválidos"_s};
const TLangText kSendDate = {u"Sende-Datum"_s, u"Date of broadcasting"_s, u"Fecha de envío"_s};
const TLangText kSendTime = {u"Sende-Zeit"_s, u"Time of broadcasting"_s, u"Hora de envío"_s};
const TLangText kAfterRelease = {u"(nach Freigabe)"_s, u"(releasing required)"_s, u"(liberar)"_s};
const TLangText kImmediate = {u"(sofort)"_s, u"(immediate)"_s, u"inmediatamente)"_s};
const TLangText kDescription = {u"Beschreibung"_s, u"Description"_s, u"Descripción"_s};
const TLangText kCostCentre = {u"Kostenstelle"_s, u"Cost centre"_s, u"Centro de coste"_s};
const TLangText kBadText = {
    u"Der Text enthält einen Zeilenumbruch oder ein Zeichen, das nicht gesendet werden kann."_s,
    u"The text holds a line break or a character that cannot be sent."_s,
    u"El texto contiene un salto de línea o un carácter que no se puede enviar."_s};

QString IntText(qint64 n) {
  return QString::number(n);
}

}  // namespace

void TJobSummaryBuilder::Row(const QString &caption, const QString &value, int state) {
  Rows.append({caption, value, state});
}

// Always returns false, so a check can end Build with "return Fail(...)"; the error row is the
// last row, and Warning holds the text that explains it.
bool TJobSummaryBuilder::Fail(const QString &caption, const QString &value,
                              const QString &warning) {
  Row(caption, value, kSummaryError);
  Warning = warning;
  return false;
}

bool TJobSummaryBuilder::DocumentSize(const QString &caption, const QString &path, qint64 *size) {
  *size = GetFileSizeByName(path);
  // A missing file (ENOENT) is not an error here: the size stays negative and the caller reports
  // it as a missing document. Any other error stops Build with the system's reason.
  if (*size >= 0 || errno == ENOENT) return true;
  // errno is saved before FileErrorText or LangStr can change it.
  const int err = errno;
  return Fail(caption, LangStr(kNotAvailable), FileErrorText(path, err));
}

bool TJobSummaryBuilder::Set(TBroadcastJobParams &params, const QString &key,
                             const QString &caption, const QString &value) {
  // The value must be representable in the ANSI encoding the job file uses; SetValues can still
  // refuse it (for example for a line break) by throwing EJobParamsError. Either refusal gives the
  // same error row.
  if (!IsAnsiRepresentable(value)) {
    return Fail(caption, value, LangStr(kBadText));
  }
  try {
    params.SetValues(key, value);
  } catch (const EJobParamsError &) {
    return Fail(caption, value, LangStr(kBadText));
  }
  return true;
}

bool TJobSummaryBuilder::Build(const TJobChoices &c, TBroadcastJobParams &params) {
  // Each Build starts from empty rows, no warning and all stage flags false, so a second call does
  // not add to the first.
  Rows.clear();
  Warning.clear();
  KindTaken = StartOptionTaken = RecipientsTaken = false;
  const QString blank = u" "_s;
  const QString detail = u"  "_s;
  params.SetJobArt(c.JobArt);
  if (!Set(params, u"JOBID"_s, LangStr(kDocument), c.JobId)) return false;
  if (!Set(params, u"KOSTENSTELLE"_s, LangStr(kCostCentre), c.Kostenstelle)) return false;

  // JobArt 0 is handled as a fax document, 1 as an SMS text file, and any other value as an
  // e-mail.
  if (c.JobArt == 0) {
    const QString tif = GetJobFileName(0, c.JobFolder, c.JobId);
    qint64 size = -1;
    if (!DocumentSize(LangStr(kDocument), tif, &size)) return false;
    // This catches both a missing file (size still -1 from DocumentSize) and a page count below 1,
    // which also keeps the division below from dividing by zero.
    if (c.Pages < 1 || size < 0) {
      return Fail(LangStr(kDocument), LangStr(kNotAvailable), LangStr(kDocumentMissing));
    }
    Row(LangStr(kDocument), IntText(c.Pages) + blank + LangStr(c.Pages == 1 ? kPage : kPages),
        kSummaryFine);
    params.SetPages(c.Pages);
    params.SetDocSize(static_cast<int>(size));
    // The average kilobytes per page, rounded to the nearest integer: 307200 bytes over 2 pages
    // gives 150.
    const auto k = static_cast<qint64>(
        std::nearbyint(static_cast<double>(size) / (static_cast<double>(c.Pages) * 1024.0)));
    QString value = LangStr(kPerPage).arg(k);
    if (k <= 100) {
      Row(LangStr(kSize), value, kSummaryFine);
    } else {
      // The oversize factor is the number of started 100 kB steps: 150 gives (149 / 100) + 1 = 2,
      // while 101 to 200 all give 2 and 201 gives 3.
      Row(LangStr(kSize), value + u", "_s + LangStr(kOversized).arg((k - 1) / 100 + 1),
          kSummaryWarning);
    }
    Row(LangStr(kRate), c.TarifText + u"-"_s + LangStr(kDistribution), kSummaryFine);
    params.SetTarif(c.Tarif);
    Row(LangStr(kRepetition), c.WiederholungText, kSummaryFine);
    params.SetWiederholung(c.Wiederholung == 1);
    Row(LangStr(kFaxHeader), c.HeaderChoiceText, kSummaryFine);
    params.SetFaxMitHeader(c.Header == 1);
    // The header name and number are checked and stored only when a header is chosen; any other
    // Header value leaves both out.
    if (c.Header == 1) {
      const QString nameCaption = detail + LangStr(kHeaderText);
      if (!Set(params, u"FAXHEADERNAME"_s, nameCaption, c.HeaderName)) return false;
      Row(nameCaption, c.HeaderName, kSummaryDetail);
      const QString numberCaption = detail + LangStr(kHeaderNumber);
      if (!Set(params, u"FAXORIGINATOR"_s, numberCaption, c.HeaderNumber)) return false;
      Row(numberCaption, c.HeaderNumber, kSummaryDetail);
    }
  } else if (c.JobArt == 1) {
    const QString sms = GetJobFileName(1, c.JobFolder, c.JobId);
    // A plain file of the shared job folder only, read with a bound.
    QByteArray bytes;
    // The file is opened without following links, and only a plain file is accepted; ENOENT is
    // reported as a missing document, while any other refusal or a file over kMaxSmsFileBytes is
    // reported with the system's reason.
    const platform::UniqueFd fd(platform::OpenPlainFileNoFollow(sms, O_RDONLY));
    if (!fd.valid() && errno == ENOENT) {
      return Fail(u"SMS"_s, LangStr(kNotAvailable), LangStr(kDocumentMissing));
    }
    if (!fd.valid() || !platform::ReadFdBounded(fd.get(), smspage::kMaxSmsFileBytes, &bytes)) {
      const int err = errno;
      return Fail(u"SMS"_s, LangStr(kNotAvailable), FileErrorText(sms, err));
    }
    const QString text = AnsiToString(bytes);
    int characters = 0, parts = 0;
    // The text is split on CRLF, CR or LF alike, so the counts do not depend on how the file's
    // lines end; characters below 1 means an empty message.
    CountSmsChars(text.split(QRegularExpression(u"\r\n|\r|\n"_s)), characters, parts);
    if (characters < 1) {
      return Fail(LangStr(kDocument), LangStr(kNotAvailable), LangStr(kDocumentMissing));
    }
    Row(u"SMS"_s, IntText(characters) + blank + LangStr(kCharacters), kSummaryFine);
    Row(LangStr(kMessages), IntText(parts), kSummaryFine);
    params.SetPages(parts);
    // A sender is used only when one is entered and the with-sender option is on; otherwise the
    // job goes without a sender and this is not an error.
    if (!c.SMSSender.isEmpty() && c.SMSWithSender) {
      params.SetSMSMitAbsender(true);
      if (!CheckSMSSender(c.SMSSender)) {
        return Fail(LangStr(kSender), LangStr(kNoSMSSender), LangStr(kBadSMSSender));
      }
      if (!Set(params, u"SMSORIGINATOR"_s, LangStr(kSender), c.SMSSender)) return false;
      Row(LangStr(kSender), c.SMSSender, kSummaryFine);
    } else {
      Row(LangStr(kSender), LangStr(kNoSMSSender), kSummaryFine);
      params.SetSMSMitAbsender(false);
    }
    Row(LangStr(kSMSType), LangStr(c.SMSFlash ? kFlash : kStandard), kSummaryFine);
    params.SetSMSFlash(c.SMSFlash);
  } else {
    qint64 size = -1;
    if (!DocumentSize(u"eMail"_s, GetJobFileName(2, c.JobFolder, c.JobId), &size)) return false;
    // This rejects both a missing file (size -1) and an empty file.
    if (size < 1) {
      return Fail(u"eMail"_s, LangStr(kNotAvailable), LangStr(kDocumentMissing));
    }
    // Whole kilobytes, rounded down; above 1000 the factor counts started 1000 kB steps, so 2500
    // kB gives (2499 / 1000) + 1 = 3.
    const qint64 k = size / 1024;
    if (k <= 1000) {
      Row(u"eMail"_s, IntText(k) + u"kB total"_s, kSummaryFine);
    } else {
      Row(u"eMail"_s, IntText(k) + u"kB total, "_s + LangStr(kOversized).arg((k - 1) / 1000 + 1),
          kSummaryWarning);
    }
    Row(LangStr(kAttachments), IntText(c.Attachments), kSummaryFine);
    if (!IsValidMailAddress(c.MailSender)) {
      return Fail(LangStr(kSender), LangStr(kNoMailSender), LangStr(kBadMailSender));
    }
    Row(LangStr(kSender), LangStr(kSenderExists), kSummaryFine);
  }

  // From here on the steps are the same for all kinds of job.
  KindTaken = true;
  Row(LangStr(kRelease), c.StartOptionText, kSummaryFine);
  params.SetStartOption(c.StartOption);
  StartOptionTaken = true;
  // With no usable recipients Build stops here, leaving RecipientsTaken false.
  if (c.AnzE < 1) {
    return Fail(LangStr(kRecipients), LangStr(kNoRecipients), LangStr(kNoRecipientsBox));
  }
  Row(LangStr(kRecipients), IntText(c.AnzE) + blank + LangStr(kRecipients), kSummaryFine);
  params.SetTotalRecipients(c.AnzE);
  // The breakdown is shown only when some recipients were dropped, in which case zero counts are
  // left out.
  if (c.AnzE != c.AnzTotal) {
    Row(detail + LangStr(kTotal), IntText(c.AnzTotal), kSummaryDetail);
    if (c.AnzBlacklist != 0) Row(detail + LangStr(kBlacklisted), IntText(c.AnzBlacklist), 3);
    if (c.AnzDupletten != 0) Row(detail + LangStr(kDuplicate), IntText(c.AnzDupletten), 3);
    if (c.AnzInvalid != 0) Row(detail + LangStr(kInvalids), IntText(c.AnzInvalid), 3);
  }
  RecipientsTaken = true;
  QString suffix;
  if (c.StartOption == 1) suffix = blank + LangStr(kAfterRelease);
  if (c.StartOption == 2) suffix = blank + LangStr(kImmediate);
  Row(LangStr(kSendDate), c.SendeTermin.toString(u"dd.MM.yyyy"_s) + suffix, kSummaryFine);
  // An immediate start (option 2) takes the clock's current time rather than the chosen date.
  params.SetStartDateTime(c.StartOption == 2 ? Clock() : c.SendeTermin);
  // A fax shows a send time only with Tarif 1; SMS and e-mail jobs always show one.
  if ((c.JobArt == 0 && c.Tarif == 1) || c.JobArt != 0) {
    Row(LangStr(kSendTime), c.SendeTermin.toString(u"HH:mm"_s) + suffix, kSummaryFine);
  }
  // A Describe callback, when one is set, takes the place of the job name in both the row and
  // JOBNAME.
  const QString description = Describe ? Describe() : c.JobName;
  if (!Set(params, u"JOBNAME"_s, LangStr(kDescription), description)) return false;
  Row(LangStr(kDescription), description, kSummaryFine);
  return true;
}

// Packs into "<id>.zip" in the job folder and reduces any std::exception from the packing to
// false, leaving the message to the caller.
bool ZipJobFiles(const QString &jobFolder, const QString &jobId) {
  try {
    PackJobFiles(jobFolder, jobId, QDir(jobFolder).filePath(jobId + u".zip"_s));
    return true;
  } catch (const std::exception &) {
    return false;
  }
}
