// RepairArchive against Info-ZIP's `zip -FF` on a table of damaged archives: the
// archives of every peer and of ours (stored and deflated, traditional and AES,
// Zip64, data descriptors), each spoiled in one of the ways archives get spoiled.
// For every case our repair recovers at least every item zip -FF recovers, with
// the same bytes, and its output tests clean with unzip, 7-Zip and Python.  The
// counts are printed, one line per case.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ReaderFixture.h"
#include "archiver/ZipArchiver.h"
#include "peer_tools.h"

namespace {

using namespace reader_test;

// The one password every encrypted maker uses; the repair, unzip and 7-Zip are each given it, and
// the plain archives are extracted with it too without harm.
const std::string kPassword = "secret";

// One way of making the sound archive; each maker whose peer is present is spoiled in every way
// Damages lists.
struct TMaker {
  const char* what;
  const char* tool;  // the peer it needs; nullptr: ours
  // encrypted gives the repair the password; aes sends extraction and testing to 7-Zip instead of
  // unzip.
  bool encrypted;
  bool aes;
  std::function<void(const std::string& src, const std::string& zip)> make;
};

// Our own archive of the files under src matched by "*.*", encrypted by method with kPassword; the
// mode and attribute numbers stand as given.
void MakeOurs(const std::string& src, const std::string& zip, TZACryptoAlgorithm method) {
  TZipArchiver a(nullptr);
  a.SetFileName(zip);
  a.OpenArchive(0xFF00);
  a.SetBaseDir(src);
  a.SetPassword(kPassword);
  a.SetEncryptionMethod(method);
  a.AddFiles("*.*", 0x3F, "");
  a.CloseArchive();
}

std::vector<TMaker> Makers() {
  // Builds a maker that runs command inside src, naming the archive and then the inputs: bsdtar
  // gets "*" for the shell to expand, the others ".".
  const auto shell = [](const std::string& command) {
    return [command](const std::string& src, const std::string& zip) {
      RunCommand("cd " + Quote(src) + " && " + command + " " + Quote(zip) + (command.rfind("bsdtar", 0) == 0 ? " *" : " ."));
    };
  };
  return {
      {"zip", "zip", false, false, shell("zip -qr")},
      {"zip stored", "zip", false, false, shell("zip -qr0")},
      {"zip traditional", "zip", true, false, shell("zip -qr -P " + kPassword)},
      {"7zz", "7zz", false, false, shell("7zz a -tzip -bd")},
      {"bsdtar descriptors", "bsdtar", false, false,
       [](const std::string& src, const std::string& zip) {
         // bsdtar leaves CRC-32 and sizes to a data descriptor behind each item's data, so the
         // repair meets streamed records.
         RunCommand("cd " + Quote(src) + " && bsdtar --format zip -cf " + Quote(zip) + " *");
       }},
      {"python streamed zip64", "python3", false, false,
       [](const std::string& src, const std::string& zip) {
         // zipfile writes to stdout, which cat turns into a pipe it cannot seek, so every record
         // is streamed, and force_zip64 gives each item Zip64 sizes.
         RunCommand("cd " + Quote(src) + " && " + peer::Python() +
                    " -c \"import zipfile,sys,os\nz=zipfile.ZipFile(sys.stdout.buffer,'w',zipfile.ZIP_DEFLATED)\n"
                    "for r,d,f in sorted(os.walk('.')):\n for n in sorted(f):\n  p=os.path.join(r,n)[2:]\n"
                    "  with z.open(p,'w',force_zip64=True) as o: o.write(open(p,'rb').read())\n"
                    "z.close()\" | cat > " + Quote(zip));
       }},
      {"ours traditional", nullptr, true, false,
       [](const std::string& src, const std::string& zip) { MakeOurs(src, zip, TZACryptoAlgorithm::caPkzipClassic); }},
      {"ours AES-256", nullptr, true, true,
       [](const std::string& src, const std::string& zip) { MakeOurs(src, zip, TZACryptoAlgorithm::caAES_256); }},
  };
}

// Little-endian read of four bytes at at; each char goes through uint8_t so a byte above 0x7F does
// not sign-extend, and the top one is widened before its shift of 24. Bytes 50 4B 03 04 give
// 0x04034B50.
uint32_t U32(const std::string& b, size_t at) {
  return static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8 | static_cast<uint8_t>(b[at + 2]) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}

// Offset of the first central-header signature, npos when there is none.
size_t DirectoryStart(const std::string& zip) { return zip.find(std::string("PK\x01\x02", 4)); }

// The local header of the item named name, and where its data begin.
size_t HeaderOf(const std::string& zip, const std::string& name) {
  // Steps from one local-header signature to the next, searching again 4 bytes past each hit; a
  // signature lying inside data is tried as a header too.
  for (size_t at = zip.find(std::string("PK\x03\x04", 4)); at != std::string::npos;
       at = zip.find(std::string("PK\x03\x04", 4), at + 4)) {
    // The name length is the low half of the read at 26; the high half is the extra-area length.
    const size_t n = U32(zip, at + 26) & 0xFFFF;
    if (zip.compare(at + 30, n, name) == 0 && n == name.size()) return at;
  }
  // The test is failed, yet 0 is returned so the damage still runs, on the first item.
  ADD_FAILURE() << name << " not found";
  return 0;
}
// Data begin after the 30 fixed bytes, the name and the local extra area: a header at 0 named
// "a.txt" with 24 extra bytes has its data at 59.
size_t DataOf(const std::string& zip, size_t header) {
  return header + 30 + (U32(zip, header + 26) & 0xFFFF) + (U32(zip, header + 28) & 0xFFFF);
}

// A named way of turning the sound archive's bytes into damaged ones.
struct TDamage {
  const char* what;
  std::function<std::string(const std::string&)> spoil;
};

std::vector<TDamage> Damages() {
  return {
      {"directory cut off", [](const std::string& z) { return z.substr(0, DirectoryStart(z)); }},
      {"end record cut", [](const std::string& z) { return z.substr(0, z.size() - 12); }},
      {"directory zeroed",
       [](const std::string& z) {
         // From the first central header up to the last end-record signature every byte is zeroed,
         // so the end record still points at a directory holding nothing.
         std::string b = z;
         const size_t dir = DirectoryStart(z);
         const size_t end = z.rfind(std::string("PK\x05\x06", 4));
         std::fill(b.begin() + static_cast<long>(dir), b.begin() + static_cast<long>(end), '\0');
         return b;
       }},
      {"garbage in the middle of an item",
       [](const std::string& z) {
         std::string b = z;
         const size_t data = DataOf(z, HeaderOf(z, "noise.bin"));
         // 64 bytes, each 0xA5 XOR its index, overwrite noise.bin's data 20,000 bytes in.
         for (size_t i = 0; i < 64; ++i) b[data + 20000 + i] = static_cast<char>(0xA5 ^ i);
         return b;
       }},
      {"one local header smashed",
       [](const std::string& z) {
         std::string b = z;
         // Only a.txt's signature is overwritten; its fields, name and data remain.
         b.replace(HeaderOf(z, "a.txt"), 4, "XXXX");
         return b;
       }},
      {"cut in the middle of an item",
       [](const std::string& z) { return z.substr(0, DataOf(z, HeaderOf(z, "noise.bin")) + 30000); }},
      {"update killed halfway",
       [](const std::string& z) {
         // Old items, then the first part of a new record where the directory was.
         const std::string data = Bytes(30000, 9, false);
         // A one-item archive of its own, cut to its first 10,000 bytes: its local header and the
         // start of its data lie where the directory stood, with no directory or end record after
         // them.
         std::string record = BuildZip({Item("new.bin", data)});
         return z.substr(0, DirectoryStart(z)) + record.substr(0, 10000);
       }},
  };
}

// dir is emptied before and after so one extraction never sees another's files; the exit code is
// ignored, so whatever comes out counts.
std::map<std::string, std::string> Extracted(const std::string& zip, bool aes, const std::string& dir) {
  std::filesystem::remove_all(dir);
  if (aes)
    RunCommand("7zz x -y -bd -p" + kPassword + " -o" + Quote(dir) + " " + Quote(zip));
  else
    RunCommand("unzip -qq -o -P " + kPassword + " " + Quote(zip) + " -d " + Quote(dir));
  auto tree = std::filesystem::exists(dir) ? Tree(dir) : std::map<std::string, std::string>{};
  std::filesystem::remove_all(dir);
  return tree;
}

// The files of the source that come out of zip whole, byte for byte (unzip, or
// 7-Zip for AES).
std::set<std::string> Recovered(const std::string& zip, bool aes, const std::string& work,
                                const std::map<std::string, std::string>& source) {
  std::set<std::string> names;
  // No output file recovers nothing.
  if (!std::filesystem::exists(zip)) return names;
  for (const auto& [name, bytes] : Extracted(zip, aes, work)) {
    const auto s = source.find(name);
    // A name counts only when the source holds it with the same bytes; entries the tree marks
    // "<dir>" never count.
    if (s != source.end() && s->second == bytes && bytes != "<dir>") names.insert(name);
  }
  return names;
}

TEST(RepairTable, AtLeastWhatZipFFRecoversWithTheSameBytes) {
  // Any of the four peers missing skips the whole table.
  for (const char* tool : {"zip", "unzip", "7zz", "python3"})
    if (!peer::Available(tool)) GTEST_SKIP() << tool << " missing";
  peer::TTempDir dir("za-repair-table-");
  const std::string src = dir / "src";
  peer::PutFile(src, "a.txt", Bytes(20000, 1, true));
  peer::PutFile(src, "noise.bin", Bytes(70000, 2, false));
  peer::PutFile(src, "sub/empty.txt", "");
  peer::PutFile(src, "sub/deeper/c.txt", "third file\n");
  peer::PutFile(src, "z.txt", Bytes(3000, 3, true));
  // The reference every extraction is compared to, byte for byte.
  const std::map<std::string, std::string> source = Tree(src);

  for (const TMaker& maker : Makers()) {
    if (maker.tool && !peer::Available(maker.tool)) continue;
    const std::string whole = dir / "whole.zip";
    // Removed first, since zip adds to an archive that already stands there.
    std::filesystem::remove(whole);
    maker.make(src, whole);
    const std::string sound = ReadFile(whole);
    ASSERT_FALSE(sound.empty()) << maker.what;
    for (const TDamage& damage : Damages()) {
      SCOPED_TRACE(std::string(maker.what) + ", " + damage.what);
      const std::string broken = dir / "broken.zip";
      const std::string ours = dir / "ours.zip";
      const std::string theirs = dir / "theirs.zip";
      // Outputs of the case before are removed, so one that a repair no longer writes is not read
      // stale.
      for (const std::string& f : {ours, theirs}) std::filesystem::remove(f);
      const std::string spoiled = damage.spoil(sound);
      WriteFile(broken, spoiled);

      TZipArchiver zip(nullptr);
      zip.SetFileName(broken);
      if (maker.encrypted) zip.SetPassword(kPassword);
      // Every failing item is ignored, so the repair goes on with the rest.
      zip.OnProcessFileFailure = [](TZABaseArchiver*, const std::string&, TZAProcessOperation, int, int,
                                    const std::string&, TZAAction& action) { action = fxaIgnore; };
      TZARepairResult result;
      // native is the code of what the repair throws, 0 when it returns.
      const int native = NativeErrorOf([&] { result = zip.RepairArchive(ours); });
      EXPECT_EQ(ReadFile(broken), spoiled) << "the damaged archive changed";
      // The y piped in answers what zip -FF may ask, so it never waits on a terminal.
      RunCommand("printf 'y\\n' | zip -FF " + Quote(broken) + " --out " + Quote(theirs));

      const std::set<std::string> theirs_ = Recovered(theirs, maker.aes, dir / "x", source);
      if (native != 0) {
        // Nothing to be found: the archive is no archive, and zip -FF finds nothing either.
        EXPECT_EQ(native, 35);
        EXPECT_TRUE(theirs_.empty());
        std::cout << "[repair] " << maker.what << " | " << damage.what << " | ours 0 (native " << native
                  << ") | zip -FF " << theirs_.size() << "\n";
        continue;
      }
      const std::set<std::string> ours_ = Recovered(ours, maker.aes, dir / "x", source);
      std::cout << "[repair] " << maker.what << " | " << damage.what << " | ours " << ours_.size() << " (copied "
                << result.Copied << ", recovered " << result.Recovered << ", lost " << result.Lost << ") | zip -FF "
                << theirs_.size() << "\n";
      // Every file zip -FF gets back whole, ours does too.
      for (const std::string& name : theirs_) EXPECT_EQ(ours_.count(name), 1u) << name;

      // Our output tests clean with every peer that can read it.
      if (maker.aes) {
        // As in Extracted, AES output is tested with 7-Zip alone.
        EXPECT_EQ(RunCommand("7zz t -bd -p" + kPassword + " " + Quote(ours)).exitCode, 0);
      } else if (maker.encrypted) {
        EXPECT_EQ(RunCommand("unzip -tq -P " + kPassword + " " + Quote(ours)).exitCode, 0);
        EXPECT_EQ(RunCommand("7zz t -bd -p" + kPassword + " " + Quote(ours)).exitCode, 0);
      } else {
        // An empty string means no peer found fault with the plain output.
        EXPECT_EQ(PeersComplain(ours), "");
      }
    }
  }
}

}  // namespace
