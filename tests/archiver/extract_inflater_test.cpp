// The bounded raw-deflate decoder: exact output, chunked input, and refusal of
// output past the declared size (decompression bombs) and of broken data.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "archiver/internal/codec/ZAInflater.h"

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
  return run;
}

}  // namespace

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
