// Merging one archive into another: which entries are taken, where their records
// go, and that a merge is an update - refused, failed, cancelled or killed, it
// leaves the archive as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "ReaderFixture.h"
#include "archiver/internal/item/ZAItemInfo.h"
#include "child_process.h"
#include "failing_file_system.h"
#include "merge_support.h"
#include "scripted_dialog_provider.h"

using namespace merge_test;
using reader_test::NativeErrorOf;

namespace {

// b.txt and sub/c.txt are in both archives, so the overwrite mode settles them. d.txt exists only
// in theirs. The noise makes b.txt large and barely compressible.
const TFiles OurFiles = {{"a.txt", "our a"}, {"b.txt", peer::Noise(70000, 1)}, {"sub/c.txt", "our c"}};
const TFiles TheirFiles = {{"b.txt", "their b"}, {"d.txt", peer::Noise(50000, 2)}, {"sub/c.txt", "their c"}};

class Merge : public ::testing::Test {
 protected:
  // Their items are written an hour later than ours, so omIfNewer takes theirs and omIfOlder keeps
  // ours.
  void SetUp() override {
    MakeArchive(Ours, OurFiles);
    MakeArchive(Theirs, TheirFiles, FixedTime + 3600);
    // The original bytes of ours. Every test compares the archive against them or restores them
    // before the next case.
    OursBefore = peer::ReadFile(Ours);
  }
  std::string Extract(TZipArchiver& Z, const std::string& Name) {
    TStringStream bytes;
    Z.ExtractToStream(Name, &bytes);
    return bytes.DataString();
  }
  // Runs Change on Ours opened (through Fs), and closes it.
  template <typename F>
  void WithOurs(F Change, TZAFileSystem* Fs = nullptr) {
    // A null file system lets the archiver use its default. The tests pass a TFailingFileSystem to
    // count or break its writes.
    TZipArchiver z(nullptr);
    z.SetFileSystem(Fs);
    z.SetFileName(Ours);
    z.OpenArchive();
    Change(z);
    z.CloseArchive();
  }

  peer::TTempDir Tmp;
  const std::string Ours = Tmp / "ours.zip";
  const std::string Theirs = Tmp / "theirs.zip";
  std::string OursBefore;
};

}  // namespace

TEST_F(Merge, NewNamesFollowInTheirOrderAndEveryRecordIsCopiedUnchanged) {
  MakeArchive(Theirs, {{"x/one.txt", peer::Noise(90000, 3)}, {"two.txt", ""}, {"three.txt", "3"}});
  const auto theirRecords = RawRecords(Theirs);
  const auto ourRecords = RawRecords(Ours);
  // None of the three names is in ours, so all three are appended and no overwrite mode comes into
  // play.
  WithOurs([&](TZipArchiver& z) { z.MergeWith(Theirs); });

  // Our entries keep their places and the new ones follow in the order they have in the other
  // archive.
  EXPECT_EQ(Names(Ours), (std::vector<std::string>{"a.txt", "b.txt", "sub/c.txt", "x/one.txt", "two.txt", "three.txt"}));
  auto expected = ourRecords;
  expected.insert(theirRecords.begin(), theirRecords.end());
  // Every record, ours and the copied ones, has the same digest as in its source, so the merge
  // rewrote no header, extra field or data.
  EXPECT_EQ(RawRecords(Ours), expected);
  EXPECT_EQ(PeerComplaints(Ours), "");
  // The old records stayed where they were: the merge appended.
  EXPECT_EQ(peer::ReadFile(Ours).substr(0, 1000), OursBefore.substr(0, 1000));
}

// Each case starts from the restored original, so one case's merge cannot affect the next.
TEST_F(Merge, ExistingNamesAreSettledByOverwriteModeAndReplacedRecordsLeaveNoDeadBytes) {
  struct TCase {
    TZAOverwriteMode Mode;
    const char* B;
    const char* C;
  };
  // Their items are an hour newer than ours.
  const TCase cases[] = {
      {omAlways, "their b", "their c"},
      {omIfNewer, "their b", "their c"},
      {omIfOlder, nullptr, "our c"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Mode));
    peer::WriteFile(Ours, OursBefore);
    WithOurs([&](TZipArchiver& z) {
      z.Options().SetOverwriteMode(c.Mode);
      z.MergeWith(Theirs);
      // a.txt, b.txt, sub/c.txt and d.txt: names held by both archives are counted once whichever
      // side wins.
      EXPECT_EQ(z.FileCount(), 4);
      // With omIfOlder, b.txt is left unchecked; only c and d are checked in that case.
      if (c.B) {
        EXPECT_EQ(Extract(z, "b.txt"), c.B);
      }
      EXPECT_EQ(Extract(z, "sub/c.txt"), c.C);
      EXPECT_EQ(Extract(z, "d.txt"), peer::Noise(50000, 2));
    });
    EXPECT_EQ(Names(Ours).size(), 4u);
    EXPECT_EQ(PeerComplaints(Ours), "");
  }
  // omAlways replaced b and c: the archive is as long as the same merge into an
  // archive that never held the old b and c - no old record stayed behind.
  peer::WriteFile(Ours, OursBefore);
  WithOurs([&](TZipArchiver& z) { z.MergeWith(Theirs); });
  // fresh holds only a.txt. Merging theirs into it gives the same entries as the omAlways merge
  // into ours. Equal lengths then show that the replaced b and c records were removed and not just
  // unlisted.
  const std::string fresh = Tmp / "fresh.zip";
  MakeArchive(fresh, {OurFiles[0]});
  TZipArchiver f(nullptr);
  f.SetFileName(fresh);
  f.OpenArchive();
  f.MergeWith(Theirs);
  f.CloseArchive();
  EXPECT_EQ(peer::ReadFile(Ours).size(), peer::ReadFile(fresh).size());
}

TEST_F(Merge, NeverOrNothingTakenLeavesTheArchiveByteIdentical) {
  MakeArchive(Theirs, {{"b.txt", "their b"}});
  WithOurs([&](TZipArchiver& z) {
    z.Options().SetOverwriteMode(omNever);
    z.MergeWith(Theirs);
  });
  // omNever keeps our b.txt, so nothing is taken and the file is not rewritten at all.
  EXPECT_EQ(peer::ReadFile(Ours), OursBefore);
  // An archive with no entries has nothing to merge, and ours again stays byte for byte as before.
  MakeArchive(Theirs, {});
  WithOurs([&](TZipArchiver& z) { z.MergeWith(Theirs); });
  EXPECT_EQ(peer::ReadFile(Ours), OursBefore);
}

TEST_F(Merge, DosTimesFrom2044OnCompareAsLaterDates) {
  // 2050 sets the top bit of the packed DOS time.
  MakeArchive(Theirs, {{"b.txt", "their b from 2050"}}, 2524608000);
  WithOurs([&](TZipArchiver& z) {
    z.Options().SetOverwriteMode(omIfNewer);
    z.MergeWith(Theirs);
    // The 2050 time is read as later than ours, so omIfNewer takes their b.txt.
    EXPECT_EQ(Extract(z, "b.txt"), "their b from 2050");
  });
  peer::WriteFile(Ours, OursBefore);
  WithOurs([&](TZipArchiver& z) {
    z.Options().SetOverwriteMode(omIfOlder);
    z.MergeWith(Theirs);
    // After restoring ours, omIfOlder keeps our b because theirs is newer.
    EXPECT_EQ(Extract(z, "b.txt"), OurFiles[1].second);
  });
}

TEST_F(Merge, PromptAnswersSettleEachNameAndToAllSettlesTheRest) {
  struct TCase {
    std::vector<TZAModalResult> Answers;
    const char* B;
    const char* C;
    size_t Asked;
  };
  // The first case answers No for b and Yes for c, so two questions are asked. Each ToAll answer
  // covers the remaining names, so only one question is asked.
  const TCase cases[] = {
      {{TZAModalResult::mrNo, TZAModalResult::mrYes}, nullptr, "their c", 2},
      {{TZAModalResult::mrNoToAll}, nullptr, "our c", 1},
      {{TZAModalResult::mrYesToAll}, "their b", "their c", 1},
  };
  for (const TCase& c : cases) {
    peer::WriteFile(Ours, OursBefore);
    TScriptedDialogProvider dialogs;
    // The answers are given in turn, one per question asked.
    dialogs.Answers.assign(c.Answers.begin(), c.Answers.end());
    WithOurs([&](TZipArchiver& z) {
      z.Options().SetOverwriteMode(omPrompt);
      z.MergeWith(Theirs);
      EXPECT_EQ(Extract(z, "b.txt"), c.B ? std::string(c.B) : OurFiles[1].second);
      EXPECT_EQ(Extract(z, "sub/c.txt"), c.C);
      EXPECT_EQ(Extract(z, "d.txt"), peer::Noise(50000, 2));
    });
    // Texts records one entry per question, so its size is the number of names that had to be
    // asked about.
    EXPECT_EQ(dialogs.Texts.size(), c.Asked);
  }
}

TEST_F(Merge, ANameTheOtherArchiveHoldsTwiceMakesOneEntry) {
  reader_test::TEntry first = reader_test::Item("twice.txt", "first");
  reader_test::TEntry second = reader_test::Item("twice.txt", "second");
  // twice.txt occurs first and last in theirs, with other.txt between the two records.
  peer::WriteFile(Theirs, reader_test::BuildZip({first, reader_test::Item("other.txt", "o"), second}));
  WithOurs([&](TZipArchiver& z) {
    z.MergeWith(Theirs);
    // Three of ours plus twice.txt and other.txt: the duplicate name counts once.
    EXPECT_EQ(z.FileCount(), 5);
    // The later record of the two wins.
    EXPECT_EQ(Extract(z, "twice.txt"), "second");
  });
  // twice.txt still takes the place of its first occurrence in theirs, ahead of other.txt.
  EXPECT_EQ(Names(Ours), (std::vector<std::string>{"a.txt", "b.txt", "sub/c.txt", "twice.txt", "other.txt"}));
  EXPECT_EQ(PeerComplaints(Ours), "");
}

TEST_F(Merge, AStubInFrontOfTheOtherArchiveStaysBehind) {
  const std::string stub(5000, 'S');
  // Offsets that count the stub, and offsets that do not (a stub put in front later).
  for (const bool counted : {true, false}) {
    SCOPED_TRACE(counted);
    peer::WriteFile(Ours, OursBefore);
    const std::string plain = reader_test::BuildZip({reader_test::Item("d.txt", "their d")});
    peer::WriteFile(Theirs, counted ? reader_test::BuildZip({reader_test::Item("d.txt", "their d")}, stub)
                                    : stub + plain);
    WithOurs([&](TZipArchiver& z) {
      z.MergeWith(Theirs);
      EXPECT_EQ(Extract(z, "d.txt"), "their d");
    });
    // No run of the stub's bytes ended up in ours: only the record of d.txt was copied.
    EXPECT_EQ(peer::ReadFile(Ours).find("SSSS"), std::string::npos);
    EXPECT_EQ(PeerComplaints(Ours), "");
  }
}

TEST_F(Merge, RefusalsChangeNothing) {
  // A link to ours itself, which must be refused like ours given directly.
  std::filesystem::create_symlink(Ours, Tmp / "link.zip");
  // An end record that says the directory lies on another disk: a split archive.
  std::string split = reader_test::BuildZip({reader_test::Item("s.txt", "s")});
  // With no archive comment, the end record is the last 22 bytes. Offsets 4 and 6 are its own disk
  // number and the disk of the central directory.
  split[split.size() - 22 + 4] = 1;
  split[split.size() - 22 + 6] = 1;
  peer::WriteFile(Tmp / "split.zip", split);

  TZipArchiver z(nullptr);
  // No archive is open yet, so the merge is refused before any source is read.
  EXPECT_EQ(NativeErrorOf([&] { z.MergeWith(Theirs); }), NativeNotActive);
  z.SetFileName(Ours);
  z.OpenArchive();
  // Merging an archive into itself, directly or through the link, is refused as a source that
  // cannot be opened.
  EXPECT_EQ(NativeErrorOf([&] { z.MergeWith(Ours); }), NativeCannotOpenSource);
  EXPECT_EQ(NativeErrorOf([&] { z.MergeWith(Tmp / "link.zip"); }), NativeCannotOpenSource);
  EXPECT_EQ(NativeErrorOf([&] { z.MergeWith(Tmp / "split.zip"); }), NativeModifySpanning);
  EXPECT_EQ(NativeErrorOf([&] { z.MergeWith(Tmp / "missing.zip"); }), NativeArchiveNotFound);
  z.BeginUpdate();
  // An update already in progress blocks the merge, and cancelling it leaves ours unchanged.
  EXPECT_EQ(NativeErrorOf([&] { z.MergeWith(Theirs); }), NativeInUpdate);
  z.CancelUpdate();
  z.CloseArchive();
  EXPECT_EQ(peer::ReadFile(Ours), OursBefore);

  z.OpenArchive(fmOpenRead | fmShareDenyNone);
  // Opened only for reading, the archive cannot be merged into.
  EXPECT_EQ(NativeErrorOf([&] { z.MergeWith(Theirs); }), NativeReadOnlyArchive);
  z.CloseArchive();
  EXPECT_EQ(peer::ReadFile(Ours), OursBefore);
}

TEST_F(Merge, ADamagedRecordOfTheOtherArchiveFailsTheMergeOrIsLeftOutWhenIgnored) {
  // bad.txt's local header gives another CRC-32 than its central entry.
  std::string theirs = reader_test::BuildZip({reader_test::Item("good.txt", "good"), reader_test::Item("bad.txt", "bad")});
  // The search starts at 4 to skip good.txt's header, which starts the archive, so it finds the
  // second local header, bad.txt's.
  const size_t badHeader = theirs.find("PK\x03\x04", 4);
  ASSERT_NE(badHeader, std::string::npos);
  // Offset 14 of a local header is its CRC-32. Flipping bits there makes it disagree with the
  // central entry.
  theirs[badHeader + 14] = static_cast<char>(theirs[badHeader + 14] ^ 0x55);
  peer::WriteFile(Theirs, theirs);
  TZipArchiver z(nullptr);
  z.SetFileName(Ours);
  z.OpenArchive();
  EXPECT_EQ(NativeErrorOf([&] { z.MergeWith(Theirs); }), NativeArchiveDamaged);
  // The failed merge leaves the three entries, and closing writes nothing, as the byte comparison
  // below shows.
  EXPECT_EQ(z.FileCount(), 3);
  z.CloseArchive();
  EXPECT_EQ(peer::ReadFile(Ours), OursBefore);

  z.OpenArchive();
  z.OnProcessFileFailure = [](TZABaseArchiver*, const std::string&, TZAProcessOperation operation, int,
                              int, const std::string&, TZAAction& action) {
    EXPECT_EQ(operation, poMerge);
    // Ignoring the failure leaves bad.txt out, and good.txt is still merged.
    action = fxaIgnore;
  };
  z.MergeWith(Theirs);
  // The three entries of ours plus good.txt.
  EXPECT_EQ(z.FileCount(), 4);
  EXPECT_EQ(Extract(z, "good.txt"), "good");
  z.CloseArchive();
  EXPECT_EQ(PeerComplaints(Ours), "");
}

// Records whose headers agree but whose data do not: a CRC-32 that the data do not
// match, a deflate stream smashed in its middle, a stored item with a wrong CRC-32;
// among many sound ones, so that the checks run ahead on workers too.
TEST_F(Merge, ARecordWhoseDataFailTheirCheckIsNeverCopied) {
  std::vector<reader_test::TEntry> entries;
  // Sixty entries of varying size and content, enough to spread the checks over several workers.
  for (int i = 0; i < 60; ++i)
    entries.push_back(reader_test::Item("n" + std::to_string(i) + ".txt", peer::Noise(3000 + 97 * i, i)));
  // n7 keeps its data, but its CRC-32 no longer matches.
  entries[7].crc = reader_test::Crc32(entries[7].data) ^ 1;
  std::string smashed = reader_test::RawDeflate(entries[30].data);
  // Sixteen bytes in the middle of n30's deflate stream are overwritten, so it fails to inflate or
  // its CRC-32 check fails.
  for (size_t k = smashed.size() / 2; k < smashed.size() / 2 + 16; ++k) smashed[k] = static_cast<char>(0xA5);
  entries[30].stored = smashed;
  // n45 is stored uncompressed, so only its CRC-32 can show the damage.
  entries[45].method = 0;
  entries[45].crc = reader_test::Crc32(entries[45].data) + 1;
  // A damaged record under a name this archive holds: the old entry stays.
  entries.push_back(reader_test::Item("b.txt", "their damaged b"));
  entries.back().crc = 0x12345678;
  peer::WriteFile(Theirs, reader_test::BuildZip(entries));
  const std::vector<std::string> damaged = {"n7.txt", "n30.txt", "n45.txt", "b.txt"};

  for (const int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    // Nobody asked: the first damaged record aborts the merge, which leaves nothing.
    peer::WriteFile(Ours, OursBefore);
    {
      TZipArchiver z(nullptr);
      z.SetThreadCount(threads);
      z.SetFileName(Ours);
      z.OpenArchive();
      // With no handler, the damaged data raise NativeBadItemData, even while other workers have
      // checked records further on.
      EXPECT_EQ(NativeErrorOf([&] { z.MergeWith(Theirs); }), NativeBadItemData);
      EXPECT_EQ(z.FileCount(), 3);
      z.CloseArchive();
    }
    EXPECT_TRUE(peer::ReadFile(Ours) == OursBefore);
    // No journal is left, so the aborted merge has nothing to roll back later.
    EXPECT_FALSE(std::filesystem::exists(Ours + "-journal"));

    // Ignored: each damaged record is reported once and left out, the rest taken.
    std::vector<std::string> reported;
    WithOurs([&](TZipArchiver& z) {
      z.SetThreadCount(threads);
      z.Options().SetOverwriteMode(omAlways);
      z.OnProcessFileFailure = [&](TZABaseArchiver*, const std::string& name, TZAProcessOperation operation,
                                   int native, int, const std::string&, TZAAction& action) {
        EXPECT_EQ(operation, poMerge);
        EXPECT_EQ(native, NativeBadItemData);
        // Only the base name is kept, in case the reported name carries a path.
        reported.push_back(name.substr(name.find_last_of("/\\") + 1));
        action = fxaIgnore;
      };
      z.MergeWith(Theirs);
      // 60 new names less the three damaged ones make 57. The damaged b.txt is not taken even
      // under omAlways.
      EXPECT_EQ(z.FileCount(), 3 + 57);
      EXPECT_EQ(Extract(z, "b.txt"), OurFiles[1].second);
      // The last entry is merged, so the failures stopped no record that follows them.
      EXPECT_EQ(Extract(z, "n59.txt"), entries[59].data);
    });
    std::sort(reported.begin(), reported.end());
    std::vector<std::string> expected = damaged;
    std::sort(expected.begin(), expected.end());
    // The lists are sorted, so the order of the reports does not matter with several threads, but
    // each damaged name must be reported exactly once.
    EXPECT_EQ(reported, expected);
    EXPECT_EQ(PeerComplaints(Ours), "");
  }
}

TEST_F(Merge, ACancelOrAnExceptionFromAHandlerLeavesTheArchiveByteIdentical) {
  struct TCase {
    const char* What;
    TZAProgressPhase Phase;
    bool Throw;
  };
  const TCase cases[] = {{"cancel at start", ppStart, false},
                         {"cancel while copying", ppProcess, false},
                         {"exception while copying", ppProcess, true}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TZipArchiver z(nullptr);
    z.SetFileName(Ours);
    z.OpenArchive();
    // ends counts finished items, so each handler acts only after at least one record has been
    // copied.
    int ends = 0;
    z.OnFileProgress = [&](TZABaseArchiver*, const std::string&, double, TZAProcessOperation operation,
                           TZAProgressPhase phase, bool& cancel) {
      EXPECT_EQ(operation, poMerge);
      if (phase == ppEnd) ++ends;
      // With ppStart, the cancel comes at the start of the second item, once the first has ended.
      if (phase != c.Phase || ends == 0) return;
      if (c.Throw) throw std::runtime_error("handler failed");
      cancel = true;
    };
    if (c.Throw)
      EXPECT_THROW(z.MergeWith(Theirs), std::runtime_error);
    else
      z.MergeWith(Theirs);
    // Even after a cancel or a throw, the archiver still lists just its three entries.
    EXPECT_EQ(z.FileCount(), 3);
    z.CloseArchive();
    EXPECT_EQ(peer::ReadFile(Ours), OursBefore);
    EXPECT_FALSE(std::filesystem::exists(Ours + "-journal"));
  }
}

TEST_F(Merge, AWriteThatFailsOrAKillAtAnyChangeLeavesTheArchiveByteIdentical) {
  // A first, unbroken merge only counts how many changes to ours it makes. The loop below then
  // breaks each of them in turn.
  TFailingFileSystem counter;
  counter.CountChangesOf(Ours);
  WithOurs([&](TZipArchiver& z) { z.MergeWith(Theirs); }, &counter);
  const int changes = counter.Changes();
  ASSERT_GT(changes, 2);
  for (int n = 1; n <= changes; ++n) {
    SCOPED_TRACE(n);
    peer::WriteFile(Ours, OursBefore);
    TFailingFileSystem failing;
    failing.CountChangesOf(Ours);
    failing.FailAtChange(n);
    // Failing at change n must throw, and the archive must come back unchanged.
    EXPECT_THROW(WithOurs([&](TZipArchiver& z) { z.MergeWith(Theirs); }, &failing), std::exception);
    EXPECT_EQ(peer::ReadFile(Ours), OursBefore);

    // Killed right after the change: the next open rolls the merge back.
    const int status = ExitStatusOfChild([&] {
      TFailingFileSystem killing;
      killing.CountChangesOf(Ours);
      // _exit ends the child at once, with no destructors or cleanup, so the file is left as an
      // abrupt death would leave it.
      killing.CallAtChange(n, [] { ::_exit(0); });
      WithOurs([&](TZipArchiver& z) { z.MergeWith(Theirs); }, &killing);
    });
    ASSERT_EQ(status, 0);
    // An open with no change is what performs the rollback.
    WithOurs([](TZipArchiver&) {});
    EXPECT_EQ(peer::ReadFile(Ours), OursBefore);
    EXPECT_FALSE(std::filesystem::exists(Ours + "-journal"));
  }
}

TEST(MergeOffsets, AnOffsetFrom4GiBOnIsKeptAsItsZip64Value) {
  struct TCase {
    int64_t Offset;
    bool In64Bits;
    uint32_t Field;
  };
  // 0xFFFFFFFF in the 32-bit field is the marker for a Zip64 value, so that offset itself must go
  // to 64 bits. 0xFFFFFFFE still fits. 0x140000000 is past 4 GiB.
  const TCase cases[] = {
      {0, false, 0},
      {0xFFFFFFFE, false, 0xFFFFFFFE},
      {0xFFFFFFFF, true, 0xFFFFFFFF},
      {0x140000000, true, 0xFFFFFFFF},
  };
  for (const TCase& c : cases) {
    TDirItem item;
    SetLocalHeaderOffset(item, c.Offset);
    EXPECT_EQ(item.CentralDir.relOffsetLH, c.Field);
    EXPECT_EQ(item.bHugeFile, c.In64Bits);
    EXPECT_EQ(EffectiveLocalHeaderOffset(item), c.Offset);
  }
  // An item that carries its offset in 64 bits keeps that form.
  TDirItem item;
  // The third argument asks for the 64-bit form, which is kept even for an offset of 100: the
  // field holds the marker and the effective offset stays 100.
  SetLocalHeaderOffset(item, 100, true);
  EXPECT_EQ(item.CentralDir.relOffsetLH, 0xFFFFFFFFu);
  EXPECT_EQ(EffectiveLocalHeaderOffset(item), 100);
}
