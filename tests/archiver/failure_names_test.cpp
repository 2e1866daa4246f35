// Failures raised to a caller with no handler say what failed and where: the
// archive, the item or volume, and the fault, under the usual native code.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ReaderFixture.h"
#include "peer_tools.h"

using namespace reader_test;

namespace {

// One case of the table: What labels the case in the trace, Native must equal the caught
// exception's NativeError(), and Fail must end by throwing EZAException, since returning normally
// counts as a failure.
struct TNamedFailure {
  const char* What;
  int Native;
  std::vector<std::string> Names;     // parts the message must hold
  std::vector<std::string> NotNamed;  // parts it must not hold (false or wrong texts)
  // Makes the fixture in Dir and makes the call that fails.
  std::function<void(const std::string& Dir)> Fail;
};

// A split set of three volumes or more: set.z01, set.z02, ... and set.zip.
void MakeSplitSet(const std::string& Dir) {
  // Volumes of 65536 bytes holding 200000 bytes of noise, so that set.z02 exists for the case that
  // removes it.
  TZipArchiver z(nullptr);
  z.SetFileName(Dir + "/set.zip");
  z.SetSpanningMode(TZASpanningMode::smSplitting);
  z.SpanningOptions().SetVolumeSize(vsCustom);
  z.SpanningOptions().SetCustomVolumeSize(65536);
  z.OpenArchive(fmCreate);
  const std::string noise = peer::Noise(200000, 7);
  z.AddFromBuffer("noise.bin", noise.data(), static_cast<int64_t>(noise.size()));
  z.CloseArchive();
}

// Merges Source (made in Dir by the caller) into a small archive of Dir.
void MergeInto(const std::string& Dir, const std::string& Source) {
  // into.zip is rewritten on each call, so every merge starts from the same one-item target;
  // MergeWith is the call expected to throw, so nothing follows it.
  WriteFile(Dir + "/into.zip", BuildZip({Item("mine.txt", "mine")}));
  TZipArchiver z(nullptr);
  z.SetFileName(Dir + "/into.zip");
  z.OpenArchive();
  z.MergeWith(Source);
}

// Either OpenArchive (for a file with no directory) or ExtractToString may be the call that
// throws; the extracted text is never looked at.
void OpenAndExtract(const std::string& Path, const std::string& Item) {
  TZipArchiver z(nullptr);
  z.SetFileName(Path);
  z.OpenArchive();
  std::string text;
  z.ExtractToString(Item, text);
}

// src.zip: a.txt sound, b.txt as Damage leaves it.
std::string SourceWith(const std::string& Dir, const std::function<void(std::string&, size_t BLocal)>& Damage) {
  const TEntry a = Item("a.txt", "the first item, sound");
  std::string zip = BuildZip({a, Item("b.txt", Bytes(3000, 5, true))});
  // Offset of b.txt's local header, on the assumption that BuildZip writes a's 30-byte fixed
  // header, its name and its deflated data back to back: 30 + 5 ("a.txt") + size of a's deflated
  // data.
  const size_t bLocal = 30 + a.name.size() + RawDeflate(a.data).size();
  Damage(zip, bLocal);
  const std::string path = Dir + "/src.zip";
  WriteFile(path, zip);
  return path;
}

}  // namespace

TEST(FailureNames, EachFailureNamesWhatFailedAndWhere) {
  const std::vector<TNamedFailure> failures = {
      {"a merged record whose local header disagrees with its directory entry", NativeArchiveDamaged,
       {"src.zip\", item \"b.txt\"", "local header disagrees"},
       {"Open failed"},
       [](const std::string& Dir) {
         // Byte 8 of a local header is the low byte of its compression method, so zeroing it makes
         // the local header disagree with the central directory entry.
         MergeInto(Dir, SourceWith(Dir, [](std::string& Zip, size_t BLocal) { Zip[BLocal + 8] = 0; }));
       }},
      {"a merged record whose data fail their check", NativeBadItemData,
       {"src.zip\", item \"b.txt\"", "CRC-32"},
       {},
       [](const std::string& Dir) {
         // Skips b's 30-byte header and 5-byte name, then flips a byte 20 bytes into its data, so
         // the item fails its CRC-32 check.
         MergeInto(Dir, SourceWith(Dir, [](std::string& Zip, size_t BLocal) { Zip[BLocal + 30 + 5 + 20] ^= 0x55; }));
       }},
      {"a file in which no item can be found", NativeInvalidArchiveFile,
       {"no.zip\" has no central directory"},
       {},
       [](const std::string& Dir) {
         // 5000 bytes of 'x' hold no end-of-central-directory record, so OpenArchive fails before
         // any extraction.
         WriteFile(Dir + "/no.zip", std::string(5000, 'x'));
         OpenAndExtract(Dir + "/no.zip", "a.txt");
       }},
      {"a volume of a split set that is missing", NativeVolumeOpenFailed,
       {"set.z02\") cannot be found", "volume 2"},
       {},
       [](const std::string& Dir) {
         MakeSplitSet(Dir);
         // Removing the second volume should yield a message that gives both the file name and
         // "volume 2".
         std::filesystem::remove(Dir + "/set.z02");
         OpenAndExtract(Dir + "/set.zip", "noise.bin");
       }},
      {"a split set given to RepairArchive", NativeModifySpanning,
       {"set.zip\" is part of a split or spanned archive", "RepairArchive"},
       {"BeginUpdate"},
       [](const std::string& Dir) {
         MakeSplitSet(Dir);
         TZipArchiver z(nullptr);
         z.SetFileName(Dir + "/set.zip");
         // RepairArchive is called without OpenArchive; the message must name RepairArchive itself
         // and not BeginUpdate.
         z.RepairArchive(Dir + "/out.zip");
       }},
      {"a split set given to MergeWith", NativeModifySpanning,
       {"set.zip\" is part of a split or spanned archive", "MergeWith"},
       {"BeginUpdate"},
       [](const std::string& Dir) {
         MakeSplitSet(Dir);
         MergeInto(Dir, Dir + "/set.zip");
       }},
      {"an item whose local header is not where the directory says", NativeBadItemData,
       {"\"b.txt\" at offset", "where the central directory places it"},
       {"Invalid size or check sum"},
       [](const std::string& Dir) {
         // Overwriting the first byte of b's local header signature means no header is found at
         // the offset the directory gives.
         OpenAndExtract(SourceWith(Dir, [](std::string& Zip, size_t BLocal) { Zip[BLocal] = 'X'; }), "b.txt");
       }},
      {"an item whose data fail, with nothing else to tell", NativeBadItemData,
       {"Invalid size or check sum", "\"b.txt\""},
       {},
       [](const std::string& Dir) {
         // Same data damage as the merge case, but reached through extraction, where the message
         // falls back to the general check-sum text.
         OpenAndExtract(SourceWith(Dir, [](std::string& Zip, size_t BLocal) { Zip[BLocal + 30 + 5 + 20] ^= 0x55; }),
                        "b.txt");
       }},
      {"a name holding a NUL byte", NativeExtractItemNotFound,
       {"\"no\\0such.txt\" not found - Native error: 00015"},
       {},
       [](const std::string& Dir) {
         WriteFile(Dir + "/a.zip", BuildZip({Item("a.txt", "a")}));
         // The explicit length of 11 keeps the embedded NUL, which a C string would cut at "no";
         // the expected message shows it escaped as \0.
         OpenAndExtract(Dir + "/a.zip", std::string("no\0such.txt", 11));
       }},
  };
  for (const TNamedFailure& f : failures) {
    SCOPED_TRACE(f.What);
    // A fresh scratch folder for each case keeps one case's files from being seen by the next.
    ScratchFolder folder;
    const std::string dir = folder / "case";
    std::filesystem::create_directories(dir);
    try {
      f.Fail(dir);
      // Reached only when Fail returned normally; continue skips to the next case.
      ADD_FAILURE() << "no failure";
      continue;
    } catch (const EZAException& e) {
      const std::string message = e.what();
      EXPECT_EQ(e.NativeError(), f.Native) << message;
      for (const std::string& name : f.Names) EXPECT_NE(message.find(name), std::string::npos) << message;
      for (const std::string& wrong : f.NotNamed) EXPECT_EQ(message.find(wrong), std::string::npos) << message;
    }
  }
}
