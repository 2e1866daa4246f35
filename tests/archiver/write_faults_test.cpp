// Failure paths of the write road: items that fail while being written, sources
// that change or vanish, full disks, failed flushes, cancelled and failed commits,
// kept records copied from other tools' archives.  The rule every case checks:
// nothing already in an archive is lost, and a failure is reported, never passed
// off as success.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>

#include "archiver/ZipArchiver.h"
#include "failing_stream.h"
#include "peer_tools.h"
#include "scripted_dialog_provider.h"

namespace {

namespace fs = std::filesystem;

// A source whose size says more than it holds: it "shrinks" while it is read.
class TShrinkingStream : public TStream {
 public:
  // Bytes the stream claims beyond Data: Size() adds them, but Read never supplies them, so a
  // reader that trusts Size() comes up short. Setting it to 0 makes the stream honest again.
  int64_t Extra = 0;
  std::string Data;
  // Copies only what is left of Data from FPos; past the end the count clamps to 0, not a negative
  // number. Example: Data of 700000 bytes, FPos 700000, Count 65536 gives min(65536, 0) = 0, so
  // the read returns 0.
  int64_t Read(void* Buffer, int64_t Count) override {
    const int64_t n = std::max<int64_t>(0, std::min<int64_t>(Count, static_cast<int64_t>(Data.size()) - FPos));
    if (n > 0) std::memcpy(Buffer, Data.data() + FPos, static_cast<size_t>(n));
    FPos += n;
    return n;
  }
  // A source only: writes are refused by reporting no bytes written.
  int64_t Write(const void*, int64_t) override { return 0; }
  // Seeking from the end goes through Size(), which includes Extra, so it lands past Data, where
  // Read returns nothing.
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
    FPos = Origin == TSeekOrigin::soBeginning ? Offset
           : Origin == TSeekOrigin::soCurrent ? FPos + Offset
                                              : Size() + Offset;
    return FPos;
  }
  int64_t Size() const override { return static_cast<int64_t>(Data.size()) + Extra; }
  void SetSize(int64_t) override {}

 private:
  int64_t FPos = 0;
};

// Deterministic test data: every seventh byte comes from the high byte of a linear congruential
// step, and the rest are letters in runs of 100. The data compresses partly but not to nothing,
// and the same Size and Seed always give the same string, so tests compare against a second call.
std::string Pattern(size_t Size, char Seed) {
  std::string s(Size, '\0');
  // Mixes the seed so that different Seed characters start the sequence at different states.
  uint32_t x = static_cast<uint32_t>(Seed) * 2654435761u + 1;
  for (size_t i = 0; i < Size; ++i) {
    x = x * 1103515245u + 12345u;
    s[i] = static_cast<char>((i % 7 == 0) ? (x >> 24) : 'a' + (i / 100) % 26);
  }
  return s;
}

void AddBytes(TZipArchiver& Z, const std::string& Name, const std::string& Bytes) {
  Z.AddFromBuffer(Name, Bytes.data(), static_cast<int64_t>(Bytes.size()));
}

// name -> (content, header offset, compressed size) as Python's zipfile reads them,
// and the result of testzip().
struct TPyEntry {
  std::string Content;
  int64_t Offset = 0;
  int64_t CompSize = 0;
};

// Each item arrives as one tab-separated line: name, content as hex, header offset and compressed
// size, followed by one TESTZIP line. The hex keeps binary bytes intact through the text output,
// and TestZip receives "None" when every CRC checks.
std::map<std::string, TPyEntry> PythonRead(const std::string& Archive, std::string& TestZip) {
  const char* script = R"PY(
import sys, zipfile, binascii
z = zipfile.ZipFile(sys.argv[1])
for i in z.infolist():
    print("%s\t%s\t%d\t%d" % (i.filename, binascii.hexlify(z.read(i)).decode(), i.header_offset, i.compress_size))
print("TESTZIP %s" % z.testzip())
)PY";
  const peer::TRunResult r = peer::Run({peer::Python(), "-c", script, Archive});
  // EXPECT, not ASSERT, so parsing still runs; after a failure the map may be partial or empty.
  EXPECT_EQ(r.ExitCode, 0) << r.Output;
  std::map<std::string, TPyEntry> out;
  std::istringstream in(r.Output);
  std::string line;
  while (std::getline(in, line)) {
    // rfind at position 0 is a prefix test, so only a line that starts with the marker matches.
    if (line.rfind("TESTZIP ", 0) == 0) {
      TestZip = line.substr(8);
      continue;
    }
    std::istringstream f(line);
    std::string name, hex, off, comp;
    std::getline(f, name, '\t');
    std::getline(f, hex, '\t');
    std::getline(f, off, '\t');
    std::getline(f, comp, '\t');
    TPyEntry e;
    // Two hex digits per byte; a stray trailing digit is dropped by the i + 1 bound.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
      e.Content += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    e.Offset = std::stoll(off);
    e.CompSize = std::stoll(comp);
    // A name seen twice keeps only its last line.
    out[name] = e;
  }
  return out;
}

// The script takes a path, so stream bytes go through a file in a temporary folder.
std::map<std::string, TPyEntry> PythonReadBytes(const std::string& Bytes, std::string& TestZip) {
  peer::TTempDir tmp;
  peer::WriteFile(tmp / "a.zip", Bytes);
  return PythonRead(tmp / "a.zip", TestZip);
}

// What OnProcessFileFailure received for one failure; Message is left empty where a test doesn't
// check it.
struct TFailure {
  std::string FileName;
  int Native = 0;
  std::string Message;
};

// Noon, with tm_isdst = -1 letting mktime decide on daylight saving, keeps an hour's shift from
// moving the result into another day.
time_t LocalTime(int Year, int Month, int Day) {
  std::tm tm{};
  tm.tm_year = Year - 1900;
  tm.tm_mon = Month - 1;
  tm.tm_mday = Day;
  tm.tm_hour = 12;
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

// ------------------------------------------------------------------ items that fail

TEST(WriteFaults, FailedItemLeavesNoPartialRecordWhetherIgnoredOrRetried) {
  // The same failure, answered once with Ignore and once with Retry.
  for (const TZAAction answer : {fxaIgnore, fxaRetry}) {
    TFailingStream archive;
    TZipArchiver z(nullptr);
    z.OpenArchive(&archive, true);
    const std::string a = Pattern(3000, 'a'), b = Pattern(700000, 'b'), c = Pattern(4000, 'c');
    TShrinkingStream shrinking;
    shrinking.Data = b;
    // 700000 real bytes plus 800000 claimed gives 1.5 million, so the reader runs out of bytes
    // partway through.
    shrinking.Extra = 800000;  // claims 1.5 MB: the second chunk comes up short
    std::vector<TFailure> failures;
    // Only the first failure gets the answer under test; any later one gets Ignore, so a retry
    // cannot loop. Clearing Extra before returning makes the retry read exactly the 700000 real
    // bytes.
    z.OnProcessFileFailure = [&](TZABaseArchiver*, const std::string& name, TZAProcessOperation,
                                 int native, int, const std::string&, TZAAction& action) {
      failures.push_back({name, native, ""});
      action = failures.size() == 1 ? answer : fxaIgnore;
      shrinking.Extra = 0;  // the source is right again for a retry
    };
    z.BeginUpdate();
    AddBytes(z, "a.txt", a);
    z.AddFromStream("b.bin", &shrinking, false, 0, 0);
    AddBytes(z, "c.txt", c);
    z.EndUpdate();
    z.CloseArchive();

    // Exactly one report: under Retry the second attempt must then have succeeded.
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].Native, 34);
    std::string testzip;
    const auto entries = PythonReadBytes(archive.Bytes(), testzip);
    EXPECT_EQ(testzip, "None");
    EXPECT_TRUE(entries.at("a.txt").Content == a);
    EXPECT_TRUE(entries.at("c.txt").Content == c);
    if (answer == fxaRetry) {
      EXPECT_TRUE(entries.at("b.bin").Content == b);
    } else {
      EXPECT_EQ(entries.count("b.bin"), 0u);
      // c's record starts right where a's ends: nothing of b stayed between them.
      const TPyEntry& ea = entries.at("a.txt");
      // 30 is the fixed part of a ZIP local header and 5 the length of "a.txt", so this also
      // requires a's record to carry no extra field and no data descriptor.
      EXPECT_EQ(entries.at("c.txt").Offset, ea.Offset + 30 + 5 + ea.CompSize);
    }
  }
}

TEST(WriteFaults, ItemReplacedInTheSameUpdateStaysNewAndCaseVariantsStayApart) {
  TFailingStream archive;
  TZipArchiver z(nullptr);
  z.OpenArchive(&archive, true);
  TShrinkingStream broken;
  broken.Data = "xyz";
  broken.Extra = 10;
  z.OnProcessFileFailure = [](TZABaseArchiver*, const std::string&, TZAProcessOperation, int, int,
                              const std::string&, TZAAction& action) { action = fxaIgnore; };
  z.BeginUpdate();
  z.AddFromString("x.txt", "first");
  // Ignoring this failure must drop the name entirely: neither "first" nor the broken replacement
  // may stay.
  z.AddFromStream("x.txt", &broken, false, 0, 0);  // replaces the item added just before
  // Names differing only in case are separate items; neither replaces the other.
  z.AddFromString("Readme", "upper");
  z.AddFromString("README", "lower");
  // An ignored failure is not turned into an exception at the commit.
  EXPECT_NO_THROW(z.EndUpdate());
  z.CloseArchive();
  std::string testzip;
  const auto entries = PythonReadBytes(archive.Bytes(), testzip);
  EXPECT_EQ(testzip, "None");
  EXPECT_EQ(entries.count("x.txt"), 0u);
  EXPECT_EQ(entries.at("Readme").Content, "upper");
  EXPECT_EQ(entries.at("README").Content, "lower");
}

TEST(WriteFaults, RetriedStreamItemStillHasItsStream) {
  TFailingStream archive;
  TZipArchiver z(nullptr);
  z.OpenArchive(&archive, true);
  // Without BeginUpdate, the add below commits within its own call, so the full disk hits during
  // that call.
  archive.LimitGrowthTo(100);  // the disk fills once, then has room again
  archive.FailOnlyOnce(true);
  std::vector<int> natives;
  z.OnProcessFileFailure = [&](TZABaseArchiver*, const std::string&, TZAProcessOperation, int native,
                               int, const std::string&, TZAAction& action) {
    natives.push_back(native);
    action = fxaRetry;
  };
  const std::string data = Pattern(200000, 'r');
  z.AddFromBuffer("data.bin", data.data(), static_cast<int64_t>(data.size()));
  z.CloseArchive();
  // One report, then success: the retried item read its buffer again from the start.
  EXPECT_EQ(natives, std::vector<int>{65});
  std::string testzip;
  const auto entries = PythonReadBytes(archive.Bytes(), testzip);
  EXPECT_EQ(testzip, "None");
  EXPECT_EQ(entries.at("data.bin").Content, data);
}

// ------------------------------------------------------------------ sources on disk

TEST(WriteFaults, SourceThatGrowsOrShrinksWhileReadFailsOnlyItself) {
  // The same check with the file growing to 3 MB and shrinking to 600000 bytes.
  for (const bool grow : {true, false}) {
    peer::TTempDir tmp;
    fs::create_directories(tmp / "in");
    const std::string changing = tmp / "in/changing.bin";
    peer::WriteFile(changing, Pattern(2 * 1024 * 1024, 'g'));
    peer::WriteFile(tmp / "in/other.txt", "other");
    TZipArchiver z(nullptr);
    z.SetFileName(tmp / "out.zip");
    z.OpenArchive(0xFF00);
    z.SetBaseDir(tmp / "in");
    z.OnFileProgress = [&](TZABaseArchiver*, const std::string& name, double progress,
                           TZAProcessOperation, TZAProgressPhase phase, bool&) {
      // This can fire more than once while progress is below 30; each write sets the same final
      // size, so repeats change nothing.
      if (name == changing && phase == ppProcess && progress > 0 && progress < 30) {
        if (grow)
          peer::WriteFile(changing, Pattern(3 * 1024 * 1024, 'g'));
        else
          fs::resize_file(changing, 600000);
      }
    };
    std::vector<TFailure> failures;
    z.OnProcessFileFailure = [&](TZABaseArchiver*, const std::string& name, TZAProcessOperation,
                                 int native, int, const std::string& message, TZAAction& action) {
      failures.push_back({name, native, message});
      action = fxaIgnore;
    };
    EXPECT_NO_THROW(z.AddFiles("*.*", 10431, ""));
    z.CloseArchive();
    // One report however many times the file changed.
    ASSERT_EQ(failures.size(), 1u) << (grow ? "grow" : "shrink");
    EXPECT_EQ(failures[0].FileName, changing);
    EXPECT_EQ(failures[0].Native, 34);
    // The message says what happened, to which file; not the sizes alone.
    EXPECT_NE(failures[0].Message.find("File \"" + changing + "\" changed while it was read"), std::string::npos)
        << failures[0].Message;
    if (!grow) {
      // Only a shrink is checked for the new size, the 600000 that resize_file set.
      EXPECT_NE(failures[0].Message.find("holds 600000 now"), std::string::npos) << failures[0].Message;
    }
    std::string testzip;
    const auto entries = PythonRead(tmp / "out.zip", testzip);
    EXPECT_EQ(testzip, "None");
    // The changing file left no entry; only other.txt remains.
    EXPECT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries.at("other.txt").Content, "other");
  }
}

TEST(WriteFaults, UnopenableSourceAbortsWithItsCodeAndKeepsTheOldArchive) {
  peer::TTempDir tmp;
  fs::create_directories(tmp / "in");
  peer::WriteFile(tmp / "in/a.txt", "a");
  const std::string path = tmp / "old.zip";
  {
    TZipArchiver z(nullptr);
    z.SetFileName(path);
    z.OpenArchive(0xFF00);
    z.AddFromString("kept.txt", "kept");
    z.CloseArchive();
  }
  const std::string before = peer::ReadFile(path);
  TScriptedDialogProvider dialogs;  // answers Abort
  TZipArchiver z(nullptr);
  z.SetFileName(path);
  // No mode: an existing archive opened for update.
  z.OpenArchive();
  z.SetBaseDir(tmp / "in");
  z.BeginUpdate();
  z.AddFiles("*.*", 10431, "");
  // AddFiles only queued the file; it is opened at EndUpdate, so removing it now makes the commit
  // fail.
  fs::remove(tmp / "in/a.txt");  // gone before the commit opens it
  try {
    z.EndUpdate();
    ADD_FAILURE() << "no exception";
  } catch (const EZAException& e) {
    EXPECT_EQ(e.NativeError(), 33);
    EXPECT_NE(std::string(e.what()).find("Cannot open file"), std::string::npos);
  }
  ASSERT_EQ(dialogs.Texts.size(), 1u);
  EXPECT_NE(dialogs.Texts[0].find("File processing error, possibly disk is full"), std::string::npos);
  // The dialog offers Abort, Retry and Ignore; the scripted Abort turns the failure into the
  // exception above.
  EXPECT_EQ(dialogs.ButtonSets[0], static_cast<TZAMsgDlgButtons>(mbAbort | mbRetry | mbIgnore));
  z.CloseArchive();
  EXPECT_TRUE(peer::ReadFile(path) == before);
}

// ------------------------------------------------------------------ full disks, flushes

// An archive stream holding an archive of two items, opened for an update.
class WriteFaultsOnStream : public ::testing::Test {
 protected:
  // Both items commit at once, outside an update; Before snapshots the bytes every test in the
  // fixture compares against.
  void SetUp() override {
    z.OpenArchive(&Archive, true);
    AddBytes(z, "one.txt", Pattern(5000, '1'));
    AddBytes(z, "two.txt", Pattern(5000, '2'));
    Before = Archive.Bytes();
  }
  TFailingStream Archive;
  TZipArchiver z{nullptr};
  std::string Before;
};

TEST_F(WriteFaultsOnStream, FullDiskWithoutHandlersRaises65AndKeepsTheBytes) {
  Archive.LimitGrowthTo(1000);
  const std::string big = Pattern(300000, 'f');
  try {
    z.AddFromBuffer("big.bin", big.data(), static_cast<int64_t>(big.size()));
    ADD_FAILURE() << "no exception";
  } catch (const EZAException& e) {
    EXPECT_EQ(e.NativeError(), 65);
    EXPECT_NE(std::string(e.what()).find("Disk is full"), std::string::npos);
  }
  // The failed add rolled the stream back to its bytes from before the call.
  EXPECT_TRUE(Archive.Bytes() == Before);
  EXPECT_EQ(z.FileCount(), 2);
  // Healed, so that CloseArchive can write; the bytes still match, so the close added nothing of
  // the failed item.
  Archive.Heal();
  z.CloseArchive();
  EXPECT_TRUE(Archive.Bytes() == Before);
}

TEST_F(WriteFaultsOnStream, CommitFailingInItsLastStepRestoresDirectoryAndBytes) {
  // The flush fails only after the data and directory have been written, so the rollback has to
  // undo written bytes.
  Archive.FailFlush(true);
  EXPECT_THROW(z.AddFromString("three.txt", "3"), EZAException);
  EXPECT_TRUE(Archive.Bytes() == Before);
  EXPECT_EQ(z.FileCount(), 2);
  Archive.Heal();
  z.CloseArchive();  // must not write the failed item's entry
  EXPECT_TRUE(Archive.Bytes() == Before);
}

TEST_F(WriteFaultsOnStream, CancelUpdateLeavesNoEntryForCloseToWrite) {
  z.BeginUpdate();
  z.AddFromString("three.txt", "3");
  z.CancelUpdate();
  EXPECT_EQ(z.FileCount(), 2);
  z.CloseArchive();
  EXPECT_TRUE(Archive.Bytes() == Before);
}

// Closing commits the pending update; when that fails, the archive is still closed and the stream
// restored before the exception leaves.
TEST_F(WriteFaultsOnStream, PublicCloseReportsAFailedCommitAfterCleaningUp) {
  z.BeginUpdate();
  z.AddFromString("three.txt", "3");
  Archive.FailFlush(true);
  EXPECT_THROW(z.CloseArchive(), EZAException);
  EXPECT_FALSE(z.Active());
  EXPECT_TRUE(Archive.Bytes() == Before);
  Archive.Heal();
  // The destructor swallows the same failure.
  {
    TFailingStream other;
    // Held by unique_ptr so that the destructor runs inside reset(), where EXPECT_NO_THROW can
    // watch it.
    auto scoped = std::make_unique<TZipArchiver>(nullptr);
    scoped->OpenArchive(&other, true);
    scoped->BeginUpdate();
    scoped->AddFromString("x", "y");
    other.FailFlush(true);
    EXPECT_NO_THROW(scoped.reset());
  }
}

TEST_F(WriteFaultsOnStream, CommentRunsAsAnUpdateAndTooLongOnesAreRefused) {
  struct TCase {
    const char* What;
    std::string Comment;
    std::function<void()> Arm;
  };
  const std::vector<TCase> cases = {
      {"disk full while the directory is written", "new comment", [&] { Archive.LimitGrowthTo(5); }},
      {"comment longer than its 16-bit field", std::string(70000, 'c'), [] {}},
  };
  for (const TCase& c : cases) {
    // Arm runs before each call and Heal after it, so the second case starts on a working stream.
    c.Arm();
    EXPECT_ANY_THROW(z.SetComment(c.Comment)) << c.What;
    Archive.Heal();
    EXPECT_TRUE(Archive.Bytes() == Before) << c.What;
    // A refused comment is not kept in memory either.
    EXPECT_EQ(z.Comment(), "") << c.What;
  }
}

TEST(WriteFaults, MovedSourcesGoOnlyAfterTheDirectoryIsFlushed) {
  peer::TTempDir tmp;
  fs::create_directories(tmp / "in/sub");
  peer::WriteFile(tmp / "in/a.txt", "a");
  peer::WriteFile(tmp / "in/sub/b.txt", "b");
  ::chmod((tmp / "in/sub/b.txt").c_str(), 0444);  // read-only sources go too
  TFailingStream archive;
  TZipArchiver z(nullptr);
  z.OpenArchive(&archive, true);
  z.SetBaseDir(tmp / "in");
  // The snapshot of the archive as opened with Create, before any item.
  const std::string empty = archive.Bytes();

  archive.FailFlush(true);
  // The flush fails, so the move must not have removed any source.
  EXPECT_THROW(z.MoveFiles("*.*", 10431, ""), EZAException);
  EXPECT_TRUE(fs::exists(tmp / "in/a.txt"));
  EXPECT_TRUE(fs::exists(tmp / "in/sub/b.txt"));
  EXPECT_TRUE(archive.Bytes() == empty);

  archive.Heal();
  // With the stream healed, the same move succeeds and removes the sources, the emptied sub folder
  // included.
  z.MoveFiles("*.*", 10431, "");
  EXPECT_FALSE(fs::exists(tmp / "in/a.txt"));
  EXPECT_FALSE(fs::exists(tmp / "in/sub"));
  z.CloseArchive();
  std::string testzip;
  const auto entries = PythonReadBytes(archive.Bytes(), testzip);
  EXPECT_EQ(testzip, "None");
  EXPECT_EQ(entries.at("a.txt").Content, "a");
  EXPECT_EQ(entries.at("sub/b.txt").Content, "b");
  // The folder has an entry of its own besides its file.
  EXPECT_EQ(entries.count("sub/"), 1u);
}

// ------------------------------------------------------------------ other tools' archives

TEST(WriteFaults, KeptItemsOfAnotherToolAreCopiedWithTheirOwnLengthsAndDescriptors) {
  if (!peer::Available("zip")) GTEST_SKIP() << "zip not installed";
  peer::TTempDir tmp;
  peer::WriteFile(tmp / "a.txt", "alpha\n");
  peer::WriteFile(tmp / "b.txt", Pattern(20000, 'b'));
  peer::WriteFile(tmp / "c.txt", "gamma\n");
  // Written to a pipe, zip streams: flag bit 3 with data descriptors, and local
  // extra fields longer than the central ones.
  ASSERT_EQ(peer::Run({"sh", "-c", "zip -q - a.txt b.txt c.txt | cat > in.zip"}, tmp.Path()).ExitCode, 0);
  const std::string path = tmp / "in.zip";

  TZipArchiver z(nullptr);
  z.SetFileName(path);
  z.OpenArchive();
  // Replacing the first item means every later item is copied from this archive.
  z.AddFromString("a.txt", "replaced\n");  // the first item: every later one is copied
  z.CloseArchive();

  std::string testzip;
  const auto entries = PythonRead(path, testzip);
  EXPECT_EQ(testzip, "None");
  EXPECT_EQ(entries.at("a.txt").Content, "replaced\n");
  EXPECT_EQ(entries.at("b.txt").Content, Pattern(20000, 'b'));
  EXPECT_EQ(entries.at("c.txt").Content, "gamma\n");
  // Each tool runs only if it is installed.
  for (const std::vector<std::string>& argv :
       {std::vector<std::string>{"unzip", "-tq", path}, {"7zz", "t", path}}) {
    if (!peer::Available(argv[0])) continue;
    const peer::TRunResult r = peer::Run(argv);
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
  }
}

TEST(WriteFaults, KeptItemWithABrokenLocalSignatureIsRefusedAndNothingChanges) {
  peer::TTempDir tmp;
  const std::string path = tmp / "a.zip";
  {
    TZipArchiver z(nullptr);
    z.SetFileName(path);
    z.OpenArchive(0xFF00);
    z.BeginUpdate();
    z.AddFromString("first.txt", "1");
    z.AddFromString("second.txt", "2");
    z.EndUpdate();
    z.CloseArchive();
  }
  std::string bytes = peer::ReadFile(path);
  // Searching from 4 skips the first local header at offset 0 and finds the second item's.
  const size_t second = bytes.find("PK\x03\x04", 4);
  ASSERT_NE(second, std::string::npos);
  // Changes the third signature byte, so the second local header no longer starts with a valid
  // signature.
  bytes[second + 2] = 'X';
  peer::WriteFile(path, bytes);
  TZipArchiver z(nullptr);
  z.SetFileName(path);
  z.OpenArchive();
  // Replacing first.txt means copying second.txt, whose local header now fails its check, so the
  // add throws.
  EXPECT_THROW(z.AddFromString("first.txt", "new"), EZAException);
  z.CloseArchive();
  // The file still holds exactly the damaged bytes written above.
  EXPECT_TRUE(peer::ReadFile(path) == bytes);
}

TEST(WriteFaults, AppendingToAnArchiveWithDataInFrontKeepsEveryItem) {
  peer::TTempDir tmp;
  const std::string plain = tmp / "plain.zip";
  {
    TZipArchiver z(nullptr);
    z.SetFileName(plain);
    z.OpenArchive(0xFF00);
    AddBytes(z, "old.txt", Pattern(3000, 'o'));
    z.CloseArchive();
  }
  const std::string path = tmp / "prefixed.zip";
  // 4096 bytes placed before the archive shift every real offset by that much from what the
  // archive records.
  peer::WriteFile(path, std::string(4096, 'S') + peer::ReadFile(plain));
  TZipArchiver z(nullptr);
  z.SetFileName(path);
  z.OpenArchive();
  z.AddFromString("new.txt", "new");
  z.CloseArchive();
  std::string testzip;
  const auto entries = PythonRead(path, testzip);
  EXPECT_EQ(testzip, "None");
  EXPECT_TRUE(entries.at("old.txt").Content == Pattern(3000, 'o'));
  EXPECT_EQ(entries.at("new.txt").Content, "new");
  if (peer::Available("7zz")) {
    EXPECT_EQ(peer::Run({"7zz", "t", path}).ExitCode, 0);
  }
}

// ------------------------------------------------------------------ overwrite by date

TEST(WriteFaults, DosTimesCompareAsUnsignedNumbers) {
  // 2050 sets the top bit of the packed date: a signed comparison calls it older
  // than any 20th-century date.
  struct TRow {
    int ExistingYear;
    int NewYear;
    TZAOverwriteMode Mode;
    bool Replaced;
  };
  // Existing year, new year, mode, expected outcome. Example: omIfNewer with 2050 existing and
  // 2020 new: compared unsigned, 2050's packed date is larger, so the new item is older and is not
  // taken. Equal dates are not replaced under omIfNewer.
  const std::vector<TRow> rows = {
      {2050, 2020, omIfNewer, false}, {2050, 2060, omIfNewer, true},
      {2020, 2050, omIfNewer, true},  {2050, 2020, omIfOlder, true},
      {2020, 2050, omIfOlder, false}, {2020, 2020, omIfNewer, false},
  };
  for (const TRow& row : rows) {
    TFailingStream archive;
    TZipArchiver z(nullptr);
    z.OpenArchive(&archive, true);
    z.AddFromString("f.txt", "old", 0x20, LocalTime(row.ExistingYear, 6, 1));
    // Set after the first add, so it only decides whether the second add replaces the first.
    z.Options().SetOverwriteMode(row.Mode);
    z.AddFromString("f.txt", "new", 0x20, LocalTime(row.NewYear, 6, 1));
    z.CloseArchive();
    std::string testzip;
    const auto entries = PythonReadBytes(archive.Bytes(), testzip);
    EXPECT_EQ(entries.at("f.txt").Content, row.Replaced ? "new" : "old")
        << row.ExistingYear << " -> " << row.NewYear;
  }
}

}  // namespace
