// Reading mails whose headers hold many words: unfinished "=?" words in
// the subject, the sender's and the recipient's names, an attachment's
// file name (Content-Disposition) and its Content-Type name, and a file
// name in as many RFC 2231 sections. 1k, 10k and 100k words each; the
// time per word and the fitted complexity show the slope (the same time
// per word at every size: linear).
#include <benchmark/benchmark.h>

#include <QByteArray>

#include "imaging/mail/MsgEdit.h"

namespace {

enum TKind { Subject, From, To, FileName, TypeName, Sections };
const char *const kKindNames[] = {"subject", "from", "to", "filename", "type_name", "sections"};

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

const bool kRegistered = [] {
  for (int kind = Subject; kind <= Sections; ++kind)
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
