// The bounded raw-deflate decoder: exact output, chunked input, and refusal of
// output past the declared size (decompression bombs) and of broken data.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "archiver/internal/codec/ZAInflateEngine.h"
#include "archiver/internal/codec/ZAInflater.h"
#include "tests/archiver/zlib_reference.h"

namespace {

std::string RawDeflate(const std::string& plain, int level = 6) {
  z_stream s{};
  EXPECT_EQ(deflateInit2(&s, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&s, plain.size()) + 16, '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
  s.avail_in = static_cast<uInt>(plain.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  uint32_t x = 12345;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    s[i] = static_cast<char>((i % 97 < 60) ? 'a' + (i % 7) : (x >> 24));
  }
  return s;
}

struct TRun {
  TZAInflater::TStatus last = TZAInflater::TStatus::NeedInput;
  std::string out;
  uint64_t unused = 0;
};

// Feeds compressed in pieces of chunk bytes until the stream ends or fails.
TRun Inflate(const std::string& compressed, uint64_t limit, size_t chunk,
             size_t outBuffer = 0x100000) {
  TZAInflater inflater(limit, outBuffer);
  TRun run;
  for (size_t pos = 0; pos < compressed.size(); pos += chunk) {
    const size_t n = std::min(chunk, compressed.size() - pos);
    run.last = inflater.Feed(reinterpret_cast<const uint8_t*>(compressed.data()) + pos, n,
                             nullptr, [&](const uint8_t* d, size_t c) {
                               run.out.append(reinterpret_cast<const char*>(d), c);
                               return true;
                             });
    if (run.last != TZAInflater::TStatus::NeedInput) break;
  }
  run.unused = inflater.UnusedInput();
  return run;
}

}  // namespace

TEST(Inflater, InflatesWithIsalWhereTheBuildHasItUnlessTheTestsAskForZlib) {
  const char* asked = std::getenv("ZA_TEST_INFLATE_LIBRARY");
  const bool zlibAsked = asked != nullptr && std::strcmp(asked, "zlib") == 0;
#ifdef ZA_TEST_HAVE_ISAL
  EXPECT_TRUE(InflateLibraryBuilt(TZAInflateLibrary::Isal));
  EXPECT_EQ(InflateLibraryInUse(), zlibAsked ? TZAInflateLibrary::Zlib : TZAInflateLibrary::Isal);
#else
  (void)zlibAsked;
  EXPECT_FALSE(InflateLibraryBuilt(TZAInflateLibrary::Isal));
  EXPECT_EQ(InflateLibraryInUse(), TZAInflateLibrary::Zlib);
#endif
}

TEST(Inflater, DecodesWholeItemsWhateverTheChunkAndBufferSizes) {
  const std::string plain = Pattern(3'000'000);
  const std::string packed = RawDeflate(plain);
  struct Row { size_t chunk, outBuffer; } rows[] = {
      {packed.size(), 0x100000}, {1, 0x100000}, {4096, 7}, {0x100000, 0x100000}, {333, 1}};
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "chunk " << r.chunk << " buffer " << r.outBuffer);
    const TRun run = Inflate(packed, plain.size(), r.chunk, r.outBuffer);
    EXPECT_EQ(run.last, TZAInflater::TStatus::StreamEnd);
    EXPECT_TRUE(run.out == plain);
  }
}

TEST(Inflater, StopsAtTheDeclaredSizeWithoutHandingOnMore) {
  // 16 MiB of zeros pack into about 16 KiB: a bomb against a small declared size.
  const std::string plain(16u << 20, '\0');
  const std::string packed = RawDeflate(plain, 9);
  for (const uint64_t limit : {uint64_t{0}, uint64_t{1}, uint64_t{1000}, uint64_t{(16u << 20) - 1}}) {
    SCOPED_TRACE(limit);
    const TRun run = Inflate(packed, limit, 0x100000);
    EXPECT_EQ(run.last, TZAInflater::TStatus::LimitExceeded);
    EXPECT_LE(run.out.size(), limit);
  }
  EXPECT_EQ(Inflate(packed, 16u << 20, 0x100000).last, TZAInflater::TStatus::StreamEnd);
}

TEST(Inflater, ReportsBrokenDataAndLetsTheCallerStop) {
  std::string packed = RawDeflate(Pattern(100'000));
  std::string garbage = packed;
  garbage[0] = static_cast<char>(0xFF);  // reserved block type 3
  EXPECT_EQ(Inflate(garbage, 1'000'000, 4096).last, TZAInflater::TStatus::Failed);

  TZAInflater inflater(1'000'000, 1000);
  int steps = 0;
  const auto status = inflater.Feed(reinterpret_cast<const uint8_t*>(packed.data()), packed.size(),
                                    [&](uint64_t) { return ++steps < 2; },
                                    [](const uint8_t*, size_t) { return true; });
  EXPECT_EQ(status, TZAInflater::TStatus::Stopped);

  TZAInflater refusing(1'000'000, 1000);
  EXPECT_EQ(refusing.Feed(reinterpret_cast<const uint8_t*>(packed.data()), packed.size(), nullptr,
                          [](const uint8_t*, size_t) { return false; }),
            TZAInflater::TStatus::Stopped);
}

TEST(Inflater, TruncatedDataAsksForMoreAndIgnoresInputAfterTheEnd) {
  const std::string plain = Pattern(200'000);
  const std::string packed = RawDeflate(plain);
  const TRun cut = Inflate(packed.substr(0, packed.size() / 2), plain.size(), 1 << 20);
  EXPECT_EQ(cut.last, TZAInflater::TStatus::NeedInput);
  EXPECT_LT(cut.out.size(), plain.size());

  const TRun padded = Inflate(packed + std::string(5000, 'x'), plain.size(), 1 << 20);
  EXPECT_EQ(padded.last, TZAInflater::TStatus::StreamEnd);
  EXPECT_TRUE(padded.out == plain);
}

// The stored bytes after the end of the stream are counted exactly, however the
// input is cut: a repair copies a record whole only when its data fill it.
TEST(Inflater, CountsTheInputAfterTheEndExactly) {
  for (const std::string& plain : {Pattern(200'000), std::string("tiny"), std::string(70'000, 'z')}) {
    const std::string packed = RawDeflate(plain);
    for (const size_t extra : {size_t{0}, size_t{1}, size_t{3}, size_t{9}, size_t{5000}}) {
      for (const size_t chunk : {packed.size() + extra, size_t{1}, size_t{7}, size_t{4096}}) {
        SCOPED_TRACE(testing::Message() << plain.size() << " plain, " << extra << " after, chunk " << chunk);
        const TRun run = Inflate(packed + std::string(extra, '\x5a'), plain.size(), chunk);
        EXPECT_EQ(run.last, TZAInflater::TStatus::StreamEnd);
        EXPECT_TRUE(run.out == plain);
        // Fed in pieces, the stream ends in one and the pieces after it are not fed.
        const uint64_t fedAfter = std::min(extra, (chunk - (packed.size() % chunk)) % chunk);
        EXPECT_EQ(run.unused, chunk >= packed.size() + extra ? extra : fedAfter);
      }
    }
  }
}

// Data damaged give every byte that zlib gives from them before they break, in one
// piece or in many, and data cut short as much, less at most the last symbols
// before the cut: what an extraction of a damaged item keeps.
TEST(Inflater, HandsOnWhatInflatesBeforeTheDataEndOrBreak) {
  const std::string plain = Pattern(400'000);
  const std::string packed = RawDeflate(plain);
  std::string damaged = packed;
  for (size_t i = 0; i < 16; ++i) damaged[packed.size() / 2 + i] = static_cast<char>(~damaged[packed.size() / 2 + i]);
  const std::vector<std::string> inputs = {packed.substr(0, packed.size() / 3), packed.substr(0, packed.size() - 1),
                                           damaged};
  for (const std::string& input : inputs) {
    const std::string expected = ZlibInflatedBeforeTheEnd(input);
    ASSERT_GT(expected.size(), plain.size() / 4);
    for (const size_t chunk : {input.size(), size_t{1000}, size_t{65536}}) {
      SCOPED_TRACE(testing::Message() << input.size() << " bytes in pieces of " << chunk);
      const TRun run = Inflate(input, plain.size(), chunk);
      if (&input != &inputs.back()) {
        EXPECT_EQ(run.last, TZAInflater::TStatus::NeedInput);
      }
      if (InflateLibraryInUse() == TZAInflateLibrary::Zlib || &input == &inputs.back()) {
        EXPECT_TRUE(run.out == expected);
      } else {
        // ISA-L may stop a symbol or two before a cut: it decodes a symbol only with
        // bits enough for the longest code at hand.
        EXPECT_LE(run.out.size(), expected.size());
        EXPECT_GE(run.out.size() + 1024, expected.size());
        EXPECT_EQ(expected.compare(0, run.out.size(), run.out), 0);
      }
    }
  }
}
