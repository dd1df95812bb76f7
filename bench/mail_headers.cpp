// Reading mails whose headers hold many words: unfinished "=?" words in
// the subject, the sender's and the recipient's names, an attachment's
// file name (Content-Disposition) and its Content-Type name, and a file
// name in as many RFC 2231 sections, and a subject of whole words in a
// charset named by Python's codec name. 1k, 10k and 100k words each; the
// time per word and the fitted complexity show the slope (the same time
// per word at every size: linear). And mails of parts nested 1k, 3k, 10k,
// 30k and 100k levels deep (GMime parses 1,024 levels at a time; 100k
// levels make 7.5 MB), and of 1k, 10k and 100k parts side by side.
#include <benchmark/benchmark.h>

#include <QByteArray>

#include "imaging/mail/MsgEdit.h"

namespace {

enum TKind { Subject, From, To, FileName, TypeName, Sections, Labels };
const char *const kKindNames[] = {"subject",   "from",     "to",    "filename",
                                  "type_name", "sections", "labels"};

QByteArray Words(int count) {
  QByteArray words;
  words.reserve(count * 14);
  for (int i = 0; i < count; ++i) words += i ? " =?utf-8?q?ab" : "=?utf-8?q?ab";
  return words;
}

QByteArray Mail(TKind kind, int count) {
  QByteArray head = "From: a@example.org\r\nSubject: s\r\n";
  QByteArray type = "application/pdf";
  QByteArray disposition = "attachment; filename=\"a.pdf\"";
  switch (kind) {
    case Subject:
      head = "From: a@example.org\r\nSubject: " + Words(count) + "\r\n";
      break;
    case From:
      head = "From: " + Words(count) + " <a@example.org>\r\nSubject: s\r\n";
      break;
    case To:
      head += "To: " + Words(count) + " <b@example.org>\r\n";
      break;
    case FileName:
      disposition = "attachment; filename=\"" + Words(count) + ".pdf\"";
      break;
    case TypeName:
      type += "; name=\"" + Words(count) + ".pdf\"";
      disposition = "attachment";
      break;
    case Labels:  // whole words in a charset named by Python's codec name
      head = "From: a@example.org\r\nSubject: ";
      for (int i = 0; i < count; ++i)
        head += i ? " =?koi8_r?b?8NLJ18XU?=" : "=?koi8_r?b?8NLJ18XU?=";
      head += "\r\n";
      break;
    case Sections:
      disposition = "attachment";
      for (int i = 0; i < count; ++i)
        disposition += ";\r\n filename*" + QByteArray::number(i) + "*=" + (i ? "" : "utf-8''") + "ab";
      break;
  }
  return head + "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n" +
         "--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nText\r\n" +
         "--b\r\nContent-Type: " + type + "\r\nContent-Disposition: " + disposition +
         "\r\nContent-Transfer-Encoding: base64\r\n\r\nJVBERi0=\r\n--b--\r\n";
}

void BM_ReadHeaderWords(benchmark::State &state, TKind kind) {
  const int count = int(state.range(0));
  const QByteArray mail = Mail(kind, count);
  for (auto _ : state) {
    TMsgMessage *m = MsgCreate();
    benchmark::DoNotOptimize(MsgLoadFromBytes(m, mail));
    MsgFree(m);
  }
  state.SetComplexityN(count);
  state.counters["mail_kB"] = double(mail.size()) / 1024;
  state.counters["per_word"] = benchmark::Counter(
      double(count), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// A mail of multiparts nested the given number of levels, an attachment
// at the bottom and one beside every 100th level.
QByteArray NestedMail(int levels) {
  const QByteArray part =
      "Content-Type: application/pdf\r\nContent-Disposition: attachment; filename=\"a.pdf\"\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\nJVBERi0=\r\n";
  QByteArray mail =
      "From: a@example.org\r\nSubject: s\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"b0\"\r\n\r\n";
  for (int d = 0; d < levels; ++d) {
    if (d % 100 == 0) mail += "--b" + QByteArray::number(d) + "\r\n" + part;
    mail += "--b" + QByteArray::number(d) + "\r\nContent-Type: multipart/mixed; boundary=\"b" +
            QByteArray::number(d + 1) + "\"\r\n\r\n";
  }
  mail += "--b" + QByteArray::number(levels) + "\r\n" + part;
  for (int d = levels; d >= 0; --d) mail += "--b" + QByteArray::number(d) + "--\r\n";
  return mail;
}

// Reading the mail made for the benchmark's argument.
void ReadMail(benchmark::State &state, QByteArray (*make)(int)) {
  const int n = int(state.range(0));
  const QByteArray mail = make(n);
  for (auto _ : state) {
    TMsgMessage *m = MsgCreate();
    benchmark::DoNotOptimize(MsgLoadFromBytes(m, mail));
    MsgFree(m);
  }
  state.SetComplexityN(n);
  state.counters["mail_kB"] = double(mail.size()) / 1024;
}

void BM_ReadNestedParts(benchmark::State &state) {
  ReadMail(state, NestedMail);
}
BENCHMARK(BM_ReadNestedParts)
    ->Arg(1000)
    ->Arg(3000)
    ->Arg(10000)
    ->Arg(30000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);

// A mail of the given number of attachments side by side.
QByteArray WideMail(int parts) {
  QByteArray mail =
      "From: a@example.org\r\nSubject: s\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n";
  for (int i = 0; i < parts; ++i)
    mail +=
        "--b\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; filename=\"a" +
        QByteArray::number(i) + ".pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\nJVBERi0=\r\n";
  return mail + "--b--\r\n";
}

void BM_ReadWideParts(benchmark::State &state) {
  ReadMail(state, WideMail);
}
BENCHMARK(BM_ReadWideParts)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

const bool kRegistered = [] {
  for (int kind = Subject; kind <= Labels; ++kind)
    benchmark::RegisterBenchmark((std::string("BM_ReadHeaderWords/") + kKindNames[kind]).c_str(),
                                 BM_ReadHeaderWords, TKind(kind))
        ->Arg(1000)
        ->Arg(10000)
        ->Arg(100000)
        ->Unit(benchmark::kMillisecond)
        ->Complexity();
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
