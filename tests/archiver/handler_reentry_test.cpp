// Handlers may call their archiver again, but not to change the archive while an
// update of it is under way: a changing call made from a handler, while the update
// enters its changes or while its commit writes, is refused with native 26 before
// it touches anything, and the update ends as if the call had never been made.
// Calls that only read keep working where they worked.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <memory>
#include <utility>
#include <functional>
#include <string>
#include <vector>

#include "archiver/ZipArchiver.h"
#include "peer_tools.h"

namespace {

const time_t FixedTime = 1700000000;

void AddText(TZABaseArchiver& Z, const std::string& Name, const std::string& Text) {
  Z.AddFromBuffer(Name, Text.data(), static_cast<int64_t>(Text.size()), 0x20, FixedTime);
}

std::string Content(int Seed) { return peer::Noise(3000, static_cast<uint32_t>(Seed)); }

void MakeArchive(const std::string& Path) {
  TZipArchiver z(nullptr);
  z.SetFileName(Path);
  z.OpenArchive(fmCreate);
  z.BeginUpdate();
  for (int i = 0; i < 3; ++i) AddText(z, "f" + std::to_string(i) + ".txt", Content(i));
  z.EndUpdate();
  z.CloseArchive();
}

// The update every case runs: two new items in one update.
void AddTwoItems(TZipArchiver& Z) {
  Z.BeginUpdate();
  AddText(Z, "n1.txt", Content(11));
  AddText(Z, "n2.txt", Content(12));
  Z.EndUpdate();
}

// Where the handler runs: OnStoreFile while the update enters its items, or
// OnFileProgress while its commit writes them.
enum class TPhase { Entering, Committing };

// Handler sets Nested to run once, from the first event of Phase.
void CallOnce(TZipArchiver& Z, TPhase Phase, std::function<void()> Nested) {
  auto pending = std::make_shared<std::function<void()>>(std::move(Nested));
  auto runOnce = [pending] {
    if (!*pending) return;
    const std::function<void()> call = std::exchange(*pending, nullptr);
    call();
  };
  if (Phase == TPhase::Entering)
    Z.OnStoreFile = [runOnce](TZABaseArchiver*, std::string&, int&, std::string&, const std::string&) { runOnce(); };
  else
    Z.OnFileProgress = [runOnce](TZABaseArchiver*, const std::string&, double, TZAProcessOperation,
                                 TZAProgressPhase, bool&) { runOnce(); };
}

struct TNestedCall {
  const char* Name;
  std::function<void(TZipArchiver&)> Run;
};

std::vector<TNestedCall> ChangingCalls(const std::string& Other) {
  return {
      {"DeleteFiles", [](TZipArchiver& z) { z.DeleteFiles("f0.txt", 0x3F, ""); }},
      {"UpdateFiles", [](TZipArchiver& z) { z.UpdateFiles("f0.txt", 0x3F, ""); }},
      {"AddFromString", [](TZipArchiver& z) { z.AddFromString("x.txt", "x"); }},
      {"AddFromBuffer", [](TZipArchiver& z) { AddText(z, "x.txt", "x"); }},
      {"AddFiles", [](TZipArchiver& z) { z.AddFiles("*.*", 0x3F, ""); }},
      {"MoveFiles", [](TZipArchiver& z) { z.MoveFiles("*.*", 0x3F, ""); }},
      {"RenameFile", [](TZipArchiver& z) { z.RenameFile("f0.txt", "g0.txt"); }},
      {"ChangeFilesAttr", [](TZipArchiver& z) { z.ChangeFilesAttr("f0.txt", 0x01); }},
      {"ChangeFilesIntAttr", [](TZipArchiver& z) { z.ChangeFilesIntAttr("f0.txt", 1); }},
      {"ChangeFilesComment", [](TZipArchiver& z) { z.ChangeFilesComment("f0.txt", "c"); }},
      {"SetComment", [](TZipArchiver& z) { z.SetComment("c"); }},
      {"MergeWith", [Other](TZipArchiver& z) { z.MergeWith(Other); }},
      {"MakeSFX", [Other](TZipArchiver& z) { z.MakeSFX(Other + ".exe"); }},
      {"BeginUpdate", [](TZipArchiver& z) { z.BeginUpdate(); }},
      {"EndUpdate", [](TZipArchiver& z) { z.EndUpdate(); }},
      {"CancelUpdate", [](TZipArchiver& z) { z.CancelUpdate(); }},
      {"CloseArchive", [](TZipArchiver& z) { z.CloseArchive(); }},
      {"OpenArchive", [](TZipArchiver& z) { z.OpenArchive(); }},
      {"SetInMemory", [](TZipArchiver& z) { z.SetInMemory(true); }},
  };
}

TEST(HandlerReentry, AChangeFromAHandlerIsRefusedAndTheUpdateEndsAsIfItWereNeverMade) {
  peer::TTempDir tmp;
  const std::string archive = tmp / "a.zip";
  const std::string other = tmp / "other.zip";
  MakeArchive(other);
  // The bytes the update gives without any call from a handler.
  MakeArchive(archive);
  std::string expected;
  {
    TZipArchiver z(nullptr);
    z.SetFileName(archive);
    z.OpenArchive();
    AddTwoItems(z);
    z.CloseArchive();
    expected = peer::ReadFile(archive);
  }
  for (const TPhase phase : {TPhase::Entering, TPhase::Committing}) {
    for (const TNestedCall& call : ChangingCalls(other)) {
      SCOPED_TRACE(std::string(call.Name) + (phase == TPhase::Entering ? " while entering" : " while committing"));
      MakeArchive(archive);
      TZipArchiver z(nullptr);
      z.SetFileName(archive);
      z.SetBaseDir(tmp.Path());
      z.OpenArchive();
      int nativeError = -1;
      std::string message;
      CallOnce(z, phase, [&] {
        try {
          call.Run(z);
        } catch (const EZAException& e) {
          nativeError = e.NativeError();
          message = e.what();
        }
      });
      ASSERT_NO_THROW(AddTwoItems(z));
      EXPECT_EQ(nativeError, 26);
      EXPECT_NE(message.find(std::string(call.Name) + " was called from an event handler during an update"),
                std::string::npos)
          << message;
      ASSERT_TRUE(z.Active());
      EXPECT_EQ(z.FileCount(), 5);
      z.CloseArchive();
      EXPECT_EQ(peer::ReadFile(archive), expected);
      EXPECT_FALSE(std::filesystem::exists(other + ".exe"));
    }
  }
  if (peer::Available("unzip")) {
    const peer::TRunResult r = peer::Run({"unzip", "-tq", archive});
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
  }
}

TEST(HandlerReentry, ARefusalLeftToEscapeTheHandlerRollsTheUpdateBack) {
  peer::TTempDir tmp;
  const std::string archive = tmp / "a.zip";
  MakeArchive(archive);
  const std::string before = peer::ReadFile(archive);
  TZipArchiver z(nullptr);
  z.SetFileName(archive);
  z.OpenArchive();
  CallOnce(z, TPhase::Committing, [&] { z.DeleteFiles("f0.txt", 0x3F, ""); });
  try {
    AddTwoItems(z);
    ADD_FAILURE() << "the update ignored its handler's failure";
  } catch (const EZAException& e) {
    EXPECT_EQ(e.NativeError(), 26);
  }
  EXPECT_EQ(z.FileCount(), 3);
  EXPECT_EQ(peer::ReadFile(archive), before);
  // The archiver goes on as before.
  AddTwoItems(z);
  EXPECT_EQ(z.FileCount(), 5);
  z.CloseArchive();
}

TEST(HandlerReentry, ReadingFromAHandlerDuringACommitStillWorks) {
  peer::TTempDir tmp;
  const std::string archive = tmp / "a.zip";
  MakeArchive(archive);
  TZipArchiver z(nullptr);
  z.SetFileName(archive);
  z.OpenArchive();
  bool found = false;
  std::string text;
  CallOnce(z, TPhase::Committing, [&] {
    TZAArchiveItem f;
    found = z.FindFirst("f1.txt", f, 0x3F, "");
    text.assign(Content(1).size(), '\0');
    z.ExtractToBuffer("f1.txt", text.data(), static_cast<int64_t>(text.size()), 0);
  });
  AddTwoItems(z);
  EXPECT_TRUE(found);
  EXPECT_EQ(text, Content(1));
  EXPECT_EQ(z.FileCount(), 5);
  z.CloseArchive();
}

}  // namespace
