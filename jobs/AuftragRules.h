#pragma once
// The rules of the job list's actions, apart from any widget or table: what
// one job allows, judged from its status, its start time, and whether its
// document and its journal file exist.
#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>

// The actions by their codes.
enum TAuftragAction {
  aaShow = 0,
  aaStatus = 1,
  aaEinrichten = 2,
  aaRelease = 3,
  aaCancel = 4,
  aaDelete = 5,
  aaProtokoll = 6,
};

// What the rules need to know of one job.
struct TAuftragFacts {
  bool Found = false;  // false: the row has gone from the table
  int Status = 0;
  QDateTime Start;  // invalid: no start time
  bool DocumentExists = false;
  bool JournalExists = false;
  // The start time against the clock, when the caller has judged it already
  // (a query over many rows does it for all of them at once); otherwise the
  // rules compare Start with their clock.
  struct TStartTimes {
    bool InFuture = false;      // start later than now
    bool WithinOneDay = false;  // now earlier than start plus one day
    bool OneDayPassed = false;  // now later than start plus one day
  };
  std::optional<TStartTimes> StartTimes;
};

class TAuftragRules {
 public:
  using TClock = std::function<QDateTime()>;
  // The clock gives "now" in local time; the default is the system clock.
  explicit TAuftragRules(TClock clock = {});

  // True when the action may be applied to the job.
  bool CanDoAction(const TAuftragFacts &job, int action) const;
  // Whether an action needs the document's or the journal's existence
  // (so a caller can leave the file system alone otherwise).
  static bool NeedsDocument(int action) { return action == aaShow; }
  static bool NeedsJournal(int action, int status);

  QDateTime Now() const;
  // The start time judged against the clock (no start time: long past).
  TAuftragFacts::TStartTimes JudgeStart(const QDateTime &start) const;

 private:
  TClock FClock;
};

// True for a job identifier that is one bare file name: not empty, at most
// maxLength characters, no folder separator, drive colon, wildcard, "..",
// quote or control character. The identifier names the job's files and
// serves as their deletion mask.
bool IsSafeJobIdentifier(const QString &identifier, int maxLength = 64);

// Tells in the user's language that the job's files are named by a text
// that is no bare file name (IsSafeJobIdentifier), so nothing is opened.
QString BadJobIdentifierText(const QString &identifier);
