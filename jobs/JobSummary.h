#pragma once
// The last check of a new job before it goes out: the summary rows the
// user sees, the job parameters the server gets, and the job package.
//
// TJobSummaryBuilder works on plain values (the wizard copies them from its
// pages), so every rule can be tested without the form.
#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>

#include "foundation/JobParams.h"

// Marks of a summary row.
constexpr int kSummaryFine = 0;
constexpr int kSummaryError = 1;
constexpr int kSummaryWarning = 2;
constexpr int kSummaryDetail = 3;

struct TSummaryRow {
  QString Caption;
  QString Value;
  int State = kSummaryFine;
  friend bool operator==(const TSummaryRow &, const TSummaryRow &) = default;
};

// The choices of the wizard's pages for one job.
struct TJobChoices {
  int JobArt = 0;        // fax 0, SMS 1, e-mail 2
  QString JobId;         // the job identifier
  QString JobFolder;     // where <id>.* lie
  QString Kostenstelle;  // cost centre
  // Fax
  int Pages = 0;
  int Tarif = 0;  // 0 night, 1 express, 2 weekend
  QString TarifText;
  int Wiederholung = 0;
  QString WiederholungText;
  int Header = 0;  // 1: with header
  QString HeaderChoiceText;
  QString HeaderName;
  QString HeaderNumber;
  // SMS
  bool SMSWithSender = false;
  QString SMSSender;
  bool SMSFlash = false;
  // E-mail
  int Attachments = 0;
  QString MailSender;
  // All kinds
  int StartOption = 0;  // 0 none, 1 park until released, 2 send at once
  QString StartOptionText;
  int AnzE = 0, AnzTotal = 0, AnzBlacklist = 0, AnzDupletten = 0, AnzInvalid = 0;
  QDateTime SendeTermin;  // local time
  QString JobName;        // the description; empty when the box was cancelled
};

class TJobSummaryBuilder {
 public:
  // The moment the summary is built (tests set their own).
  std::function<QDateTime()> Clock = [] { return QDateTime::currentDateTime(); };
  // Asked for the job description once every check has passed; without it
  // the choices' JobName is taken.
  std::function<QString()> Describe;

  // Fills the rows and the parameters (which keep keys of an earlier pass
  // until they are set again). False when the job cannot go out: the last
  // row then carries the error and Warning the message for the user. The
  // package is not built here.
  bool Build(const TJobChoices &choices, TBroadcastJobParams &params);

  QList<TSummaryRow> Rows;
  QString Warning;
  // How far the last Build took the choices: the kind's own part (tariff,
  // header, sender), the special instruction, the recipients. The wizard
  // stores the last-used values of what was taken.
  bool KindTaken = false;
  bool StartOptionTaken = false;
  bool RecipientsTaken = false;

 private:
  void Row(const QString &caption, const QString &value, int state);
  bool Fail(const QString &caption, const QString &value, const QString &warning);
  // The document's size (-1: there is none), read from the one descriptor
  // it is opened with. False when it is there as anything but a plain file
  // (a link another account may have placed, a FIFO, a folder): the error
  // row then, and the warning names the file and the reason.
  bool DocumentSize(const QString &caption, const QString &path, qint64 *size);
  // Sets a key; a value the parameter list cannot carry (a line break, a
  // character outside Windows-1252) gives an error row naming the field.
  bool Set(TBroadcastJobParams &params, const QString &key, const QString &caption,
           const QString &value);
};

// The package <id>.zip in the job folder; the summary row's state tells
// whether it was written.
bool ZipJobFiles(const QString &jobFolder, const QString &jobId);
