// The archive reader: block-buffered reads that give exactly the bytes of the
// stream below, positioned reads from several threads, and the few base reads a
// test of many small items costs.
#include <thread>

#include "ReaderFixture.h"
#include "archiver/internal/io/ZAArchiveReader.h"

using namespace reader_test;

namespace {

// A memory stream that counts what is asked of it.
class TCountingStream : public TMemoryStream {
 public:
  int64_t Read(void* Buffer, int64_t Count) override {
    ++Reads;
    return TMemoryStream::Read(Buffer, Count);
  }
  int64_t Size() const override {
    ++SizeQueries;
    return TMemoryStream::Size();
  }
  int Reads = 0;
  mutable int SizeQueries = 0;
};

std::string Pattern(size_t Size) {
  std::string s(Size, '\0');
  for (size_t i = 0; i < Size; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return s;
}

}  // namespace

TEST(ArchiveReader, GivesTheStreamsBytesForEveryMixOfSeeksAndReadSizes) {
  const std::string bytes = Pattern(700 * 1024 + 13);
  TStringStream base(bytes);
  TZAArchiveReader reader(base);
  EXPECT_EQ(reader.Size(), static_cast<int64_t>(bytes.size()));
  // (position, count): small reads inside and across blocks, reads larger than a
  // block, a read past the end, and seeks backwards.
  const std::vector<std::pair<int64_t, int64_t>> cases = {
      {0, 30},           {30, 1000},         {262140, 10},      {5, 600000},
      {100, 262144},     {700 * 1024, 100},  {3, 1},            {262144 * 2, 262144},
      {static_cast<int64_t>(bytes.size()) - 1, 5}};
  for (const auto& [pos, count] : cases) {
    reader.SetPosition(pos);
    std::string got(static_cast<size_t>(count), '\0');
    const int64_t n = reader.Read(got.data(), count);
    const int64_t expected = std::min<int64_t>(count, static_cast<int64_t>(bytes.size()) - pos);
    ASSERT_EQ(n, expected) << pos << "+" << count;
    EXPECT_EQ(got.substr(0, static_cast<size_t>(n)), bytes.substr(static_cast<size_t>(pos), static_cast<size_t>(n)))
        << pos << "+" << count;
    EXPECT_EQ(reader.Position(), pos + n);
  }
  EXPECT_THROW(reader.Write("x", 1), EStreamError);
}

TEST(ArchiveReader, SeesTheStreamAnewAfterRefresh) {
  TStringStream base("abc");
  TZAArchiveReader reader(base);
  char c[4] = {};
  ASSERT_EQ(reader.Read(c, 3), 3);
  base.SetPosition(0);
  base.WriteBuffer("xyzw", 4);
  reader.Refresh();
  reader.SetPosition(0);
  ASSERT_EQ(reader.Read(c, 4), 4);
  EXPECT_EQ(std::string(c, 4), "xyzw");
}

TEST(ArchiveReader, PositionedReadsFromManyThreadsGetTheirOwnBytes) {
  const std::string bytes = Pattern(1 << 20);
  ScratchFolder folder;
  WriteFile(folder / "f", bytes);
  TFileStream file(folder / "f", fmOpenRead);
  TStringStream memory(bytes);
  for (TStream* base : {static_cast<TStream*>(&file), static_cast<TStream*>(&memory)}) {
    TZAArchiveReader reader(*base);
    std::vector<std::thread> threads;
    std::vector<int> wrong(8, 0);
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < 200; ++i) {
          const int64_t pos = (t * 131071 + i * 4099) % (1 << 20);
          char got[777];
          const int64_t n = reader.ReadAt(pos, got, sizeof got);
          const size_t want = std::min<size_t>(sizeof got, bytes.size() - static_cast<size_t>(pos));
          if (n != static_cast<int64_t>(want) || bytes.compare(static_cast<size_t>(pos), want, got, want) != 0) ++wrong[t];
        }
      });
    }
    for (std::thread& th : threads) th.join();
    for (int t = 0; t < 8; ++t) EXPECT_EQ(wrong[t], 0) << t;
  }
}

// Testing reads item after item through the reader: a few large reads of the
// archive's stream, not several reads, seeks and size queries per item.
TEST(ArchiveReader, TestingManySmallItemsReadsTheArchiveInLargeBlocks) {
  std::vector<TEntry> entries;
  for (int i = 0; i < 400; ++i) entries.push_back(Item("d/f" + std::to_string(i) + ".txt", Pattern(100 + i % 50)));
  const std::string zip = BuildZip(entries);
  TCountingStream stream;
  stream.WriteBuffer(zip.data(), static_cast<int64_t>(zip.size()));
  TZipArchiver z(nullptr);
  z.OpenArchive(&stream, false);
  int failures = 0;
  z.OnProcessFileFailure = [&](TZABaseArchiver*, const std::string&, TZAProcessOperation, int, int,
                               const std::string&, TZAAction& action) {
    ++failures;
    action = fxaIgnore;
  };
  stream.Reads = 0;
  stream.SizeQueries = 0;
  z.TestFiles("*.*", 10431, "");
  EXPECT_EQ(failures, 0);
  EXPECT_LE(stream.Reads, 10);
  EXPECT_LE(stream.SizeQueries, 4);
}
