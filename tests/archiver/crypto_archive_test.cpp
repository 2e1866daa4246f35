// Encrypted items through the archiver: archives we write with each cipher and
// strength pass 7-Zip, Info-ZIP unzip, bsdtar and Python's zipfile; archives those
// tools write open here; wrong passwords and damaged bytes fail cleanly.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "archiver/ZipArchiver.h"
#include "archiver/internal/crypto/ZAAesTransform.h"
#include "archiver/internal/format/ZAByteBuffer.h"
#include "archiver/internal/format/ZARecords.h"
#include "peer_tools.h"

namespace {

using TAlgorithm = TZACryptoAlgorithm;

// Deterministic content: text-like (compressible) or noise.
std::string Content(std::size_t n, uint32_t seed, bool textLike) {
  // The output always has exactly n bytes; with n of 0 the loop never runs and the string is
  // empty.
  std::string s(n, '\0');
  // Mixes the seed into the starting state, so SampleFiles' calls with seeds 1 and 2 give
  // different runs, while one seed always gives the same bytes.
  uint32_t x = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < n; ++i) {
    // One linear congruential step per byte, wrapping modulo 2^32 as unsigned arithmetic does;
    // both branches below read from bit 16 upward rather than from the low bits.
    x = x * 1103515245u + 12345u;
    // Text-like bytes come from a ten-character alphabet of letters, space and newline, which
    // deflate shrinks well; noise takes the state's top byte, any of 256 values, which it cannot
    // shrink.
    s[i] = textLike ? "abcdefgh \n"[(x >> 16) % 10] : static_cast<char>(x >> 24);
  }
  return s;
}

// Empty, small, and several compressor chunks (512 KiB at the fast level, 1 MiB
// stored; the reader's chunk is 1 MiB).
const std::map<std::string, std::string>& SampleFiles() {
  // Built on first call and shared by every test. dir/multi.bin is 600000 text bytes then 700000
  // noise bytes, 1300000 in all, so it spans more than one 1 MiB reader chunk (1048576) and holds
  // both a compressible and an incompressible part.
  static const std::map<std::string, std::string> files = {
      {"empty.txt", ""},
      {"small.txt", "hello, encrypted world\n"},
      {"dir/multi.bin", Content(600000, 1, true) + Content(700000, 2, false)},
  };
  return files;
}

// Names a cipher for archive file names and trace labels; a value outside the four listed falls
// through the switch to "?".
const char* AlgorithmName(TAlgorithm a) {
  switch (a) {
    case TAlgorithm::caPkzipClassic: return "ZipCrypto";
    case TAlgorithm::caAES_128: return "AES128";
    case TAlgorithm::caAES_192: return "AES192";
    case TAlgorithm::caAES_256: return "AES256";
  }
  return "?";
}

// Creates path afresh and adds every file in one update. The cipher, level and password are set
// before BeginUpdate and the adds because an item takes the password current when it is added, as
// ItemsAreEncryptedUnderThePasswordTheyWereEnteredWith shows.
void WriteArchive(const std::string& path, TAlgorithm algorithm, TZACompressionLevel level,
                  const std::string& password, const std::map<std::string, std::string>& files) {
  TZipArchiver z(nullptr);
  z.SetFileName(path);
  z.OpenArchive(fmCreate);
  z.SetEncryptionMethod(algorithm);
  z.SetCompressionLevel(level);
  z.SetPassword(password);
  z.BeginUpdate();
  for (const auto& [name, bytes] : files) z.AddFromBuffer(name, bytes.data(), static_cast<int64_t>(bytes.size()));
  z.EndUpdate();
  z.CloseArchive();
}

// The item's bytes as read here, or the native error that stopped the read.
struct TReadResult {
  // Engaged only when ExtractToStream returned without throwing.
  std::optional<std::string> bytes;
  // The EZAException's native code when the read failed; stays 0 on success.
  int nativeError = 0;
};

// Extracts into memory. Only EZAException is caught, so any other exception ends the test, while a
// failed read leaves bytes empty and records the code.
TReadResult ReadItem(TZipArchiver& z, const std::string& name) {
  TReadResult r;
  TMemoryStream out;
  try {
    z.ExtractToStream(name, &out);
    // Copies exactly Size() bytes, so an item of zero bytes still yields an engaged, empty string
    // that compares equal to "".
    r.bytes = std::string(reinterpret_cast<const char*>(out.Memory()), static_cast<std::size_t>(out.Size()));
  } catch (const EZAException& e) {
    r.nativeError = e.NativeError();
  }
  return r;
}

// An archiver on path whose password prompt answers with the same password again,
// so a wrong one ends in "Invalid password" instead of a dialog.
struct TReader {
  // The archive is opened before the password is set and the handler is installed last; the
  // handler sets skip to false and leaves the password argument as it stands.
  explicit TReader(const std::string& path, const std::string& password) : z(nullptr) {
    z.SetFileName(path);
    z.OpenArchive();
    z.SetPassword(password);
    z.OnPassword = [](TZABaseArchiver*, const std::string&, std::string&, bool& skip) { skip = false; };
  }
  TZipArchiver z;
};

// ---------------------------------------------------------------------------------
// Raw records of our own output, read byte by byte.

struct TCentralEntry {
  // The fixed part of one central record; its name, extra and comment lengths say how many bytes
  // follow it.
  TZAZipCentralDir cd;
  std::string name;
  // The record's raw extra field, which AesBlock walks block by block.
  std::vector<uint8_t> extra;
};

// Finds the end record first and then reads the central records it points to; returns an empty
// list when no end signature is found or the end record does not parse.
std::vector<TCentralEntry> CentralEntries(const std::string& zip) {
  std::vector<TCentralEntry> entries;
  // rfind takes the last end-of-central-directory signature, so the same four bytes appearing
  // earlier, inside item data, are not taken for it.
  const std::size_t eocd = zip.rfind(std::string("PK\x05\x06", 4));
  if (eocd == std::string::npos) return entries;
  TZAByteReader end(zip.data() + eocd, zip.size() - eocd);
  TZAZipCentralDirEnd e;
  if (!ReadRecord(end, e)) return entries;
  // Central records are read from the offset the end record gives, up to the end of the file.
  TZAByteReader r(zip.data() + e.offsetStartDir, zip.size() - e.offsetStartDir);
  // Reads as many records as the end record counts and stops at the first that does not parse, so
  // a damaged directory yields a shorter list instead of an error.
  for (int i = 0; i < e.entriesCentralDir; ++i) {
    TCentralEntry entry;
    if (!ReadRecord(r, entry.cd)) break;
    // Name, extra field and comment follow the fixed record in that order; the comment is skipped,
    // not kept.
    entry.name = r.GetString(entry.cd.nameLength);
    entry.extra.resize(entry.cd.extraLength);
    r.GetBytes(entry.extra.data(), entry.extra.size());
    r.Skip(entry.cd.commentLength);
    entries.push_back(entry);
  }
  return entries;
}

// Returns the first block with the AES id whose data parses. Blocks with other ids, or an AES
// block that does not parse, are passed over; nullopt comes back when none qualifies.
std::optional<TZAAesExtraInfo> AesBlock(const std::vector<uint8_t>& extra) {
  TZAByteReader r(extra.data(), extra.size());
  // Each block opens with a 16-bit id and a 16-bit size; fewer remaining bytes than that header
  // ends the walk.
  while (r.Remaining() >= ExtraBlockHeaderSize) {
    const uint16_t id = r.GetU16();
    const uint16_t size = r.GetU16();
    std::vector<uint8_t> data(size);
    // A size running past the extra field stops the walk instead of reading beyond it.
    if (!r.GetBytes(data.data(), size)) break;
    TZAAesExtraInfo info;
    if (id == AesExtraID && ParseAesExtraData(data.data(), data.size(), info)) return info;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------------

struct TWriteCase {
  TAlgorithm algorithm;
  TZACompressionLevel level;
};

// Every cipher appears at least once and the level varies, so both stored and deflated data are
// encrypted; AES-256 is tried at two levels.
const TWriteCase WriteCases[] = {
    {TAlgorithm::caPkzipClassic, clFastest}, {TAlgorithm::caPkzipClassic, clNone},
    {TAlgorithm::caAES_128, clFastest},      {TAlgorithm::caAES_192, clNone},
    {TAlgorithm::caAES_256, clFastest},      {TAlgorithm::caAES_256, clMax},
};

// For each write case: write the sample files, let each installed peer test them with the right
// password and a wrong one, then read every item back here. A peer that is not installed is
// skipped, not failed.
TEST(CryptoArchive, OurArchivesPassEveryPeerAndReadBackHere) {
  peer::TTempDir dir("za-crypto-");
  const std::string password = "Open Sesame 1";
  for (const auto& c : WriteCases) {
    const bool aes = IsAesAlgorithm(c.algorithm);
    // The tag joins the cipher name with the level's numeric value and names both the trace and
    // the archive file, so each case writes a file of its own.
    const std::string tag = std::string(AlgorithmName(c.algorithm)) + "-level" + std::to_string(c.level);
    SCOPED_TRACE(tag);
    const std::string path = dir / (tag + ".zip");
    WriteArchive(path, c.algorithm, c.level, password, SampleFiles());

    if (peer::Available("7zz")) {
      const auto ok = peer::Run({"7zz", "t", "-p" + password, path});
      EXPECT_EQ(ok.ExitCode, 0) << ok.Output;
      EXPECT_NE(peer::Run({"7zz", "t", "-pwrong", path}).ExitCode, 0);
    }
    // unzip and the Python script run only on traditional-cipher archives and bsdtar only on AES
    // ones; 7-Zip tests every case.
    if (!aes && peer::Available("unzip")) {
      const auto ok = peer::Run({"unzip", "-P", password, "-t", path});
      EXPECT_EQ(ok.ExitCode, 0) << ok.Output;
      EXPECT_NE(peer::Run({"unzip", "-P", "wrong", "-t", path}).ExitCode, 0);
    }
    if (!aes) {
      const char* script =
          "import sys, zipfile\n"
          "z = zipfile.ZipFile(sys.argv[1]); z.setpassword(sys.argv[2].encode())\n"
          "assert z.testzip() is None\n"
          "print(len(z.read('dir/multi.bin')))\n";
      // The script prints the length of dir/multi.bin, so the expected output is "1300000"
      // followed by a newline.
      const auto ok = peer::Run({peer::Python(), "-c", script, path, password});
      EXPECT_EQ(ok.ExitCode, 0) << ok.Output;
      EXPECT_EQ(ok.Output, std::to_string(SampleFiles().at("dir/multi.bin").size()) + "\n");
      // A wrong password must make the script exit non-zero, whether through the assertion or
      // through an exception.
      EXPECT_NE(peer::Run({peer::Python(), "-c", script, path, "wrong"}).ExitCode, 0);
    }
    if (aes && peer::Available("bsdtar")) {
      const auto ok = peer::Run({"bsdtar", "-xOf", path, "--passphrase", password, "small.txt"});
      EXPECT_EQ(ok.ExitCode, 0) << ok.Output;
      EXPECT_EQ(ok.Output, SampleFiles().at("small.txt"));
      EXPECT_NE(peer::Run({"bsdtar", "-xOf", path, "--passphrase", "wrong", "small.txt"}).ExitCode, 0);
    }

    // The right password must return every item byte for byte, the empty one included.
    TReader right(path, password);
    for (const auto& [name, bytes] : SampleFiles()) {
      const TReadResult r = ReadItem(right.z, name);
      ASSERT_TRUE(r.bytes.has_value()) << name << " native " << r.nativeError;
      EXPECT_TRUE(*r.bytes == bytes) << name;
    }
    TReader wrong(path, "wrong");
    for (const auto& [name, bytes] : SampleFiles()) {
      // The traditional cipher checks a password by one byte of its random header,
      // so one wrong password in 256 passes it; an empty item then has nothing left
      // whose CRC could tell, in every zip tool alike.
      if (!aes && bytes.empty()) continue;
      const TReadResult r = ReadItem(wrong.z, name);
      EXPECT_FALSE(r.bytes.has_value()) << name;
      // A clean failure is an EZAException carrying either code; any other exception type would
      // escape ReadItem and end the test.
      EXPECT_TRUE(r.nativeError == 67 || r.nativeError == 8) << name << " native " << r.nativeError;
    }
  }
}

// Writes AES-192 at the fastest level, checks each central record against the AES layout, then
// reads the matching local record and checks that it agrees.
TEST(CryptoArchive, AesRecordsCarryMethod99TheirBlockAndCrcZero) {
  peer::TTempDir dir("za-crypto-");
  const std::string path = dir / "aes.zip";
  WriteArchive(path, TAlgorithm::caAES_192, clFastest, "pw", SampleFiles());
  const std::string zip = peer::ReadFile(path);
  const auto entries = CentralEntries(zip);
  ASSERT_EQ(entries.size(), SampleFiles().size());
  for (const auto& e : entries) {
    SCOPED_TRACE(e.name);
    const std::string& plain = SampleFiles().at(e.name);
    EXPECT_EQ(e.cd.genPurposeFlag & FlagEncrypted, FlagEncrypted);
    EXPECT_EQ(e.cd.compMethod, MethodAes) << "an empty file too";
    EXPECT_EQ(e.cd.crc32, 0u) << "AE-2";
    const auto info = AesBlock(e.extra);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->vendorVersion, AesVendorVersion2);
    EXPECT_EQ(info->vendorId, 0x4541);
    // AES-192 is strength 2 in the block; crypto_test's SizesAndExtraFieldByStrength gives 1 for
    // 128 bits and 3 for 256.
    EXPECT_EQ(info->strength, 2);
    // The real method is kept in the AES block: the empty file is stored, the others are deflated
    // at the fastest level.
    EXPECT_EQ(info->actualMethod, plain.empty() ? MethodStored : MethodDeflated);
    if (plain.empty()) {
      // For 192 bits the salt is 12 bytes, so an empty item's stored size is 12 + 2 + 10 = 24.
      EXPECT_EQ(e.cd.compSize, 12u + 2u + 10u) << "salt, verifier and code only";
    }

    // The local record agrees with the central one.
    TZAByteReader r(zip.data() + e.cd.relOffsetLH, zip.size() - e.cd.relOffsetLH);
    // The local record sits at the offset the central record gives; it must carry MethodAes, CRC 0
    // and the same compressed size.
    TZALocalFileHeader local;
    ASSERT_TRUE(ReadRecord(r, local));
    EXPECT_EQ(local.compMethod, MethodAes);
    EXPECT_EQ(local.crc32, 0u);
    EXPECT_EQ(local.compSize, e.cd.compSize);
    // Skips the name to reach the local extra field, which must carry an AES block naming the same
    // real method.
    r.Skip(local.nameLength);
    std::vector<uint8_t> extra(local.extraLength);
    r.GetBytes(extra.data(), extra.size());
    const auto localInfo = AesBlock(extra);
    ASSERT_TRUE(localInfo.has_value());
    EXPECT_EQ(localInfo->actualMethod, info->actualMethod);
  }
}

// At level none every traditional item is stored, and its compressed size is the plain size plus
// the 12-byte random header: small.txt's 23 bytes become 35, the empty file becomes 12.
TEST(CryptoArchive, ClassicRecordsCarryTheHeaderInTheCompressedSize) {
  peer::TTempDir dir("za-crypto-");
  const std::string path = dir / "classic.zip";
  WriteArchive(path, TAlgorithm::caPkzipClassic, clNone, "pw", SampleFiles());
  for (const auto& e : CentralEntries(peer::ReadFile(path))) {
    SCOPED_TRACE(e.name);
    const std::string& plain = SampleFiles().at(e.name);
    // Masking with both bits and expecting only the encrypted one shows the writer did not set the
    // data-descriptor bit.
    EXPECT_EQ(e.cd.genPurposeFlag & (FlagEncrypted | FlagDataDescriptor), FlagEncrypted);
    EXPECT_EQ(e.cd.compMethod, MethodStored);
    EXPECT_EQ(e.cd.compSize, plain.size() + 12);
    EXPECT_FALSE(AesBlock(e.extra).has_value());
  }
}

// The item keeps the password it was entered with, even when the archiver's
// password changes or is cleared before the commit writes it.
TEST(CryptoArchive, ItemsAreEncryptedUnderThePasswordTheyWereEnteredWith) {
  // Four archives: each cipher, with the later password either cleared or changed to "second".
  peer::TTempDir dir("za-crypto-");
  for (const TAlgorithm algorithm : {TAlgorithm::caPkzipClassic, TAlgorithm::caAES_256}) {
    for (const std::string later : {"", "second"}) {
      const std::string tag = std::string(AlgorithmName(algorithm)) + "-" + (later.empty() ? "cleared" : later);
      SCOPED_TRACE(tag);
      const std::string path = dir / (tag + ".zip");
      {
        TZipArchiver z(nullptr);
        z.SetFileName(path);
        z.OpenArchive(fmCreate);
        z.SetEncryptionMethod(algorithm);
        z.BeginUpdate();
        // The password is set inside the update just before each add, so a.txt is entered under
        // "first" and b.txt under the later value.
        z.SetPassword("first");
        z.AddFromString("a.txt", "entered under the first password");
        z.SetPassword(later);
        // With the password cleared, b.txt goes in unencrypted, and its content says so.
        z.AddFromString("b.txt", later.empty() ? "plain" : "entered under the second password");
        z.EndUpdate();
        z.CloseArchive();
      }
      TReader first(path, "first");
      EXPECT_EQ(ReadItem(first.z, "a.txt").bytes.value_or("<failed>"), "entered under the first password");
      EXPECT_TRUE(first.z.IsFilePasswordValid("a.txt", "first"));
      // The wrong password for a.txt is "x" when later is empty, otherwise the later password
      // itself, which must not open an item entered before the change.
      EXPECT_FALSE(first.z.IsFilePasswordValid("a.txt", later.empty() ? "x" : later));
      const auto entries = CentralEntries(peer::ReadFile(path));
      ASSERT_EQ(entries.size(), 2u);
      // entries[1] is taken as b.txt, so this relies on the central directory keeping the order of
      // adding; its encrypted bit must follow whether a password was current when it was added.
      EXPECT_EQ(entries[1].cd.genPurposeFlag & FlagEncrypted, later.empty() ? 0 : FlagEncrypted);
      if (peer::Available("7zz")) {
        EXPECT_EQ(peer::Run({"7zz", "t", "-pfirst", path, "a.txt"}).ExitCode, 0);
        if (!later.empty()) {
          EXPECT_EQ(peer::Run({"7zz", "t", "-p" + later, path, "b.txt"}).ExitCode, 0);
        }
      }
    }
  }
}

// For each cipher, writes one stored 200000-byte item and flips one bit at several places. Each
// flip must fail the read with native code 8 and fail the password check, while the archiver's
// password stays as set.
TEST(CryptoArchive, FlippedBytesFailTheItemWithNativeError8) {
  peer::TTempDir dir("za-crypto-");
  const std::string content = Content(200000, 5, true);
  for (const TAlgorithm algorithm : {TAlgorithm::caPkzipClassic, TAlgorithm::caAES_128}) {
    const std::string path = dir / (std::string(AlgorithmName(algorithm)) + ".zip");
    WriteArchive(path, algorithm, clNone, "pw", {{"f.bin", content}});
    const std::string zip = peer::ReadFile(path);
    const auto entry = CentralEntries(zip).at(0);
    // The single item's local record starts at offset 0, so its data begins after the fixed
    // record, the name and the extra field; the extra length comes from the central record, so
    // local and central extra fields are taken to be equally long.
    const std::size_t dataStart = LocalHeaderRecordSize + entry.cd.nameLength + entry.extra.size();
    const std::size_t dataEnd = dataStart + entry.cd.compSize;
    struct TFlip {
      const char* what;
      std::size_t offset;
    };
    // dataStart + 20 lies past both the 12-byte traditional header and the 10-byte AES-128 salt
    // and verifier, so the first flip lands in encrypted content rather than in the header.
    std::vector<TFlip> flips = {{"first data byte", dataStart + 20}, {"middle", (dataStart + dataEnd) / 2},
                                {"last byte of the item", dataEnd - 1}};
    // Only AES items end in a 10-byte authentication code; the traditional item has none to flip.
    if (algorithm != TAlgorithm::caPkzipClassic) flips.push_back({"first code byte", dataEnd - 10});
    for (const auto& f : flips) {
      SCOPED_TRACE(std::string(AlgorithmName(algorithm)) + ": " + f.what);
      std::string damaged = zip;
      // XOR with 0x10 flips exactly one bit of that byte.
      damaged[f.offset] = static_cast<char>(damaged[f.offset] ^ 0x10);
      // Every flip reuses this one file name and overwrites the previous damaged copy.
      const std::string damagedPath = dir / "damaged.zip";
      peer::WriteFile(damagedPath, damaged);
      TReader r(damagedPath, "pw");
      const TReadResult result = ReadItem(r.z, "f.bin");
      EXPECT_FALSE(result.bytes.has_value());
      EXPECT_EQ(result.nativeError, 8);
      EXPECT_FALSE(r.z.IsFilePasswordValid("f.bin", "pw"));
      // The failed check leaves the archiver's own password as the reader set it.
      EXPECT_EQ(r.z.Password(), "pw");
    }
  }
}

// Builds one archive holding an unencrypted, a traditional and an AES-256 item under different
// passwords, then checks IsFilePasswordValid's answers, its errors, and that it neither prompts
// nor changes the archiver's password.
TEST(CryptoArchive, IsFilePasswordValid) {
  peer::TTempDir dir("za-crypto-");
  const std::string path = dir / "mixed.zip";
  {
    TZipArchiver z(nullptr);
    z.SetFileName(path);
    z.OpenArchive(fmCreate);
    z.BeginUpdate();
    // plain.txt is added before any password is set, so it stays unencrypted.
    z.AddFromString("plain.txt", "no password");
    z.SetPassword("classic");
    z.AddFromString("classic.txt", "traditional");
    z.EndUpdate();
    // These settings change after EndUpdate, so sub/aes.txt is written with AES-256 and with its
    // own password.
    z.SetEncryptionMethod(TAlgorithm::caAES_256);
    z.SetPassword("aes");
    z.AddFromString("sub/aes.txt", "aes item");
    z.CloseArchive();
  }
  TZipArchiver z(nullptr);
  z.SetFileName(path);
  EXPECT_THROW(z.IsFilePasswordValid("plain.txt", "x"), EZAException);  // not open
  z.OpenArchive();
  z.SetPassword("kept");
  bool prompted = false;
  // The handler notes any prompt and answers with skip; the test expects it never runs.
  z.OnPassword = [&](TZABaseArchiver*, const std::string&, std::string&, bool& skip) {
    prompted = true;
    skip = true;
  };
  struct TCase {
    const char* name;
    const char* password;
    bool expected;
  };
  // An unencrypted item passes with any password; passwords compare case-sensitively; an empty
  // password fails an encrypted item; the wildcard *aes* matches sub/aes.txt.
  const TCase cases[] = {
      {"plain.txt", "anything", true}, {"classic.txt", "classic", true}, {"classic.txt", "Classic", false},
      {"classic.txt", "", false},      {"sub/aes.txt", "aes", true},     {"*aes*", "aes", true},
      {"sub/aes.txt", "classic", false}, {"sub/aes.txt", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(z.IsFilePasswordValid(c.name, c.password), c.expected) << c.name << " / " << c.password;
    EXPECT_EQ(z.Password(), "kept");
  }
  EXPECT_FALSE(prompted) << "the check never asks for a password";
  try {
    // A name matching no item must throw with native code 42 and name the item in the message.
    z.IsFilePasswordValid("missing.txt", "x");
    ADD_FAILURE() << "no exception";
  } catch (const EZAException& e) {
    EXPECT_EQ(e.NativeError(), 42);
    EXPECT_NE(std::string(e.what()).find("missing.txt"), std::string::npos);
  }
  // While an update is open the check must throw; CancelUpdate then ends the update.
  z.BeginUpdate();
  EXPECT_THROW(z.IsFilePasswordValid("classic.txt", "classic"), EZAException);
  z.CancelUpdate();
}

// A look-up by name and a password trial hand their choices on as arguments: a
// handler that runs meanwhile sees the caller's own Recurse and Password.
TEST(CryptoArchive, HandlersSeeTheCallersSettingsDuringLookUpsAndTrials) {
  // Progress events during an extract and during a password trial record the archiver's Password()
  // and its Recurse option as a handler sees them.
  peer::TTempDir dir("za-crypto-");
  const std::string path = dir / "one.zip";
  WriteArchive(path, TAlgorithm::caAES_256, clNone, "pw", {{"a.txt", "some text"}});
  TReader r(path, "pw");
  std::vector<std::string> seen;
  r.z.OnFileProgress = [&](TZABaseArchiver* a, const std::string&, double, TZAProcessOperation,
                           TZAProgressPhase, bool&) {
    seen.push_back(a->Password() + (a->Options().Recurse() ? " recurse" : " flat"));
  };
  TMemoryStream out;
  r.z.ExtractToStream("a.txt", &out);
  ASSERT_FALSE(seen.empty());
  // During the extract every event must see the reader's own password "pw" with Recurse on.
  for (const std::string& s : seen) EXPECT_EQ(s, "pw recurse");
  seen.clear();
  // The trial password "pw" now differs from the archiver's "kept"; handlers must still see
  // "kept", so the trial password is handed along rather than stored in the archiver.
  r.z.SetPassword("kept");
  EXPECT_TRUE(r.z.IsFilePasswordValid("a.txt", "pw"));
  ASSERT_FALSE(seen.empty());
  for (const std::string& s : seen) EXPECT_EQ(s, "kept recurse");
}

// Offsets and lengths in the archive are checked before the check reads behind them.
TEST(CryptoArchive, IsFilePasswordValidRejectsHeadersOutsideTheArchive) {
  // Patches one field of a valid one-entry traditional archive per case; each bad value must make
  // IsFilePasswordValid throw with native code 8 instead of reading outside the archive.
  peer::TTempDir dir("za-crypto-");
  const std::string path = dir / "one.zip";
  WriteArchive(path, TAlgorithm::caPkzipClassic, clNone, "pw", {{"a.txt", "some text"}});
  const std::string zip = peer::ReadFile(path);
  // The first central header; per the cases below, its local-header offset lies 42 bytes in, and
  // the local record's extra length lies at offset 28 of the file, the local record starting at 0.
  const std::size_t central = zip.find(std::string("PK\x01\x02", 4));
  // Writes value little-endian into width bytes starting at at, on a fresh copy, so zip stays
  // intact for the next case.
  auto patched = [&](std::size_t at, uint32_t value, int width) {
    std::string copy = zip;
    for (int i = 0; i < width; ++i) copy[at + i] = static_cast<char>(value >> (8 * i));
    return copy;
  };
  struct TCase {
    const char* what;
    std::string bytes;
  };
  // Offset 1 points into the local record rather than at its start; 0x7FFFFFF0 points far past the
  // file; 0xFFFF makes the extra field claim more bytes than remain.
  const TCase cases[] = {
      {"offset not at a local header", patched(central + 42, 1, 4)},
      {"offset past the end", patched(central + 42, 0x7FFFFFF0, 4)},
      {"extra length runs past the end", patched(28, 0xFFFF, 2)},
  };
  for (const auto& c : cases) {
    // Each case overwrites bad.zip with its own patched bytes.
    peer::WriteFile(dir / "bad.zip", c.bytes);
    TReader r(dir / "bad.zip", "pw");
    try {
      r.z.IsFilePasswordValid("a.txt", "pw");
      ADD_FAILURE() << c.what << ": no exception";
    } catch (const EZAException& e) {
      EXPECT_EQ(e.NativeError(), 8) << c.what;
    }
  }
}

// What the peers write opens here with the right password and fails cleanly with a
// wrong one.
TEST(CryptoArchive, PeerArchivesOpenHere) {
  // Peers build archives from a copy of the sample files; each must read back here and pass
  // IsFilePasswordValid with the right password, and fail cleanly with a wrong one.
  peer::TTempDir dir("za-crypto-");
  const std::string src = dir / "src";
  for (const auto& [name, bytes] : SampleFiles()) {
    // Creates dir/ before dir/multi.bin is written into it.
    std::filesystem::create_directories(std::filesystem::path(src + "/" + name).parent_path());
    peer::WriteFile(src + "/" + name, bytes);
  }
  struct TPeer {
    const char* tag;
    std::vector<std::string> argv;  // run in src; the archive is "../<tag>.zip"
    const char* tool;
  };
  const std::string pw = "peer pass";
  // 7-Zip runs once per cipher, with -mx=0 for AES-192 and -mx=9 for AES-256 to vary the level;
  // bsdtar is given the three top-level paths by name.
  const std::vector<TPeer> peers = {
      {"7z-zipcrypto", {"7zz", "a", "-tzip", "-mem=ZipCrypto", "-p" + pw, "../7z-zipcrypto.zip", "."}, "7zz"},
      {"7z-aes128", {"7zz", "a", "-tzip", "-mem=AES128", "-p" + pw, "../7z-aes128.zip", "."}, "7zz"},
      {"7z-aes192", {"7zz", "a", "-tzip", "-mem=AES192", "-mx=0", "-p" + pw, "../7z-aes192.zip", "."}, "7zz"},
      {"7z-aes256", {"7zz", "a", "-tzip", "-mem=AES256", "-mx=9", "-p" + pw, "../7z-aes256.zip", "."}, "7zz"},
      {"infozip", {"zip", "-q", "-r", "-P", pw, "../infozip.zip", "."}, "zip"},
      {"bsdtar-aes256",
       {"bsdtar", "--format", "zip", "--options", "zip:encryption=aes256", "--passphrase", pw, "-cf",
        "../bsdtar-aes256.zip", "empty.txt", "small.txt", "dir"},
       "bsdtar"},
      {"bsdtar-zipcrypt",
       {"bsdtar", "--format", "zip", "--options", "zip:encryption=zipcrypt", "--passphrase", pw, "-cf",
        "../bsdtar-zipcrypt.zip", "empty.txt", "small.txt", "dir"},
       "bsdtar"},
  };
  for (const auto& p : peers) {
    SCOPED_TRACE(p.tag);
    // A missing tool skips only the peers that need it.
    if (!peer::Available(p.tool)) continue;
    // Runs in src, so entry names are relative, such as dir/multi.bin.
    const auto made = peer::Run(p.argv, src);
    ASSERT_EQ(made.ExitCode, 0) << made.Output;
    const std::string path = dir / (std::string(p.tag) + ".zip");
    TReader right(path, pw);
    for (const auto& [name, bytes] : SampleFiles()) {
      const TReadResult r = ReadItem(right.z, name);
      ASSERT_TRUE(r.bytes.has_value()) << name << " native " << r.nativeError;
      EXPECT_TRUE(*r.bytes == bytes) << name;
      EXPECT_TRUE(right.z.IsFilePasswordValid(name, pw)) << name;
    }
    TReader wrong(path, "wrong");
    for (const auto& [name, bytes] : SampleFiles()) {
      const TReadResult r = ReadItem(wrong.z, name);
      // Some writers leave an empty file unencrypted; everything else must fail.
      if (r.bytes && bytes.empty()) continue;
      EXPECT_FALSE(r.bytes.has_value()) << name;
      EXPECT_TRUE(r.nativeError == 67 || r.nativeError == 8) << name << " native " << r.nativeError;
      EXPECT_FALSE(wrong.z.IsFilePasswordValid(name, "wrong")) << name;
    }
  }
}

// zip reading standard input cannot go back to its header, so it sets the
// data-descriptor flag and the header's check byte comes from the DOS time.
TEST(CryptoArchive, InfoZipThroughAPipeOpensHere) {
  if (!peer::Available("zip")) GTEST_SKIP() << "zip not installed";
  peer::TTempDir dir("za-crypto-");
  const std::string path = dir / "piped.zip";
  // zip reads the line from standard input through the pipe and stores it as a single entry, which
  // the reads below name "-".
  const auto made = peer::Run({"sh", "-c", "printf 'data from a pipe\\n' | zip -q -P pw " + path + " -"});
  ASSERT_EQ(made.ExitCode, 0) << made.Output;
  const auto entries = CentralEntries(peer::ReadFile(path));
  ASSERT_EQ(entries.size(), 1u);
  // Both bits must be set: encrypted, and sizes and CRC moved to a data descriptor.
  EXPECT_EQ(entries[0].cd.genPurposeFlag & (FlagEncrypted | FlagDataDescriptor), FlagEncrypted | FlagDataDescriptor);
  TReader right(path, "pw");
  EXPECT_EQ(ReadItem(right.z, "-").bytes.value_or("<failed>"), "data from a pipe\n");
  EXPECT_TRUE(right.z.IsFilePasswordValid("-", "pw"));
  // "px" differs from "pw" in one character; both the read and the check must reject it.
  TReader wrong(path, "px");
  EXPECT_FALSE(ReadItem(wrong.z, "-").bytes.has_value());
  EXPECT_FALSE(wrong.z.IsFilePasswordValid("-", "px"));
}

// An AE-1 item (vendor version 1) of another writer is read like AE-2 and its
// code is checked; its CRC-32 must agree as well.
TEST(CryptoArchive, VendorVersionOneItemsAreReadAndChecked) {
  // Makes an AES item with 7-Zip, rewrites it to version 1 with the true CRC and expects it to
  // read; then spoils only the central CRC and expects native code 8.
  if (!peer::Available("7zz")) GTEST_SKIP() << "7zz not installed";
  peer::TTempDir dir("za-crypto-");
  const std::string content = "small files come as AE-1 from some writers\n";
  std::filesystem::create_directories(dir / "src");
  peer::WriteFile(dir / "src/v1.txt", content);
  ASSERT_EQ(peer::Run({"7zz", "a", "-tzip", "-mem=AES256", "-ppw", "../v1.zip", "v1.txt"}, dir / "src").ExitCode, 0);
  std::string zip = peer::ReadFile(dir / "v1.zip");
  // Rewrite both AES blocks to version 1 and both CRC fields to the real CRC-32.
  const uint32_t crc = static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size())));
  const std::string blockV2("\x01\x99\x07\x00\x02\x00", 6);
  // Each search restarts one byte past the previous match, so both the local and the central copy
  // of the block are rewritten.
  for (std::size_t at = zip.find(blockV2); at != std::string::npos; at = zip.find(blockV2, at + 1)) zip[at + 4] = 1;
  // Stores value little-endian in four bytes starting at at.
  auto putCrc = [&](std::size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) zip[at + i] = static_cast<char>(value >> (8 * i));
  };
  const std::size_t central = zip.find(std::string("PK\x01\x02", 4));
  // The local record starts at offset 0 and its CRC field is 14 bytes in; in the central record
  // the CRC field is 16 bytes in.
  putCrc(14, crc);
  putCrc(central + 16, crc);
  peer::WriteFile(dir / "v1.zip", zip);
  TReader ok(dir / "v1.zip", "pw");
  EXPECT_EQ(ReadItem(ok.z, "v1.txt").bytes.value_or("<failed>"), content);

  // Only the central CRC changes, by one bit; the local copy still holds the true value, and zip
  // keeps its version-1 blocks.
  putCrc(central + 16, crc ^ 1);
  peer::WriteFile(dir / "v1bad.zip", zip);
  TReader bad(dir / "v1bad.zip", "pw");
  // The central CRC now disagrees with the decrypted content, so the read must fail with native
  // code 8.
  EXPECT_EQ(ReadItem(bad.z, "v1.txt").nativeError, 8);
}

}  // namespace
