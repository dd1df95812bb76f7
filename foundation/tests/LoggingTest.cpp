/*
 * Tests for TLogObj sinks and the global log slots, checked through recording sinks. A sink writes
 * a message only when the message's level is at or below its own level, and a level below zero
 * silences it. LogMsg lets a sink's write error reach the caller, while SafeLogMsg takes it in and
 * accepts a null sink. LogMessage hands one message to every filled slot in slot order. Messages
 * from several threads reach a sink one whole message at a time.
 */
#include <gtest/gtest.h>

#include <QStringList>

#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Logging.h"

namespace {

// Records what it writes; can be told to fail.
class RecordingSink : public TLogObj {
 public:
  // shared and tag let several sinks record into one list the order in which they were written to,
  // which the slot test compares.
  explicit RecordingSink(int level, QStringList *shared = nullptr, QString tag = {})
      : TLogObj(level), shared_(shared), tag_(std::move(tag)) {}
  QStringList lines;
  bool fail = false;

 protected:
  void WriteLog(int level, const QString &message) override {
    // Throwing before anything is appended means a failing sink leaves no line and no tag behind.
    if (fail) throw std::runtime_error("disk full");
    lines.append(QString::number(level) + ":" + message);
    if (shared_) shared_->append(tag_);
  }

 private:
  QStringList *shared_;
  QString tag_;
};

// Writes every message character by character into one text, giving other
// threads every chance to cut in.
class SlowSink : public TLogObj {
 public:
  SlowSink() : TLogObj(9) {}
  std::string text;

 protected:
  void WriteLog(int, const QString &message) override {
    for (char c : message.toStdString() + "\n") {
      text.push_back(c);
      // Yielding after every character gives other threads the chance to cut into a half-written
      // message if writes were not kept apart.
      std::this_thread::yield();
    }
  }
};

class LoggingSlots : public ::testing::Test {
 protected:
  void TearDown() override {
    // The slots are global and hold plain pointers to sinks that live on a test's stack, so every
    // slot from 1 to LogSlotCount is emptied after each test.
    for (int s = 1; s <= LogSlotCount; ++s) SetLogSlot(s, nullptr);
  }
};

TEST(Logging, LevelRule) {
  for (int sinkLevel : {-1, 0, 3, 5, 7}) {
    RecordingSink sink(sinkLevel);
    for (int level = 0; level <= 9; ++level) sink.LogMsg(level, "m");
    // A sink writes levels 0 up to its own level. For example, level 3 gives four lines and level
    // -1 gives none.
    EXPECT_EQ(sink.lines.size(), sinkLevel < 0 ? 0 : sinkLevel + 1) << sinkLevel;
    if (sinkLevel == 3) {
      EXPECT_EQ(sink.lines, QStringList({"0:m", "1:m", "2:m", "3:m"}));
    }
  }
  RecordingSink sink(3);
  sink.SetLogLevel(-1);
  sink.LogMsg(0, "x");
  EXPECT_TRUE(sink.lines.isEmpty());
  // A null sink reports -1, the same as a silenced one.
  EXPECT_EQ(GetLogLevel(&sink), -1);
  EXPECT_EQ(GetLogLevel(nullptr), -1);
}

TEST(Logging, FailureReachesLogMsgButNotSafeLogMsg) {
  RecordingSink sink(5);
  sink.fail = true;
  EXPECT_THROW(sink.LogMsg(1, "x"), std::runtime_error);
  EXPECT_NO_THROW(SafeLogMsg(&sink, 1, "x"));
  EXPECT_NO_THROW(SafeLogMsg(nullptr, 1, "x"));
  // The lock is free again: another thread can log.
  sink.fail = false;
  // If the failed write had left its lock held, this call from another thread would not be ready
  // within 10 s.
  auto other = std::async(std::launch::async, [&] { sink.LogMsg(2, "after"); });
  ASSERT_EQ(other.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(sink.lines, QStringList({"2:after"}));
}

TEST(Logging, FreeLogObjClearsTheReference) {
  TLogObj *sink = new RecordingSink(1);
  FreeLogObj(sink);
  // FreeLogObj takes the pointer by reference and sets it to null, so the second call finds
  // nothing to free.
  EXPECT_EQ(sink, nullptr);
  FreeLogObj(sink);  // nothing to free
}

TEST_F(LoggingSlots, LogMessageServesTheSlotsInOrder) {
  EXPECT_NO_THROW(LogMessage(3, "nobody listens"));
  QStringList order;
  // Four has level 2, so message level 3 passes it over. Failing throws before appending its tag.
  RecordingSink one(9, &order, "1"), three(9, &order, "3"), four(2, &order, "4");
  RecordingSink failing(9, &order, "2");
  failing.fail = true;
  SetLogSlot(4, &four);
  SetLogSlot(1, &one);
  SetLogSlot(3, &three);
  SetLogSlot(2, &failing);
  // Slot numbers outside 1 to LogSlotCount are ignored, so slot 0 and slot 5 stay empty.
  SetLogSlot(0, &one);  // ignored
  SetLogSlot(5, &one);  // ignored
  LogMessage(3, "db error");
  // The slots are served by number, not by the order they were set in. The throw from slot 2 does
  // not stop slot 3.
  EXPECT_EQ(order, QStringList({"1", "3"}));  // slot 4's level is 2
  EXPECT_EQ(one.lines, QStringList({"3:db error"}));
  EXPECT_EQ(GetLogSlot(2), &failing);
  EXPECT_EQ(GetLogSlot(5), nullptr);
}

TEST(Logging, ThreadsNeverInterleaveLines) {
  SlowSink sink;
  constexpr int kThreads = 8, kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&sink, t] {
      for (int i = 0; i < kLines; ++i)
        sink.LogMsg(1, QStringLiteral("thread %1 line %2 ----------").arg(t).arg(i));
    });
  for (auto &th : threads) th.join();
  const QStringList lines = QString::fromStdString(sink.text).split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), kThreads * kLines);
  std::vector<int> next(kThreads, 0);
  for (const QString &line : lines) {
    const QStringList parts = line.split(' ');
    ASSERT_EQ(parts.size(), 5) << qPrintable(line);
    const int t = parts[1].toInt();
    // Each line must be whole, and each thread's lines must come in the order that thread wrote
    // them.
    ASSERT_EQ(line, QStringLiteral("thread %1 line %2 ----------").arg(t).arg(next[t]));
    ++next[t];
  }
}

}  // namespace
