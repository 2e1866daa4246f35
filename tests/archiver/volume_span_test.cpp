// Spanned archives: one volume per removable disk, asked for through the events or,
// without handlers, through the dialog provider.  No test machine has removable
// disks: a "disk" is a folder here, the file-system seam answers the free space,
// and a scripted provider answers the prompts.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "archiver/ZAFileSystem.h"
#include "archiver/ZipArchiver.h"
#include "peer_tools.h"
#include "scripted_dialog_provider.h"

namespace {

namespace fs = std::filesystem;

// The disk, with the free space a test decides.
class TScriptedSpace : public TZADiskFileSystem {
 public:
  std::function<int64_t(const std::string&)> Free = [](const std::string&) { return int64_t{100} << 20; };
  int64_t FreeSpace(const std::string& Path) override { return Free(Path); }
};

const std::string kData = peer::Noise(150000, 21);  // three 64 KB volumes

void PrepareSpan(TZipArchiver& z, TScriptedSpace& space, const std::string& Archive) {
  z.SetFileSystem(&space);
  z.SetFileName(Archive);
  z.SetSpanningMode(TZASpanningMode::smSpanning);
  z.SpanningOptions().SetVolumeSize(vsCustom);
  z.SpanningOptions().SetCustomVolumeSize(65536);
}

void WriteData(TZipArchiver& z) {
  z.BeginUpdate();
  z.AddFromBuffer("data.bin", kData.data(), static_cast<int64_t>(kData.size()));
  z.EndUpdate();
}

int NativeOf(const std::function<void()>& Call) {
  try {
    Call();
  } catch (const EZAException& e) {
    return e.NativeError();
  }
  return -1;
}

// Handlers put each volume on its own "disk" (folder) under the same name; reading
// asks for them again by number, and the set extracts whole.
TEST(VolumeSpan, HandlersPlaceEachVolumeOnItsDiskAndFindItAgain) {
  peer::TTempDir tmp;
  auto disk = [&](int n) { return tmp / ("disk" + std::to_string(n)); };
  for (int n = 1; n <= 3; ++n) fs::create_directories(disk(n));
  TScriptedSpace space;
  std::vector<int> blank;
  {
    TZipArchiver z(nullptr);
    PrepareSpan(z, space, disk(1) + "/set.zip");
    z.OnRequestBlankVolume = [&](TZABaseArchiver*, int Number, std::string& Name, bool&) {
      blank.push_back(Number);
      EXPECT_EQ(fs::path(Name).filename(), "set.zip");
      Name = disk(Number) + "/set.zip";
    };
    z.OpenArchive(0xFF00);
    WriteData(z);
    z.CloseArchive();
  }
  EXPECT_EQ(blank, (std::vector<int>{1, 2, 3}));
  for (int n = 1; n <= 3; ++n) EXPECT_TRUE(fs::exists(disk(n) + "/set.zip")) << n;

  TZipArchiver z(nullptr);
  z.SetFileName(disk(3) + "/set.zip");
  std::vector<std::string> asked;
  z.OnRequestFirstVolume = [&](TZABaseArchiver*, std::string& Name, bool&) {
    asked.push_back("first");
    Name = disk(1) + "/set.zip";
  };
  z.OnRequestMiddleVolume = [&](TZABaseArchiver*, int Number, std::string& Name, bool&) {
    asked.push_back("disk " + std::to_string(Number));
    Name = disk(Number) + "/set.zip";
  };
  z.OnRequestLastVolume = [&](TZABaseArchiver*, std::string& Name, bool&) {
    asked.push_back("last");
    Name = disk(3) + "/set.zip";
  };
  z.OpenArchive();
  EXPECT_EQ(z.SpanningMode(), TZASpanningMode::smSpanning);
  std::string back(kData.size(), '\0');
  z.ExtractToBuffer("data.bin", back.data(), static_cast<int64_t>(back.size()), 0);
  EXPECT_EQ(back, kData);
  // The open finds the last disk by the name given; the data begin on the first.
  EXPECT_EQ(asked, (std::vector<std::string>{"first", "disk 2", "last"}));
}

// Without handlers the dialog provider asks for each blank disk (numbers from 1);
// a disk with too little room brings the disk-full question, whose OK asks for
// another disk and whose Cancel ends the write with native 45.
TEST(VolumeSpan, DefaultPromptsAskForDisksAndADiskTooFull) {
  struct TCase {
    const char* What;
    std::vector<TZAModalResult> Answers;
    int Native;
    std::vector<std::string> Texts;
  };
  const std::string full =
      "Disk is full. Required free space: 65536 bytes, but available only: 1000 bytes. Clean the disk or find "
      "another blank disk";
  const std::vector<TCase> cases = {
      {"a full disk replaced", {TZAModalResult::mrOk, TZAModalResult::mrOk, TZAModalResult::mrOk}, -1,
       {"Please insert a blank disk #1", "Please insert a blank disk #2", full, "Please insert a blank disk #2",
        "Please insert a blank disk #3"}},
      {"the disk-full question cancelled", {TZAModalResult::mrOk, TZAModalResult::mrOk, TZAModalResult::mrCancel},
       NativeVolumeOpenFailed, {"Please insert a blank disk #1", "Please insert a blank disk #2", full}},
      {"a blank disk refused", {TZAModalResult::mrOk, TZAModalResult::mrCancel}, NativeVolumeOpenFailed,
       {"Please insert a blank disk #1", "Please insert a blank disk #2"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    peer::TTempDir tmp;
    TScriptedDialogProvider dialogs;
    dialogs.Answers.assign(c.Answers.begin(), c.Answers.end());
    dialogs.FallbackAnswer = TZAModalResult::mrOk;
    TScriptedSpace space;
    int asks = 0;
    // The second disk offered has only 1,000 bytes free.
    space.Free = [&](const std::string& Path) -> int64_t {
      // Asked twice: to take the disk, and for the dialog's text.
      if (Path.find("set_002") != std::string::npos && asks++ < 2) return 1000;
      return int64_t{100} << 20;
    };
    TZipArchiver z(nullptr);
    PrepareSpan(z, space, tmp / "set.zip");
    // Both forms of naming are the system's; the numbered one keeps the disks apart here.
    z.SpanningOptions().SetAdvancedNaming(true);
    z.OpenArchive(0xFF00);
    EXPECT_EQ(NativeOf([&] { WriteData(z); }), c.Native);
    z.CloseArchive();
    EXPECT_EQ(dialogs.Texts, c.Texts);
    EXPECT_EQ(fs::exists(tmp / "set.zip"), c.Native == -1);
  }
}

// A request for a blank disk answered without changing the disk offers the disk
// that holds the volume just written: it is asked for again, never written over.
// A handler or a person who never changes it ends the write with native 45 and
// nothing left that looks like an archive; one who changes it on the next asking
// gets a set that reads back whole.
TEST(VolumeSpan, ADiskHoldingAVolumeOfTheSetIsAskedForAgain) {
  for (const bool changesOnSecondAsk : {false, true}) {
    SCOPED_TRACE(changesOnSecondAsk ? "the disk changed on the second asking" : "the disk never changed");
    peer::TTempDir tmp;
    auto disk = [&](int n) { return tmp / ("disk" + std::to_string(n)); };
    for (int n = 1; n <= 3; ++n) fs::create_directories(disk(n));
    TScriptedSpace space;
    std::vector<int> blank;
    TZipArchiver z(nullptr);
    PrepareSpan(z, space, disk(1) + "/set.zip");
    z.OnRequestBlankVolume = [&](TZABaseArchiver*, int Number, std::string& Name, bool&) {
      const bool again = !blank.empty() && blank.back() == Number;
      blank.push_back(Number);
      Name = disk(changesOnSecondAsk && again ? Number : 1) + "/set.zip";
    };
    z.OpenArchive(0xFF00);
    const int native = NativeOf([&] { WriteData(z); });
    z.CloseArchive();
    if (!changesOnSecondAsk) {
      EXPECT_EQ(native, NativeVolumeOpenFailed);
      EXPECT_EQ(std::count(blank.begin(), blank.end(), 2), 20);
      for (int n = 1; n <= 3; ++n) EXPECT_TRUE(fs::is_empty(disk(n))) << n;
      continue;
    }
    EXPECT_EQ(native, -1);
    EXPECT_EQ(blank, (std::vector<int>{1, 2, 2, 3, 3}));
    TZipArchiver r(nullptr);
    r.SetFileName(disk(3) + "/set.zip");
    r.OnRequestFirstVolume = [&](TZABaseArchiver*, std::string& Name, bool&) { Name = disk(1) + "/set.zip"; };
    r.OnRequestMiddleVolume = [&](TZABaseArchiver*, int Number, std::string& Name, bool&) {
      Name = disk(Number) + "/set.zip";
    };
    r.OnRequestLastVolume = [&](TZABaseArchiver*, std::string& Name, bool&) { Name = disk(3) + "/set.zip"; };
    r.OpenArchive();
    std::string back(kData.size(), '\0');
    r.ExtractToBuffer("data.bin", back.data(), static_cast<int64_t>(back.size()), 0);
    EXPECT_EQ(back, kData);
  }
}

// The default prompt answered OK every time on one disk: the same, through the
// dialog provider.
TEST(VolumeSpan, DefaultPromptAnsweredOkOnOneDiskNeverWritesOverAVolume) {
  peer::TTempDir tmp;
  TScriptedDialogProvider dialogs;
  dialogs.FallbackAnswer = TZAModalResult::mrOk;
  TScriptedSpace space;
  TZipArchiver z(nullptr);
  PrepareSpan(z, space, tmp / "set.zip");
  z.OpenArchive(0xFF00);
  EXPECT_EQ(NativeOf([&] { WriteData(z); }), NativeVolumeOpenFailed);
  z.CloseArchive();
  EXPECT_EQ(std::count(dialogs.Texts.begin(), dialogs.Texts.end(), "Please insert a blank disk #2"), 20);
  EXPECT_TRUE(fs::is_empty(tmp.Path()));
}

// A set cancelled at its third disk leaves nothing on the disks it was written to.
TEST(VolumeSpan, CancelledSetLeavesNothingOnItsDisks) {
  peer::TTempDir tmp;
  auto disk = [&](int n) { return tmp / ("disk" + std::to_string(n)); };
  for (int n = 1; n <= 3; ++n) fs::create_directories(disk(n));
  TScriptedSpace space;
  TZipArchiver z(nullptr);
  PrepareSpan(z, space, disk(1) + "/set.zip");
  z.OnRequestBlankVolume = [&](TZABaseArchiver*, int Number, std::string& Name, bool& Cancel) {
    Name = disk(Number) + "/set.zip";
    Cancel = Number == 3;
  };
  z.OpenArchive(0xFF00);
  EXPECT_EQ(NativeOf([&] { WriteData(z); }), NativeVolumeOpenFailed);
  z.CloseArchive();
  for (int n = 1; n <= 3; ++n) EXPECT_TRUE(fs::is_empty(disk(n))) << n;
}

// A split set on a disk too full for the next volume stops with native 65 and asks
// no one.
TEST(VolumeSpan, SplittingStopsOnAFullDiskWithoutAsking) {
  {
    peer::TTempDir tmp;
    TScriptedDialogProvider dialogs;
    TScriptedSpace space;
    space.Free = [](const std::string& Path) -> int64_t {
      return Path.find(".z02") != std::string::npos ? 60000 : int64_t{100} << 20;
    };
    TZipArchiver z(nullptr);
    PrepareSpan(z, space, tmp / "set.zip");
    z.SetSpanningMode(TZASpanningMode::smSplitting);
    z.OpenArchive(0xFF00);
    EXPECT_EQ(NativeOf([&] { WriteData(z); }), NativeDiskFull);
    z.CloseArchive();
    EXPECT_TRUE(dialogs.Texts.empty());
    EXPECT_TRUE(fs::is_empty(tmp.Path()));
  }
}

// The default disk requests of a spanned archive, as the volume layer calls them
// when a disk is missing: each asks the provider; Cancel, or no provider, cancels.
class TRequestProbe : public TZipArchiver {
 public:
  TRequestProbe() : TZipArchiver(nullptr) {}
  using TZABaseArchiver::DoRequestFirstVolume;
  using TZABaseArchiver::DoRequestLastVolume;
  using TZABaseArchiver::DoRequestMiddleVolume;
};

TEST(VolumeSpan, UnansweredDiskRequestsCancel) {
  peer::TTempDir tmp;
  struct TCase {
    const char* What;
    bool Provider;
    std::vector<TZAModalResult> Answers;
    std::function<void(TRequestProbe&, std::string&, bool&)> Ask;
    std::vector<std::string> Texts;
  };
  const std::string missing = tmp / "set.zip";
  const std::vector<TCase> cases = {
      {"first disk, Cancel", true, {TZAModalResult::mrCancel},
       [](TRequestProbe& p, std::string& n, bool& c) { p.DoRequestFirstVolume(n, c); }, {"Please insert the first disk"}},
      {"disk 2, no provider", false, {}, [](TRequestProbe& p, std::string& n, bool& c) { p.DoRequestMiddleVolume(1, n, c); },
       {}},
      {"last disk: OK while the file is missing, then Cancel", true,
       {TZAModalResult::mrOk, TZAModalResult::mrOk, TZAModalResult::mrCancel},
       [](TRequestProbe& p, std::string& n, bool& c) { p.DoRequestLastVolume(n, c); },
       {"Please insert the last disk",
        "File '" + missing + "' not found on inserted disk. Please insert last disk with required file",
        "File '" + missing + "' not found on inserted disk. Please insert last disk with required file"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    std::unique_ptr<TScriptedDialogProvider> dialogs;
    if (c.Provider) {
      dialogs = std::make_unique<TScriptedDialogProvider>();
      dialogs->Answers.assign(c.Answers.begin(), c.Answers.end());
    }
    TRequestProbe probe;
    probe.SetFileName(missing);
    probe.SetSpanningMode(TZASpanningMode::smSpanning);
    std::string name = missing;
    bool cancel = false;
    c.Ask(probe, name, cancel);
    EXPECT_TRUE(cancel);
    if (dialogs) {
      EXPECT_EQ(dialogs->Texts, c.Texts);
    }
  }
}

}  // namespace
