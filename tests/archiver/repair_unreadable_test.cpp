// A repair over bytes that cannot be read (a disk's bad sector: every read that
// meets them fails with EIO) goes on past them: every item whose bytes can be read
// is kept, every item it finds that they spoil is reported and named, and each item
// seen is in one count, on one thread as on several.  A read that fails once and
// then works loses nothing.  An archive of which no item can be read fails with a
// clear error and stays as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "ReaderFixture.h"
#include "archiver/ZipArchiver.h"
#include "failing_file_system.h"
#include "peer_tools.h"

namespace {

using namespace reader_test;

constexpr int64_t Sector = 4096;
constexpr int64_t LocalHeaderSize = 30;

struct TItem {
  std::string Name;
  std::string Data;
  int64_t Start = 0;  // its local header
  int64_t End = 0;    // after its data
};

struct TArchive {
  std::string Bytes;
  std::vector<TItem> Items;
};

// 120 items of 1 to 4 KiB, deflated: about 150 KiB, so that bytes a third of the way
// in lie before the last 64 KiB, where the end record is looked for.
TArchive MakeArchive(bool keepDirectory) {
  TArchive archive;
  std::vector<TEntry> entries;
  for (int i = 0; i < 120; ++i) {
    archive.Items.push_back({"item" + std::to_string(i) + ".txt", Bytes(1000 + static_cast<size_t>(i % 7) * 500, i + 1, true)});
    entries.push_back(Item(archive.Items.back().Name, archive.Items.back().Data));
  }
  archive.Bytes = BuildZip(entries);
  const size_t directory = archive.Bytes.find(std::string("PK\x01\x02", 4));
  if (!keepDirectory) archive.Bytes.resize(directory);
  std::vector<TItem>& items = archive.Items;
  for (size_t i = 0; i < items.size(); ++i) {
    items[i].Start = static_cast<int64_t>(archive.Bytes.find(items[i].Name)) - LocalHeaderSize;
    items[i].End = i + 1 < items.size() ? static_cast<int64_t>(archive.Bytes.find(items[i + 1].Name)) - LocalHeaderSize
                                        : static_cast<int64_t>(directory);
  }
  return archive;
}

// Where the unreadable sector lies: over the first item's header, a third of the
// way in (among the items), over the end of the last item, or over the directory
// behind the items.
enum class TWhere { First, Among, LastItem, Directory };

int64_t SectorAt(TWhere where, const TArchive& archive) {
  const auto size = static_cast<int64_t>(archive.Bytes.size());
  switch (where) {
    case TWhere::First: return 0;
    case TWhere::Among: return size / 3 / Sector * Sector;
    case TWhere::LastItem: return (archive.Items.back().End - 1) / Sector * Sector;
    case TWhere::Directory: return (size - 1) / Sector * Sector;
  }
  return 0;
}

struct TCase {
  const char* Name;
  TWhere Where;
  bool KeepDirectory;
  int Threads;
  bool Transient;  // the first read that meets the sector fails whole, the next ones work
  bool InPlace;
};

void PrintTo(const TCase& c, std::ostream* os) { *os << c.Name; }

class RepairUnreadable : public ::testing::TestWithParam<TCase> {};

bool Has(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

TEST_P(RepairUnreadable, KeepsWhatCanBeReadAndCountsWhatCannot) {
  const TCase& c = GetParam();
  const TArchive archive = MakeArchive(c.KeepDirectory);
  const int64_t bad = SectorAt(c.Where, archive);
  peer::TTempDir dir("za-repair-eio-");
  const std::string path = dir / "damaged.zip";
  WriteFile(path, archive.Bytes);
  const std::string out = c.InPlace ? path : dir / "repaired.zip";

  TFailingFileSystem fs;
  if (c.Transient)
    fs.FailReadOnceOf(path, bad, Sector);
  else
    fs.FailReadsOf(path, bad, Sector);
  TZipArchiver zip(nullptr);
  zip.SetFileName(path);
  zip.SetFileSystem(&fs);
  zip.SetThreadCount(c.Threads);
  std::vector<std::string> reported;
  zip.OnProcessFileFailure = [&reported](TZABaseArchiver*, const std::string& name, TZAProcessOperation, int, int,
                                         const std::string& message, TZAAction& action) {
    reported.push_back(name);
    EXPECT_NE(message.find("could not be read"), std::string::npos) << message;
    action = fxaIgnore;
  };
  const TZARepairResult r = zip.RepairArchive(c.InPlace ? std::string() : out);
  ASSERT_GT(fs.FailedReads(), 0) << "the sector was never read";
  if (c.Transient) {
    EXPECT_EQ(fs.FailedReads(), 1);
  }

  EXPECT_EQ(PeersComplain(out), "");
  TOpenArchive repaired(out);
  int seen = 0;
  for (const TItem& item : archive.Items) {
    SCOPED_TRACE(item.Name);
    const bool spoiled = !c.Transient && item.Start < bad + Sector && item.End > bad;
    if (!spoiled) {
      ++seen;
      std::string text;
      repaired->ExtractToString(item.Name, text);
      EXPECT_EQ(text, item.Data);
      EXPECT_FALSE(Has(reported, item.Name));
      continue;
    }
    // An item is known by its name: from the directory, or from its local header
    // when that can be read.
    const int64_t headerEnd = item.Start + LocalHeaderSize + static_cast<int64_t>(item.Name.size());
    const bool known = c.KeepDirectory || headerEnd <= bad;
    if (!known) {
      TZAArchiveItem found;
      EXPECT_FALSE(repaired->FindFirst(item.Name, found, 0xFF, ""));
      continue;
    }
    ++seen;
    EXPECT_TRUE(Has(reported, item.Name));
    EXPECT_TRUE(Has(r.LostNames, item.Name) || Has(r.DamagedNames, item.Name));
  }
  EXPECT_EQ(r.Copied + r.Recovered + r.Lost, seen);
  EXPECT_EQ(static_cast<int>(r.LostNames.size()), r.Lost);
  EXPECT_EQ(repaired->FileCount(), r.Copied + r.Recovered);
  EXPECT_TRUE(repaired.ItemFailures().empty());
  if (c.Transient) {
    EXPECT_TRUE(reported.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sectors, RepairUnreadable,
    ::testing::Values(TCase{"FirstHeaderOneThread", TWhere::First, false, 1, false, false},
                      TCase{"FirstHeaderFourThreads", TWhere::First, false, 4, false, false},
                      TCase{"AmongItemsOneThread", TWhere::Among, false, 1, false, false},
                      TCase{"AmongItemsFourThreads", TWhere::Among, false, 4, false, false},
                      TCase{"LastItemOneThread", TWhere::LastItem, false, 1, false, false},
                      TCase{"LastItemFourThreads", TWhere::LastItem, false, 4, false, true},
                      TCase{"AmongItemsOfADirectoryOneThread", TWhere::Among, true, 1, false, false},
                      TCase{"AmongItemsOfADirectoryFourThreads", TWhere::Among, true, 4, false, false},
                      TCase{"OverTheDirectoryOneThread", TWhere::Directory, true, 1, false, true},
                      TCase{"OverTheDirectoryFourThreads", TWhere::Directory, true, 4, false, false},
                      TCase{"OnceAmongItemsOneThread", TWhere::Among, false, 1, true, false},
                      TCase{"OnceAmongItemsFourThreads", TWhere::Among, false, 4, true, false},
                      TCase{"OnceOverTheDirectoryFourThreads", TWhere::Directory, true, 4, true, false}),
    [](const ::testing::TestParamInfo<TCase>& info) { return std::string(info.param.Name); });

TEST(RepairUnreadableArchive, OfWhichNoItemCanBeReadFailsAndStaysAsItWas) {
  const TArchive archive = MakeArchive(false);
  peer::TTempDir dir("za-repair-eio-");
  const std::string path = dir / "damaged.zip";
  WriteFile(path, archive.Bytes);
  for (const int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    TFailingFileSystem fs;
    fs.FailReadsOf(path, 0, static_cast<int64_t>(archive.Bytes.size()));
    TZipArchiver zip(nullptr);
    zip.SetFileName(path);
    zip.SetFileSystem(&fs);
    zip.SetThreadCount(threads);
    try {
      zip.RepairArchive("");
      ADD_FAILURE() << "the repair succeeded";
    } catch (const EZAException& e) {
      EXPECT_EQ(e.NativeError(), 35);
      EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("could not be read"), std::string::npos) << e.what();
    }
    EXPECT_EQ(ReadFile(path), archive.Bytes);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), std::filesystem::directory_iterator()), 1);
  }
}

// An open over an end record that cannot be read, where it was the stream's bare
// "Stream read error": the damage it reads past, or refuses (native 48) without
// OpenCorruptedArchives, names the bytes.  A read of the end or the directory that
// fails once is tried again, and the archive opens whole.
TEST(OpenUnreadableArchive, NamesBytesItCannotReadAndReadsAgainWhatFailedOnce) {
  const TArchive archive = MakeArchive(true);
  peer::TTempDir dir("za-open-eio-");
  const std::string path = dir / "archive.zip";
  WriteFile(path, archive.Bytes);
  const int64_t tail = SectorAt(TWhere::Directory, archive);
  for (const bool openCorrupted : {true, false}) {
    SCOPED_TRACE(openCorrupted);
    TFailingFileSystem fs;
    fs.FailReadsOf(path, tail, Sector);
    TZipArchiver zip(nullptr);
    zip.SetFileName(path);
    zip.SetFileSystem(&fs);
    zip.SetOpenCorruptedArchives(openCorrupted);
    try {
      zip.OpenArchive();
      EXPECT_TRUE(openCorrupted);
      EXPECT_EQ(zip.FileCount(), static_cast<int>(archive.Items.size()));
      EXPECT_NE(zip.StructureDamage().find("could not be read"), std::string::npos) << zip.StructureDamage();
    } catch (const EZAException& e) {
      EXPECT_FALSE(openCorrupted);
      EXPECT_EQ(e.NativeError(), 48);
      EXPECT_NE(std::string(e.what()).find("could not be read"), std::string::npos) << e.what();
    }
  }
  for (const int64_t once : {tail, archive.Items.back().End / Sector * Sector}) {
    TFailingFileSystem fs;
    fs.FailReadOnceOf(path, once, Sector);
    TZipArchiver zip(nullptr);
    zip.SetFileName(path);
    zip.SetFileSystem(&fs);
    zip.OpenArchive();
    EXPECT_EQ(fs.FailedReads(), 1);
    EXPECT_EQ(zip.FileCount(), static_cast<int>(archive.Items.size()));
    EXPECT_EQ(zip.StructureDamage(), "");
  }
}

}  // namespace
