/*
 * Holds the import wizard's row models and the run behind them. The 23 assignment rows map source
 * columns onto the recipient columns in kTargets order, and the condition rows become a
 * TConditions filter; both are loaded from and saved to a TFilter. RunImport resolves both against
 * the source and reads each record into a TImportTexts. It keeps the records that pass the
 * conditions, classify as usable and fit their column widths, and inserts them through one
 * prepared statement inside one transaction. ImportResultMessage turns the returned counters into
 * the result text.
 */
#include "jobs/ImportRun.h"

#include <QProgressBar>
#include <QWidget>

#include "core/db/DbErrors.h"
#include "core/db/SqlDataSet.h"
#include "core/db/SqlDialect.h"
#include "core/db/TableProviders.h"
#include "core/db/TableSchema.h"
#include "foundation/Language.h"
#include "foundation/Status.h"
#include "foundation/StringTools.h"
#include "foundation/ini/QZIniFile.h"
#include "jobs/RecipientFile.h"
#include "jobs/import/Conditions.h"
#include "jobs/import/Filter.h"
#include "jobs/import/RecordSource.h"

using namespace Qt::StringLiterals;

namespace {

// Row order of the assignment list; the stored filters name the columns so.
const QString kTargets[kImportAssignRows] = {
    u"KdFax"_s,     u"KdSMS"_s,  u"KdeMail"_s,      u"KdTelefon"_s, u"KdNr"_s,  u"KdAnrede"_s,
    u"KdVorname"_s, u"KdName"_s, u"KdNameZusatz"_s, u"KdStrasse"_s, u"KdLKZ"_s, u"KdPLZ"_s,
    u"KdOrt"_s,     u"Feld1"_s,  u"Feld2"_s,        u"Feld3"_s,     u"Feld4"_s, u"Feld5"_s,
    u"Feld6"_s,     u"Feld7"_s,  u"Feld8"_s,        u"Feld9"_s,     u"Feld10"_s};

// Indices into kTargets, TImportTexts and the assignment rows; rFeld1 (13) is both the first
// personalisation row and the number of fixed captions, which is why kCaptions has rFeld1 entries.
enum : int {
  rFax,
  rSMS,
  rMail,
  rPhone,
  rNr,
  rAnrede,
  rVorname,
  rName,
  rNameZusatz,
  rStrasse,
  rLKZ,
  rPLZ,
  rOrt,
  rFeld1
};

const TLangText kCaptions[rFeld1] = {
    {u"Fax"_s, u"Fax"_s, u"Fax"_s},
    {u"Mobil"_s, u"Mobile"_s, u"Móvil"_s},
    {u"eMail"_s, u"eMail"_s, u"E-mail"_s},
    {u"Telefon"_s, u"Phone"_s, u"Teléfono"_s},
    {u"Kunden-Nr."_s, u"Client Id"_s, u"Núm. Cliente"_s},
    {u"Anrede"_s, u"Prefix"_s, u"Título"_s},
    {u"Vorname"_s, u"First name"_s, u"Nombre"_s},
    {u"Name"_s, u"Last name"_s, u"Apellidos"_s},
    {u"Name Zusatz"_s, u"Contact"_s, u"Nombre suplemental"_s},
    {u"Strasse"_s, u"Address"_s, u"Calle"_s},
    {u"LKZ"_s, u"Country"_s, u"País"_s},
    {u"PLZ"_s, u"ZIP"_s, u"CP"_s},
    {u"Ort"_s, u"City"_s, u"Ciudad"_s},
};

// Each text holds the German, English and Spanish form; LangStrIdx picks one by the Language index
// passed in, and LangStr picks one by the current interface language.
const TLangText kFieldNotFound = {u"Feld \"%1\" nicht gefunden"_s, u"Field \"%1\" not found"_s,
                                  u"Campo \"%1\" no encontrado"_s};
const TLangText kRunFailed = {
    u"Der Import ist fehlgeschlagen, es wurden keine Empfänger gespeichert:\n%1"_s,
    u"The import failed, no recipients were stored:\n%1"_s,
    u"La importación ha fallado, no se ha guardado ningún destinatario:\n%1"_s};
const TLangText kStatusTitle = {u"Import"_s, u"Import"_s, u"Importar"_s};
const TLangText kStatusMessage = {u"%1 Sätze werden importiert ..."_s,
                                  u"%1 records to import ..."_s, u"%1 registros a importar ..."_s};
const TLangText kStatusUnknown = {u"Sätze werden importiert ..."_s, u"Records to import ..."_s,
                                  u"Registros a importar ..."_s};

const TLangText kHeadImport = {u"Importergebnis"_s, u"Importresult"_s,
                               u"Resultado de la importación"_s};
const TLangText kHeadTest = {u"Testergebnis"_s, u"Testresult"_s, u"Resultado de la prueba"_s};
const TLangText kLineProcessed = {u"%1 von %2 Sätzen bearbeitet"_s, u"%1 of %2 records handled"_s,
                                  u"%1 de %2 registros editados"_s};
const TLangText kLineFax = {u"%1 gültige Faxnummern gefunden"_s, u"%1 valid fax numbers found"_s,
                            u"%1 núm.de fax válidos encontrados"_s};
const TLangText kLineSMS = {u"%1 gültige SMS-Nummern gefunden"_s,
                            u"%1 valid mobile numbers found"_s,
                            u"%1 núm. de SMS válidos encontrados"_s};
const TLangText kLineMail = {u"%1 gültige eMail Adressen gefunden"_s,
                             u"%1 valid eMail addresses found"_s,
                             u"%1 direcciones E-mail válidas encontradas"_s};
const TLangText kLinePhone = {u"%1 gültige Telefonnummern gefunden"_s,
                              u"%1 valid phone numbers found"_s,
                              u"%1 núm. de teléfono válidos encontrados"_s};
const TLangText kLinePostal = {u"%1 gültige Postanschriften gefunden"_s,
                               u"%1 valid postal addresses found"_s,
                               u"%1 direcciones postales válidas encontradas"_s};
const TLangText kLineUnusable = {u"%1 Sätze unbrauchbar"_s, u"%1 records unusable"_s,
                                 u"%1 Frases inutilizables"_s};
const TLangText kLineTooLong = {u"davon %1 mit zu langem Wert (%2)"_s,
                                u"of which %1 with a value too long (%2)"_s,
                                u"de ellos %1 con un valor demasiado largo (%2)"_s};
const TLangText kLineAborted = {
    u"Der Import wurde abgebrochen, es wurden keine Empfänger gespeichert."_s,
    u"The import was aborted, no recipients were stored."_s,
    u"Se ha cancelado la importación, no se ha guardado ningún destinatario."_s};

// The widths of the recipient columns, in row order.
const std::array<int, kImportAssignRows> &ColumnWidths() {
  // Computed once, on the first call: each row gets the DataSize of the QZPKundenFields field
  // whose name matches its target case-insensitively; a target with no such field keeps 0, which
  // OverlongImportColumn treats as unlimited.
  static const std::array<int, kImportAssignRows> widths = [] {
    std::array<int, kImportAssignRows> w{};
    for (int row = 0; row < kImportAssignRows; ++row)
      for (const TSQLFieldDef &f : QZPKundenFields)
        if (f.FieldName.compare(kTargets[row], Qt::CaseInsensitive) == 0) w[row] = f.DataSize;
    return w;
  }();
  return widths;
}

int SourceFieldOf(const TRecordSource &Source, const QString &Name, int Language) {
  const int field = Source.FindField(Name);
  // An unknown name aborts the run before any record is read or the transaction is opened.
  if (field < 0) throw EImportRunError(LangStrIdx(kFieldNotFound, Language).arg(Name));
  return field;
}

// A source that cannot say how many records it has gets a running bar.
void ShowIndeterminate(IStatus *status) {
  // Only a status that is a widget holding a progress bar is changed; a range of 0 to 0 makes Qt's
  // bar show a busy indicator instead of a fill.
  if (auto *window = dynamic_cast<QWidget *>(status))
    if (auto *bar = window->findChild<QProgressBar *>()) {
      bar->setRange(0, 0);
      bar->show();
    }
}

}  // namespace

QString ImportTargetColumn(int row) {
  return row >= 0 && row < kImportAssignRows ? kTargets[row] : QString();
}

QString ImportTargetCaption(int row, const TQZIniFile *Ini) {
  if (row < 0 || row >= kImportAssignRows) return {};
  // Rows 0 to 12 have fixed captions; row 13 maps to personalisation title 1 and row 22 to title
  // 10.
  if (row < rFeld1) return LangStr(kCaptions[row]);
  return Ini ? Ini->GetPersonalisierung(row - rFeld1 + 1) : QString();
}

TImportAssignments BuildAssignmentRows(const TQZIniFile *Ini) {
  TImportAssignments rows;
  for (int row = 0; row < kImportAssignRows; ++row)
    rows.append(
        {QString(), ImportTargetCaption(row, Ini).left(kImportAssignMaxLength), kTargets[row]});
  return rows;
}

bool HasAssignment(const TImportAssignments &Rows) {
  for (const TImportAssignment &r : Rows)
    if (!r.SourceColumn.isEmpty()) return true;
  return false;
}

void LoadAssignments(const TFilter &Filter, TImportAssignments &Rows) {
  // Every row is overwritten from the filter, keyed by the row's target column name, and cut to 50
  // characters.
  for (TImportAssignment &r : Rows)
    r.SourceColumn = Filter.GetAssignment(r.Target).left(kImportAssignMaxLength);
}

void SaveAssignments(TFilter &Filter, const TImportAssignments &Rows) {
  for (const TImportAssignment &r : Rows) Filter.SetAssignment(r.Target, r.SourceColumn);
}

void NormalizeConditionRows(TImportConditions &Rows) {
  // Walks backwards from the second-to-last row, so removals do not shift rows still to be visited
  // and the last row is never removed. Example: [A, empty, B, empty] becomes [A, B, empty], and
  // [A, B] gets an empty row appended.
  for (int i = Rows.size() - 2; i >= 0; --i)
    if (Rows[i].Field.isEmpty()) Rows.removeAt(i);
  if (Rows.isEmpty() || !Rows.last().Field.isEmpty()) Rows.append(TImportCondition{});
}

TImportCondition MakeConditionRow(const QString &Field, const QString &Operator,
                                  const QString &Value) {
  return {Field, Operator.left(kImportOperatorMaxLength), Value.left(kImportValueMaxLength)};
}

void LoadConditions(const TFilter &Filter, TImportConditions &Rows) {
  QStringList keys;
  Filter.ReadConditions(keys);
  Rows.clear();
  for (int i = 0; i < keys.size(); ++i) {
    QString field, op, value;
    SplitConditionLine(Filter.GetCondition(i), field, op, value);
    Rows.append(MakeConditionRow(field, op, value));
  }
  // Guarantees the trailing empty row even when the filter holds no conditions.
  NormalizeConditionRows(Rows);
}

void SaveConditions(TFilter &Filter, const TImportConditions &Rows) {
  // The section is cleared first and indices restart at 0 without gaps, so removed or empty rows
  // leave no stale condition behind.
  Filter.DeleteSectionCondition();
  int index = 0;
  for (const TImportCondition &c : Rows)
    if (!c.Field.isEmpty())
      Filter.SetCondition(index++, JoinConditionLine(c.Field, c.Operator, c.Value));
}

bool IsUsableImportNumber(const QString &Text) {
  // Checked on a copy, since CheckPhoneNumber rewrites the text it is given.
  QString number = Text;
  return CheckPhoneNumber(number);
}

TImportClass ClassifyImportRecord(TImportTexts &Texts) {
  TImportClass c;
  // The premium-rate test sees the number in the form it is stored in, so
  // "+49 900 ..." is caught like "0900 ...".
  c.Fax = CheckPhoneNumber(Texts[rFax]);
  c.SMS = CheckPhoneNumber(Texts[rSMS]);
  c.Phone = CheckPhoneNumber(Texts[rPhone]);
  c.Mail = IsValidMailAddressEx(Texts[rMail]);
  // Postal needs last name, street, ZIP code and city; first name and country are not required.
  c.Postal = !Texts[rName].isEmpty() && !Texts[rStrasse].isEmpty() && !Texts[rPLZ].isEmpty() &&
             !Texts[rOrt].isEmpty();
  return c;
}

int OverlongImportColumn(const TImportTexts &Texts) {
  const auto &widths = ColumnWidths();
  for (int row = 0; row < kImportAssignRows; ++row)
    if (widths[row] > 0 && Texts[row].size() > widths[row]) return row;
  return -1;
}

TImportCounters RunImport(TRecordSource &Source, const TImportAssignments &Assignments,
                          const TImportConditions &Conditions, const TImportTarget *Target,
                          int Language) {
  // A file changed by another program since the wizard opened it is not
  // imported: the user sees the change and chooses the file again.
  Source.CheckUnchanged();
  TImportCounters counters;
  // This may be kRecordCountUnknown; after the loop it is then replaced by the processed count.
  counters.Records = Source.RecordCount();

  std::array<int, kImportAssignRows> fields;
  fields.fill(-1);
  // Unassigned rows, and rows past the end of a shorter assignment list, stay -1 and read as empty
  // text.
  for (int row = 0; row < kImportAssignRows && row < Assignments.size(); ++row)
    if (!Assignments[row].SourceColumn.isEmpty())
      fields[row] = SourceFieldOf(Source, Assignments[row].SourceColumn, Language);

  TConditions conditions;
  for (const TImportCondition &c : Conditions) {
    if (c.Field.isEmpty()) continue;
    // A condition value that does not convert to its field's kind surfaces as EImportRunError,
    // still before anything is stored.
    try {
      conditions.AddCondition(Source, SourceFieldOf(Source, c.Field, Language), c.Operator,
                              c.Value);
    } catch (const EConvertError &e) {
      throw EImportRunError(e.Message());
    }
  }

  const bool known = counters.Records != kRecordCountUnknown;
  IStatus *status = nullptr;
  // The status window opens for an unknown size or for at least 100 records. Its maximum is
  // clamped to INT_MAX, and is 0 for an unknown size, where the bar runs indeterminate.
  if (!known || counters.Records >= kImportStatusThreshold) {
    const int max = known ? int(std::min<qint64>(counters.Records, INT_MAX)) : 0;
    status = CreateStatus(LangStrIdx(kStatusTitle, Language),
                          known ? LangStrIdx(kStatusMessage, Language).arg(counters.Records)
                                : LangStrIdx(kStatusUnknown, Language),
                          known ? 1 : 0, max, true, Language);
    if (!known) ShowIndeterminate(status);
  }
  // Holds a reference to status, so the window is closed on every exit path, including the return
  // after an abort and any exception.
  struct StatusCloser {
    IStatus *&s;
    ~StatusCloser() { StatusClose(s); }
  } closer{status};

  QSqlDatabase connection = Target ? Target->Connection : QSqlDatabase();
  std::unique_ptr<TDbTransaction> transaction;
  std::unique_ptr<TRowInserter> recipients;
  try {
    if (Target) {
      // The transaction starts before the group is inserted, so a new group is rolled back
      // together with its records.
      transaction = std::make_unique<TDbTransaction>(connection);
      counters.GroupId = Target->GroupId;
      if (!Target->GroupName.isEmpty()) {
        TGruppenProvider groups(connection);
        if (!groups.InsertNew(Target->GroupName)) throw EDatabaseError(Target->GroupName);
        counters.GroupId = groups.RecId();
      }
      // One statement prepared once: a run may hold a hundred thousand
      // records.
      QStringList columns{u"KdGrId"_s};
      // The column order, KdGrId and then kTargets, matches stored: slot 0 takes the group id and
      // slot row + 1 takes the text of row.
      for (const QString &c : kTargets) columns << c;
      recipients = DialectFor(connection).PrepareRowInserter(connection, kTableKunden, columns);
    }

    TImportTexts texts;
    QVariantList stored(kImportAssignRows + 1);
    for (bool more = Source.First(); more; more = Source.Next()) {
      for (int row = 0; row < kImportAssignRows; ++row) {
        // Texts are reused between records, so unassigned rows are cleared each time rather than
        // keeping an earlier record's value.
        if (fields[row] < 0)
          texts[row].clear();
        else
          Source.ReadText(fields[row], texts[row]);
      }
      TImportClass kind;
      // Classification, which also rewrites the number texts into their stored form, runs only for
      // records that pass the conditions.
      bool usable = conditions.Check();
      if (usable) {
        kind = ClassifyImportRecord(texts);
        usable = kind.Usable();
      }
      if (usable) {
        // A value wider than its column would be cut or refused by the
        // table; the record is left out and the result says why.
        const int overlong = OverlongImportColumn(texts);
        if (overlong >= 0) {
          usable = false;
          ++counters.TooLong;
          // Assignments.value yields an empty caption when the list is shorter than the overlong
          // row.
          const QString caption = Assignments.value(overlong).Caption;
          if (!counters.TooLongIn.contains(caption)) counters.TooLongIn.append(caption);
        }
      }
      if (usable) {
        // A test run has no inserter and only counts.
        if (recipients) {
          stored[0] = counters.GroupId;
          for (int row = 0; row < kImportAssignRows; ++row) stored[row + 1] = texts[row];
          recipients->Insert(stored);
        }
        // One record may count under several kinds, so these totals can exceed the number of
        // usable records.
        counters.Fax += kind.Fax;
        counters.SMS += kind.SMS;
        counters.Mail += kind.Mail;
        counters.Phone += kind.Phone;
        counters.Postal += kind.Postal;
      } else {
        ++counters.Unusable;
      }
      ++counters.Processed;
      // Without a status window the run cannot be aborted.
      if (status && !StatusStep(status, 1)) {
        counters.Aborted = true;
        break;
      }
    }
    if (!known) counters.Records = counters.Processed;
    if (counters.Aborted) {
      // Dropping the transaction rolls back the group and every record.
      recipients.reset();
      transaction.reset();
      // A group made in this run was rolled back, so the reported id goes back to the one the
      // target gave.
      counters.GroupId = Target ? Target->GroupId : 0;
      return counters;
    }
    recipients.reset();
    if (transaction) transaction->Commit();
  } catch (const EImportRunError &) {
    throw;
  } catch (const EMerowinError &e) {
    throw EImportRunError(LangStrIdx(kRunFailed, Language).arg(e.Message()));
  } catch (const std::exception &e) {
    throw EImportRunError(LangStrIdx(kRunFailed, Language).arg(QString::fromLocal8Bit(e.what())));
  }
  return counters;
}

QString ImportResultMessage(const TImportCounters &c, bool Test, int Language) {
  QStringList lines;
  // A heading comes first, then an empty line, then the counters; the abort line appears only for
  // real runs, since a test run stores nothing anyway.
  lines << LangStrIdx(Test ? kHeadTest : kHeadImport, Language) + u':' << QString();
  lines << LangStrIdx(kLineProcessed, Language).arg(c.Processed).arg(c.Records)
        << LangStrIdx(kLineFax, Language).arg(c.Fax) << LangStrIdx(kLineSMS, Language).arg(c.SMS)
        << LangStrIdx(kLineMail, Language).arg(c.Mail)
        << LangStrIdx(kLinePhone, Language).arg(c.Phone)
        << LangStrIdx(kLinePostal, Language).arg(c.Postal)
        << LangStrIdx(kLineUnusable, Language).arg(c.Unusable);
  if (c.TooLong > 0)
    lines << LangStrIdx(kLineTooLong, Language).arg(c.TooLong).arg(c.TooLongIn.join(u", "_s));
  if (c.Aborted && !Test) lines << QString() << LangStrIdx(kLineAborted, Language);
  // Lines are joined with a bare carriage return.
  return lines.join(u'\r');
}
