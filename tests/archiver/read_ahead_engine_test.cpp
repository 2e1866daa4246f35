// The read-ahead engine: items' data checked and inflated on workers come back in
// the order they went in, with exactly the verdict, the bytes and the progress
// points of the one-thread reading; damage, lies about sizes and bombs fail.
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archiver/internal/workers/ZAReadAhead.h"
#include "archiver/internal/io/ZAArchiveReader.h"
#include "platform/Streams.h"
#include "tests/archiver/ReaderFixture.h"
#include "tests/archiver/peer_tools.h"
#include "tests/archiver/thread_budget.h"

namespace {

using reader_test::Crc32;
using reader_test::RawDeflate;

// Items' stored bytes laid one after another in a file, with the job of each.
struct TRawArchive {
  std::string Bytes;
  std::vector<TZAReadJob> Jobs;
  std::vector<std::string> Plains;

  void Add(const std::string& Plain, bool Deflate) {
    const std::string stored = Deflate ? RawDeflate(Plain) : Plain;
    TZAReadJob job;
    job.DataOffset = static_cast<int64_t>(Bytes.size());
    job.StoredSize = stored.size();
    job.Method = Deflate ? 8 : 0;
    job.Size = Plain.size();
    job.Crc = Crc32(Plain);
    Bytes += stored;
    Jobs.push_back(job);
    Plains.push_back(Plain);
  }
};

std::string Text(size_t Size, int Seed) {
  std::string s;
  while (s.size() < Size) s += "line " + std::to_string(s.size() * 7 + Seed) + " of the item\n";
  s.resize(Size);
  return s;
}

class ReadAheadEngine : public ::testing::Test {
 protected:
  void Open(const std::string& Bytes) {
    peer::WriteFile(FTmp / "raw.bin", Bytes);
    FFile = std::make_unique<TFileStream>(FTmp / "raw.bin", fmOpenRead);
    FReader = std::make_unique<TZAArchiveReader>(*FFile);
  }
  peer::TTempDir FTmp;
  std::unique_ptr<TFileStream> FFile;
  std::unique_ptr<TZAArchiveReader> FReader;
};

TEST_F(ReadAheadEngine, ResultsComeBackInOrderWithTheBytesAndStepsOfOneThread) {
  TRawArchive raw;
  for (int i = 0; i < 300; ++i) raw.Add(Text(static_cast<size_t>(i * 37 % 900), i), i % 3 != 0);
  raw.Add(Text(3 * 1024 * 1024 + 5, 1) + peer::Noise(2 * 1024 * 1024, 9), true);  // several chunks and steps
  raw.Add(peer::Noise(2 * 1024 * 1024 + 17, 4), false);
  raw.Add("", true);
  raw.Add("", false);
  Open(raw.Bytes);

  std::vector<std::unique_ptr<TMemoryStream>> outs;
  std::vector<TZAReadResult> results;
  TZAReadAhead ahead(*FReader, 4);
  size_t submitted = 0;
  while (results.size() < raw.Jobs.size()) {
    while (submitted < raw.Jobs.size() && ahead.HasRoom()) {
      TZAReadJob job = raw.Jobs[submitted++];
      outs.push_back(std::make_unique<TMemoryStream>());
      job.Out = outs.back().get();
      ahead.Submit(job);
    }
    results.push_back(ahead.Take());
  }
  for (size_t i = 0; i < raw.Jobs.size(); ++i) {
    const TZAReadResult alone = ReadItemData(*FReader, raw.Jobs[i]);
    ASSERT_TRUE(results[i].Passed) << "item " << i;
    EXPECT_EQ(results[i].Steps, alone.Steps) << "item " << i;
    const std::string back(reinterpret_cast<const char*>(outs[i]->Memory()), static_cast<size_t>(outs[i]->Size()));
    EXPECT_TRUE(back == raw.Plains[i]) << "item " << i;
  }
  // A large item reports once per chunk read or inflated, as one thread does.
  EXPECT_GT(results[300].Steps.size(), 4u);
  EXPECT_EQ(results[301].Steps, (std::vector<uint64_t>{1024 * 1024, 2 * 1024 * 1024, 2 * 1024 * 1024 + 17}));
}

TEST_F(ReadAheadEngine, DamageAndSizeLiesFailTheirItemOnly) {
  TRawArchive raw;
  raw.Add(Text(5000, 1), true);
  raw.Add(Text(70000, 2), true);
  raw.Add(Text(4000, 3), false);
  raw.Add(Text(100, 4), true);
  Open(raw.Bytes);
  struct TCase {
    const char* What;
    size_t Item;
    void (*Spoil)(TZAReadJob&);
  };
  const TCase cases[] = {
      {"wrong CRC-32", 0, [](TZAReadJob& j) { j.Crc ^= 1; }},
      {"bomb: more output than declared", 1, [](TZAReadJob& j) { j.Size = 1000; }},
      {"less output than declared", 1, [](TZAReadJob& j) { j.Size += 1; }},
      {"stored bytes past the declared size", 2, [](TZAReadJob& j) { j.Size -= 1; }},
      {"data past the end of the archive", 3, [](TZAReadJob& j) { j.StoredSize += 10; }},
      {"a method not read here", 3, [](TZAReadJob& j) { j.Method = 9; }},
      {"encrypted with no header to check", 3,
       [](TZAReadJob& j) {
         j.Cipher.Kind = TZAReadCipher::TKind::Classic;
         j.Cipher.Password = "x";
         j.StoredSize = 5;
       }},
  };
  // One worker takes every item after the spoiled one with the inflater it left.
  for (const int threads : {1, 3}) {
    for (const TCase& c : cases) {
      TZAReadAhead ahead(*FReader, threads);
      TMemoryStream out;
      for (size_t i = 0; i < raw.Jobs.size(); ++i) {
        TZAReadJob job = raw.Jobs[i];
        if (i == c.Item) {
          c.Spoil(job);
          job.Out = &out;
        }
        ahead.Submit(job);
      }
      for (size_t i = 0; i < raw.Jobs.size(); ++i)
        EXPECT_EQ(ahead.Take().Passed, i != c.Item) << c.What << ", item " << i << ", threads " << threads;
      // Nothing past the declared size ever reaches the output.
      TZAReadJob spoiled = raw.Jobs[c.Item];
      c.Spoil(spoiled);
      EXPECT_LE(static_cast<uint64_t>(out.Size()), spoiled.Size) << c.What;
    }
  }
}

TEST_F(ReadAheadEngine, AStopEndsTheWorkAndEveryJobStillComesBack) {
  TRawArchive raw;
  for (int i = 0; i < 40; ++i) raw.Add(peer::Noise(1024 * 1024 + 3, i), false);
  Open(raw.Bytes);
  TZAReadAhead ahead(*FReader, 2);
  for (const TZAReadJob& job : raw.Jobs)
    if (ahead.HasRoom()) ahead.Submit(job);
  EXPECT_TRUE(ahead.Take().Passed);
  ahead.Stop();
  // Jobs no worker began come back failed, and taking them never waits for ever.
  while (ahead.Pending() > 0) ahead.Take();
  std::atomic<bool> stop{true};
  EXPECT_FALSE(ReadItemData(*FReader, raw.Jobs[0], &stop).Passed);
}

// Submits every job of Raw (as room allows), takes every result, and says what
// differs from the items themselves; empty when every job passed with its bytes.
std::string ReadAll(TZAReadAhead& Ahead, const TRawArchive& Raw) {
  std::vector<std::unique_ptr<TMemoryStream>> outs;
  std::string wrong;
  size_t submitted = 0;
  for (size_t taken = 0; taken < Raw.Jobs.size(); ++taken) {
    while (submitted < Raw.Jobs.size() && Ahead.HasRoom()) {
      TZAReadJob job = Raw.Jobs[submitted++];
      outs.push_back(std::make_unique<TMemoryStream>());
      job.Out = outs.back().get();
      Ahead.SubmitQuietly(job);
    }
    Ahead.Wake();
    const bool passed = Ahead.Take().Passed;
    const TMemoryStream& out = *outs[taken];
    const std::string back(reinterpret_cast<const char*>(out.Memory()), static_cast<size_t>(out.Size()));
    if (!passed || back != Raw.Plains[taken]) wrong += " " + std::to_string(taken);
  }
  return wrong;
}

// Workers the system cannot start are done without, down to none, when the caller
// reads the jobs itself: every job comes back as one thread reads it.
TEST_F(ReadAheadEngine, JobsComeBackWhateverWorkersTheSystemLetsStart) {
  TRawArchive raw;
  for (int i = 0; i < 200; ++i) raw.Add(Text(static_cast<size_t>(i * 53 % 3000), i), i % 2 == 0);
  raw.Add(peer::Noise(2 * 1024 * 1024 + 9, 3), true);
  Open(raw.Bytes);
  for (const int allowed : {0, 1, 2}) {
    TThreadBudget budget(allowed);
    TZAReadAhead ahead(*FReader, 8, 64, budget.Starter());
    EXPECT_EQ(ReadAll(ahead, raw), "") << allowed << " workers allowed";
    EXPECT_EQ(budget.Started(), allowed);
    // Refused once, the system is not asked again.
    EXPECT_EQ(budget.Asked(), allowed + 1);
  }
}

// Workers start as jobs wait for them: a few jobs never have more workers than
// themselves, whatever thread count the caller set.
TEST_F(ReadAheadEngine, NoMoreWorkersStartThanJobsWait) {
  TRawArchive raw;
  for (int i = 0; i < 3; ++i) raw.Add(Text(1000, i), true);
  Open(raw.Bytes);
  TThreadBudget budget(1000);
  TZAReadAhead ahead(*FReader, 64, 384, budget.Starter());
  EXPECT_EQ(ReadAll(ahead, raw), "");
  EXPECT_GE(budget.Started(), 1);
  EXPECT_LE(budget.Started(), 3);
}

}  // namespace
