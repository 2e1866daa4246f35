// Multi-volume writing and reading that cannot go on: each ends with a clear
// error, never in an endless loop, and leaves no volume set that looks complete
// (the last volume takes the archive's name only when the directory is written).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "archiver/ZipArchiver.h"
#include "peer_tools.h"
#include "scripted_dialog_provider.h"
#include "volume_test_support.h"

namespace {

namespace fs = std::filesystem;
using voltest::FilesIn;

// The native code and message of what Call throws (-1 and "" when nothing).
struct TFailure {
  int Native = -1;
  std::string Message;
};

TFailure FailureOf(const std::function<void()>& Call) {
  try {
    Call();
  } catch (const EZAException& e) {
    return {e.NativeError(), e.what()};
  }
  return {};
}

void PrepareSplit(TZipArchiver& z, const std::string& Archive, int64_t VolumeSize) {
  z.SetFileName(Archive);
  z.SetSpanningMode(TZASpanningMode::smSplitting);
  z.SpanningOptions().SetVolumeSize(vsCustom);
  z.SpanningOptions().SetCustomVolumeSize(VolumeSize);
}

struct TWriteFault {
  const char* What;
  int Native;
  const char* InMessage;  // a part of the message that names the reason
  // Sets up the archiver (and the folder) before the archive is created.
  std::function<void(TZipArchiver&, const std::string& Dir)> Arrange;
  // What is written (inside CloseArchive's commit).
  std::function<void(TZipArchiver&)> Write;
};

void AddNoise(TZipArchiver& z) {
  const std::string noise = peer::Noise(300000, 3);
  z.AddFromBuffer("noise.bin", noise.data(), static_cast<int64_t>(noise.size()));
}

TEST(VolumeFaults, WritesThatCannotGoOnFailClearlyAndLeaveNoCompleteLookingSet) {
  const std::vector<TWriteFault> faults = {
      {"a local header (name and Unicode-name extra) larger than a whole volume", NativeWriteToStreamError,
       "must stay together",
       [](TZipArchiver& z, const std::string&) { z.SetUnicodeFilenames(true); },
       [](TZipArchiver& z) { z.AddFromString(std::string(30000, 'n'), "x"); }},
      {"a blank-volume request answered with no name", NativeVolumeOpenFailed, "no file name was given for volume 3",
       [](TZipArchiver& z, const std::string&) {
         z.OnRequestBlankVolume = [](TZABaseArchiver*, int Number, std::string& Name, bool&) {
           if (Number == 3) Name.clear();
         };
       },
       AddNoise},
      {"a blank-volume request cancelled", NativeVolumeOpenFailed, "Opening aborted",
       [](TZipArchiver& z, const std::string&) {
         z.OnRequestBlankVolume = [](TZABaseArchiver*, int Number, std::string&, bool& Cancel) { Cancel = Number == 2; };
       },
       AddNoise},
      {"a volume whose name is taken by a folder", NativeCannotCreateFile, "set.z03",
       [](TZipArchiver&, const std::string& Dir) { fs::create_directories(Dir + "/set.z03"); }, AddNoise},
      {"a volume in a folder that is missing", NativeCannotCreateFile, "gone/set.z02",
       [](TZipArchiver& z, const std::string& Dir) {
         z.OnRequestBlankVolume = [Dir](TZABaseArchiver*, int Number, std::string& Name, bool&) {
           if (Number == 2) Name = Dir + "/gone/set.z02";
         };
       },
       AddNoise},
  };
  for (const TWriteFault& f : faults) {
    SCOPED_TRACE(f.What);
    peer::TTempDir tmp;
    const std::string archive = tmp / "set.zip";
    // An archive of that name from before stays as it was.
    peer::WriteFile(archive, "the old archive");
    TZipArchiver z(nullptr);
    PrepareSplit(z, archive, 65536);
    f.Arrange(z, tmp.Path());
    const std::vector<std::string> before = FilesIn(tmp.Path());
    z.OpenArchive(0xFF00);
    const TFailure failure = FailureOf([&] {
      z.BeginUpdate();
      f.Write(z);
      z.EndUpdate();
    });
    z.CloseArchive();
    EXPECT_EQ(failure.Native, f.Native) << failure.Message;
    EXPECT_NE(failure.Message.find(f.InMessage), std::string::npos) << failure.Message;
    EXPECT_EQ(peer::ReadFile(archive), "the old archive");
    EXPECT_EQ(FilesIn(tmp.Path()), before);
  }
}

// The set "set.zip" of three 64 KB volumes and its source bytes.
std::string WriteThreeVolumes(const std::string& Archive) {
  const std::string data = peer::Noise(150000, 9);
  TZipArchiver z(nullptr);
  PrepareSplit(z, Archive, 65536);
  z.OpenArchive(0xFF00);
  z.AddFromBuffer("data.bin", data.data(), static_cast<int64_t>(data.size()));
  z.CloseArchive();
  return data;
}

TEST(VolumeFaults, AMissingVolumeEndsTheReadWithoutAskingForEver) {
  peer::TTempDir tmp;
  const std::string archive = tmp / "set.zip";
  WriteThreeVolumes(archive);
  fs::remove(tmp / "set.z01");

  // Split: the default finds the files itself and cancels at once.
  {
    TScriptedDialogProvider dialogs;
    TZipArchiver z(nullptr);
    z.SetFileName(archive);
    z.OpenArchive();
    EXPECT_EQ(z.SpanningMode(), TZASpanningMode::smSplitting);
    std::string text;
    EXPECT_EQ(FailureOf([&] { z.ExtractToString("data.bin", text); }).Native, NativeVolumeOpenFailed);
    EXPECT_TRUE(dialogs.Texts.empty());
  }
  // A handler that keeps naming a missing file is asked each time; a handler that
  // gives no name ends the request at once.
  {
    TZipArchiver z(nullptr);
    z.SetFileName(archive);
    z.OpenArchive();
    int asked = 0;
    z.OnRequestFirstVolume = [&](TZABaseArchiver*, std::string& Name, bool& Cancel) {
      ++asked;
      if (asked == 3) Cancel = true;
      Name = tmp / "elsewhere.z01";
    };
    std::string text;
    EXPECT_EQ(FailureOf([&] { z.ExtractToString("data.bin", text); }).Native, NativeVolumeOpenFailed);
    EXPECT_EQ(asked, 3);
    z.OnRequestFirstVolume = [](TZABaseArchiver*, std::string& Name, bool&) { Name.clear(); };
    const TFailure noName = FailureOf([&] { z.ExtractToString("data.bin", text); });
    EXPECT_EQ(noName.Native, NativeVolumeOpenFailed);
    EXPECT_NE(noName.Message.find("no file name was given"), std::string::npos) << noName.Message;
  }
}

}  // namespace

namespace {

// Every change to an existing split set is refused before anything is written: the
// volumes cannot be rewritten in place.
TEST(VolumeFaults, AnExistingSplitSetIsNeverUpdatedInPlace) {
  peer::TTempDir tmp;
  const std::string archive = tmp / "set.zip";
  WriteThreeVolumes(archive);
  std::map<std::string, std::string> before;
  for (const std::string& name : FilesIn(tmp.Path())) before[name] = peer::ReadFile(tmp / name);

  struct TChange {
    const char* What;
    std::function<void(TZipArchiver&)> Call;
  };
  const std::vector<TChange> changes = {
      {"comment", [](TZipArchiver& z) { z.SetComment("new"); }},
      {"add", [](TZipArchiver& z) { z.AddFromString("more.txt", "more"); }},
      {"delete", [](TZipArchiver& z) { z.DeleteFiles("*.*", AnyItemSearchAttr, ""); }},
      {"rename", [](TZipArchiver& z) { z.RenameFile("data.bin", "other.bin"); }},
      {"an update of the caller's", [](TZipArchiver& z) { z.BeginUpdate(); }},
  };
  for (const TChange& c : changes) {
    SCOPED_TRACE(c.What);
    TZipArchiver z(nullptr);
    z.SetFileName(archive);
    z.OpenArchive();
    ASSERT_EQ(z.SpanningMode(), TZASpanningMode::smSplitting);
    const TFailure failure = FailureOf([&] { c.Call(z); });
    EXPECT_EQ(failure.Native, NativeModifySpanning) << failure.Message;
    EXPECT_NE(failure.Message.find("not allowed for modification"), std::string::npos) << failure.Message;
    z.CloseArchive();
    for (const auto& [name, bytes] : before) EXPECT_EQ(peer::ReadFile(tmp / name), bytes) << name;
    EXPECT_EQ(FilesIn(tmp.Path()).size(), before.size());
  }
}

}  // namespace

namespace {

// A split set whose last volume lost its end record (cut short, or a directory disk
// past the last volume, which no valid end record has) holds only the set's last
// items: the open refuses it with 44 instead of listing those few as the archive,
// for our own sets (self-extracting ones too) and Info-ZIP's, in both namings.
TEST(VolumeFaults, ALastVolumeWithoutAValidEndRecordIsNoArchiveOfItsOwn) {
  struct TSet {
    std::string what;
    std::function<void(const std::string& Archive, const std::string& Root)> write;
  };
  const std::vector<TSet> sets = {
      {"ours", [](const std::string& a, const std::string& r) { voltest::WriteSplitSet(a, r, voltest::Split(65536)); }},
      {"ours, advanced naming",
       [](const std::string& a, const std::string& r) {
         voltest::TSplitOptions o = voltest::Split(65536);
         o.AdvancedNaming = true;
         voltest::WriteSplitSet(a, r, o);
       }},
      {"ours, self-extracting",
       [](const std::string& a, const std::string& r) {
         // set.exe (the stub and the first items), set.z02, ..., set.zip.
         TZipArchiver z(nullptr);
         z.SetFileName(a.substr(0, a.size() - 4) + ".exe");
         z.SetSFXStub(ZA_SFX_STUB);
         z.SetSpanningMode(TZASpanningMode::smSplitting);
         z.SpanningOptions().SetVolumeSize(vsCustom);
         z.SpanningOptions().SetCustomVolumeSize(65536);
         z.SpanningOptions().SetFirstVolumeSize(static_cast<int64_t>(std::filesystem::file_size(ZA_SFX_STUB)) + 65536);
         z.OpenArchive(fmCreate);
         z.SetBaseDir(r);
         z.Options().SetStorePath(spRelativePath);
         z.AddFiles("*.*", AnyItemSearchAttr, "");
         z.CloseArchive();
       }},
      {"Info-ZIP",
       [](const std::string& a, const std::string& r) {
         ASSERT_EQ(peer::Run({"zip", "-qr", "-s", "64k", a, "."}, r).ExitCode, 0);
       }},
  };
  const std::vector<std::pair<std::string, std::function<std::string(std::string)>>> damages = {
      {"cut in half", [](std::string last) { return last.substr(0, last.size() / 2); }},
      {"directory disk past the last volume",
       [](std::string last) {
         const size_t end = last.rfind(std::string("PK\5\6", 4));
         const uint16_t disk = static_cast<uint8_t>(last[end + 4]) | static_cast<uint8_t>(last[end + 5]) << 8;
         last[end + 6] = static_cast<char>(disk + 1);
         return last;
       }},
  };
  for (const TSet& set : sets) {
    if (set.what == "Info-ZIP" && !peer::Available("zip")) continue;
    for (const auto& [what, damage] : damages) {
      SCOPED_TRACE(set.what + ", " + what);
      peer::TTempDir tmp;
      voltest::MakeSmallFilesTree(tmp / "src");
      const std::string archive = tmp / "set.zip";
      set.write(archive, tmp / "src");
      ASSERT_GT(voltest::FilesIn(tmp.Path()).size(), 3u);
      peer::WriteFile(archive, damage(peer::ReadFile(archive)));
      TZipArchiver z(nullptr);
      z.SetFileName(archive);
      const TFailure failure = FailureOf([&] { z.OpenArchive(); });
      EXPECT_EQ(failure.Native, NativeRecoverDirFailed);
      EXPECT_NE(failure.Message.find("last volume of a split archive"), std::string::npos) << failure.Message;
      EXPECT_FALSE(z.Active());
    }
  }
}

}  // namespace
