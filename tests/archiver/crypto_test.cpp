// The traditional cipher and the AES transform, checked against known answers and
// against real peers (Info-ZIP zip/unzip, 7-Zip, Python's zipfile) on raw entry bytes.
//
// Known answers: the PBKDF2 and HMAC values below were computed once with Python's
// hashlib.pbkdf2_hmac('sha1', password, salt, 1000, 2*K+2) and
// hmac.new(hashKey, message, hashlib.sha1).digest()[:10]; the key-stream blocks with
// `openssl enc -aes-128-ecb -nopad` over the counters 1, 2, 256, 257 written as
// 16-byte little-endian numbers.  They are embedded, so these tests need no Python.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "archiver/internal/crypto/ZAAesTransform.h"
#include "archiver/internal/format/ZAByteBuffer.h"
#include "archiver/internal/crypto/ZAClassicCipher.h"
#include "archiver/internal/crypto/ZACryptoRandom.h"
#include "archiver/internal/format/ZARecords.h"
#include "peer_tools.h"
#include "platform/Streams.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Turns each pair of hex digits into one byte; a trailing single digit is dropped and an empty
// string gives no bytes.
Bytes FromHex(const std::string& hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// Deterministic bytes of any value: each byte is bits 16 to 23 of a linear congruential state, and
// the same n and seed always give the same bytes.
Bytes PatternBytes(std::size_t n, unsigned seed = 7) {
  Bytes out(n);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : out) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  return out;
}

// Compressible bytes, so that a deflating writer really deflates.
Bytes TextBytes(std::size_t n, unsigned seed) {
  // Maps each pattern byte onto a 14-character alphabet by b % 14; byte 30, for instance, gives
  // index 2, the character 'a'.
  Bytes out = PatternBytes(n, seed);
  for (auto& b : out) b = static_cast<uint8_t>("etaoin shrdlu\n"[b % 14]);
  return out;
}

uint32_t Crc32Of(const Bytes& data) {
  // zlib's crc32 started from 0; the size is narrowed to uInt for the call.
  return static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
}

// Raw deflate, as zip entries hold it.
Bytes RawDeflate(const Bytes& plain) {
  // Level 6, window bits -15 for a raw stream without zlib header or trailer, memory level 8; a
  // failed call shows as a test failure, not an exception.
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // deflateBound gives the worst-case output for this input, plus 16 spare bytes, so one Z_FINISH
  // call can finish the stream.
  Bytes out(deflateBound(&z, plain.size()) + 16);
  z.next_in = const_cast<uint8_t*>(plain.data());
  z.avail_in = static_cast<uInt>(plain.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  // Trims the buffer to the bytes deflate actually produced.
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Inflates a raw stream in one call into at most maxSize bytes, 1 MiB by default. Larger output, a
// damaged stream or a truncated one all give nullopt, since only Z_STREAM_END counts as success.
std::optional<Bytes> RawInflate(const Bytes& packed, std::size_t maxSize = 1 << 20) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return std::nullopt;
  Bytes out(maxSize);
  z.next_in = const_cast<uint8_t*>(packed.data());
  z.avail_in = static_cast<uInt>(packed.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int r = inflate(&z, Z_FINISH);
  out.resize(z.total_out);
  inflateEnd(&z);
  if (r != Z_STREAM_END) return std::nullopt;
  return out;
}

Bytes ReadFileBytes(const std::string& path) {
  const std::string bytes = peer::ReadFile(path);
  return Bytes(bytes.begin(), bytes.end());
}

void WriteFileBytes(const std::string& path, const Bytes& data) { peer::WriteFile(path, std::string(data.begin(), data.end())); }

// Runs a peer program; its exit status (-1 when it could not run).
int RunPeer(const std::vector<std::string>& argv, const std::string& cwd = {}) { return peer::Run(argv, cwd).ExitCode; }

// ---------------------------------------------------------------------------------
// A zip of one entry, taken apart or put together byte by byte.

struct TRawEntry {
  // The local record's fields as read, in file order.
  TZALocalFileHeader header;
  std::string name;
  Bytes extra;
  Bytes data;  // exactly header.compSize bytes after the local record (or to the next signature)
};

// Reads the first local record of an archive.  With flag bit 3 the sizes sit in the
// central directory, so the data is taken up to compressedSizeOverride.
TRawEntry ParseFirstEntry(const Bytes& zip, std::optional<uint32_t> compressedSizeOverride = std::nullopt) {
  // Reads the local record field by field in its file order, each little-endian.
  TZAByteReader r(zip.data(), zip.size());
  TRawEntry e;
  e.header.signature = r.GetU32();
  e.header.extractVersion = r.GetU16();
  e.header.genPurposeFlag = r.GetU16();
  e.header.compMethod = r.GetU16();
  e.header.lastModTime = r.GetU16();
  e.header.lastModDate = r.GetU16();
  e.header.crc32 = r.GetU32();
  e.header.compSize = r.GetU32();
  e.header.unCompSize = r.GetU32();
  e.header.nameLength = r.GetU16();
  e.header.extraLength = r.GetU16();
  e.name = r.GetString(e.header.nameLength);
  e.extra.resize(e.header.extraLength);
  r.GetBytes(e.extra.data(), e.extra.size());
  // The override wins when given; otherwise the local record's own compressed size decides how
  // many data bytes are taken.
  const uint32_t size = compressedSizeOverride.value_or(e.header.compSize);
  e.data.resize(size);
  r.GetBytes(e.data.data(), e.data.size());
  // Ok() turns false when any read above ran past the archive's end, for instance a size larger
  // than the file.
  EXPECT_TRUE(r.Ok());
  EXPECT_EQ(e.header.signature, ZipLocalHeaderSignature);
  return e;
}

// The compressed size from the first central header (for entries with bit 3 set).
uint32_t CentralCompressedSize(const Bytes& zip) {
  // Scans byte by byte for the central signature and needs 46 bytes from there, the size of the
  // fixed central record that BuildSingleEntryZip writes.
  for (std::size_t i = 0; i + 46 <= zip.size(); ++i) {
    TZAByteReader r(zip.data() + i, zip.size() - i);
    if (r.GetU32() != ZipCentralDirSignature) continue;
    // After the 4-byte signature, 16 bytes of versions, flags, method, time, date and CRC are
    // skipped, which reaches the compressed size at offset 20.
    r.Skip(16);
    return r.GetU32();
  }
  ADD_FAILURE() << "no central header";
  return 0;
}

// Finds an extra block's data by id.
std::optional<Bytes> FindExtra(const Bytes& extra, uint16_t id) {
  // Walks blocks of 16-bit id, 16-bit size and data; returns the first with the wanted id, or
  // nullopt when none matches or a block's size runs past the end.
  TZAByteReader r(extra.data(), extra.size());
  while (r.Remaining() >= ExtraBlockHeaderSize) {
    const uint16_t blockId = r.GetU16();
    const uint16_t size = r.GetU16();
    Bytes data(size);
    if (!r.GetBytes(data.data(), size)) return std::nullopt;
    if (blockId == id) return data;
  }
  return std::nullopt;
}

// Fields of a one-entry archive: by default an encrypted, stored entry named data.bin; data holds
// the stored bytes exactly as they go into the file.
struct TEntryRecipe {
  std::string name = "data.bin";
  uint16_t flags = FlagEncrypted;
  uint16_t method = MethodStored;
  // Defaults to 0, the CRC an AE-2 entry carries.
  uint32_t crc = 0;
  uint32_t uncompSize = 0;
  Bytes extra;
  Bytes data;
};

constexpr uint16_t TestDosTime = 0x6C21;  // 13:33:02
constexpr uint16_t TestDosDate = 0x5A8E;  // 2025-04-14

// A complete one-entry archive, as a careful writer lays it out.
Bytes BuildSingleEntryZip(const TEntryRecipe& s) {
  // Writes the local record and data, then the central record, then the end record, so the local
  // record is at offset 0 and the central one follows the data.
  Bytes zip;
  TZAByteWriter w(zip);
  // The fields both records share, in the same order; the compressed size is data's length, so the
  // header always agrees with the bytes written.
  auto putCommon = [&](uint16_t version) {
    w.PutU16(version);
    w.PutU16(s.flags);
    w.PutU16(s.method);
    w.PutU16(TestDosTime);
    w.PutU16(TestDosDate);
    w.PutU32(s.crc);
    w.PutU32(static_cast<uint32_t>(s.data.size()));
    w.PutU32(s.uncompSize);
    w.PutU16(static_cast<uint16_t>(s.name.size()));
    w.PutU16(static_cast<uint16_t>(s.extra.size()));
  };
  w.PutU32(ZipLocalHeaderSignature);
  putCommon(ZipVersionDefault);
  w.PutString(s.name);
  w.PutBytes(s.extra.data(), s.extra.size());
  w.PutBytes(s.data.data(), s.data.size());
  // Noted before the central record is written, so the end record can give its offset and, below,
  // its size.
  const auto centralOffset = static_cast<uint32_t>(zip.size());
  w.PutU32(ZipCentralDirSignature);
  w.PutU16(ZipVersionDefault);
  putCommon(ZipVersionDefault);
  w.PutU16(0);           // comment length
  w.PutU16(0);           // disk number start
  w.PutU16(0);           // internal attributes
  w.PutU32(0x20);        // external attributes: archive
  w.PutU32(0);           // local header offset
  w.PutString(s.name);
  w.PutBytes(s.extra.data(), s.extra.size());
  // The one central record's size: 46 fixed bytes plus the name and the extra field.
  const auto centralSize = static_cast<uint32_t>(zip.size()) - centralOffset;
  w.PutU32(ZipCentralDirEndSignature);
  // Disk numbers 0 and 0, one entry on this disk and one in total, then the directory's size and
  // offset and an empty comment.
  w.PutU16(0);
  w.PutU16(0);
  w.PutU16(1);
  w.PutU16(1);
  w.PutU32(centralSize);
  w.PutU32(centralOffset);
  w.PutU16(0);
  return zip;
}

// Wraps BuildAesExtraData's output in an extra block with the AES id and its length, ready for
// TEntryRecipe::extra.
Bytes AesExtraBlock(uint16_t vendorVersion, uint8_t strength, uint16_t actualMethod) {
  TZAAesExtraInfo info;
  info.vendorVersion = vendorVersion;
  info.strength = strength;
  info.actualMethod = actualMethod;
  const auto data = BuildAesExtraData(info);
  Bytes block;
  TZAByteWriter w(block);
  w.PutU16(AesExtraID);
  w.PutU16(static_cast<uint16_t>(data.size()));
  w.PutBytes(data.data(), data.size());
  return block;
}

// Encrypts data with the transform as the archiver does: start block, chunks of the
// given size, end block.
Bytes AesEncryptItem(TAESCryptoTransform& t, const std::string& password, Bytes data, std::size_t chunk) {
  // A default item; the transform is set to encryption and then keyed, which in that mode draws a
  // fresh salt, so two calls give different bytes for the same input.
  const TDirItem item;
  t.Initialize(TCryptoTransformMode::Encryption, item);
  t.GenerateKey(password);
  // The start block comes first; its size is bits/16 + 2, e.g. 18 bytes for 256 bits.
  Bytes out = t.GetFileStorageStartBlock();
  for (std::size_t at = 0; at < data.size(); at += chunk) {
    const auto n = static_cast<int32_t>(std::min(chunk, data.size() - at));
    // Encrypts in place chunk by chunk; the key stream and the code carry over between calls, so
    // the chunk size does not change the output.
    t.EncryptBuffer(data.data(), static_cast<int32_t>(at), n, data.data(), static_cast<int32_t>(at));
  }
  out.insert(out.end(), data.begin(), data.end());
  // Taken only after all data is encrypted: the 10-byte code that ends the item.
  const Bytes code = t.GetFileStorageEndBlock();
  out.insert(out.end(), code.begin(), code.end());
  return out;
}

// Reads an AES item's stored bytes as the archiver does.  Returns the plain
// (still compressed) data when the password fits and the authentication code agrees.
std::optional<Bytes> AesDecryptItem(int32_t keyBits, const std::string& password, const Bytes& stored,
                                    std::size_t chunk = 4096) {
  // The transform is always told the real method is stored; the result is the data as stored,
  // which the caller inflates when needed.
  TAESCryptoTransform t(keyBits, AesVendorVersion2, MethodStored);
  const TDirItem item;
  t.Initialize(TCryptoTransformMode::Decryption, item);
  t.GenerateKey(password);
  TMemoryStream stream;
  stream.WriteBuffer(stored.data(), static_cast<int64_t>(stored.size()));
  stream.SetPosition(0);
  // Reads the start block from the stream's start and leaves the stream at the ciphertext; the
  // password check below uses it.
  t.LoadFileStorageStartBlock(stream, 0);
  if (!t.CheckPassword(password, item)) return std::nullopt;
  // The ciphertext is what remains after the start and end blocks, e.g. 3028 - 18 - 10 = 3000
  // bytes for 256 bits; a stream too short for both gives a negative count and nullopt.
  const int64_t count = static_cast<int64_t>(stored.size()) - t.GetFileStorageStartBlockSize() - t.GetFileStorageEndBlockSize();
  if (count < 0) return std::nullopt;
  Bytes data(static_cast<std::size_t>(count));
  stream.ReadBuffer(data.data(), count);
  for (std::size_t at = 0; at < data.size(); at += chunk) {
    const auto n = static_cast<int32_t>(std::min(chunk, data.size() - at));
    // Decrypts in place in chunks of the given size, 4096 by default.
    t.DecryptBuffer(data.data(), static_cast<int32_t>(at), n, data.data(), static_cast<int32_t>(at));
  }
  // The stream now stands at the code, so the end block can only be read after all the data;
  // IsDirItemCorrupted then decides, true meaning reject.
  t.LoadFileStorageEndBlock(stream, 0);
  if (t.IsDirItemCorrupted(item, 0)) return std::nullopt;
  return data;
}

// Decrypts a traditional item's stored bytes; nullopt when the header check fails.
std::optional<Bytes> ClassicDecryptItem(const std::string& password, const Bytes& stored, uint32_t crc,
                                        uint16_t dosTime, uint16_t flags) {
  // The header check reads the 12-byte header from the stream and sets keys; on failure nothing is
  // decrypted.
  TMemoryStream stream;
  stream.WriteBuffer(stored.data(), static_cast<int64_t>(stored.size()));
  stream.SetPosition(0);
  TZAClassicKeys keys;
  if (!CheckClassicPassword(stream, password, keys, crc, dosTime, flags)) return std::nullopt;
  // The data after the header is decrypted with the keys as the check left them; the CRC is not
  // checked here, so callers compare it themselves.
  Bytes data(stored.begin() + ClassicHeaderSize, stored.end());
  ClassicDecryptBuffer(data.data(), static_cast<int64_t>(data.size()), keys);
  return data;
}

// The random header, made for this password and CRC, comes first; the data is then encrypted with
// the same keys, continuing where the header left them.
Bytes ClassicEncryptItem(const std::string& password, const Bytes& plainData, uint32_t crc) {
  TZAClassicKeys keys;
  const TZAClassicHeader header = ClassicMakeEncryptionHeader(password, crc, keys);
  Bytes out(header.begin(), header.end());
  Bytes data = plainData;
  ClassicEncryptBuffer(static_cast<int64_t>(data.size()), 0, data.data(), keys);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// ===================================================================================
// Traditional cipher

TEST(ClassicCipher, KeysFollowTheApplicationNote) {
  // The start values and one step of the note's update_keys, worked by hand:
  // key0 = crc32step(0x12345678, 'a'), key1 = (0x23456789 + (key0 & 0xFF)) * 134775813 + 1,
  // key2 = crc32step(0x34567890, key1 >> 24).
  TZAClassicKeys keys;
  // An empty password leaves the three keys at their start values.
  ClassicInitKeys("", keys);
  EXPECT_EQ(keys.key0, 0x12345678u);
  EXPECT_EQ(keys.key1, 0x23456789u);
  EXPECT_EQ(keys.key2, 0x34567890u);

  // zlib's CRC table supplies the byte-wise CRC step used for key0 and key2.
  const auto* table = get_crc_table();
  auto step = [&](uint32_t crc, uint8_t b) { return static_cast<uint32_t>(table[(crc ^ b) & 0xFF]) ^ (crc >> 8); };
  const uint32_t k0 = step(0x12345678u, 'a');
  const uint32_t k1 = (0x23456789u + (k0 & 0xFF)) * 134775813u + 1;
  const uint32_t k2 = step(0x34567890u, static_cast<uint8_t>(k1 >> 24));
  ClassicInitKeys("a", keys);
  EXPECT_EQ(keys.key0, k0);
  EXPECT_EQ(keys.key1, k1);
  EXPECT_EQ(keys.key2, k2);
  // The next key-stream byte comes from key2's low 16 bits with bit 1 set: t * (t ^ 1), shifted
  // right by 8 and cut to a byte.
  const uint32_t t = (k2 | 2) & 0xFFFF;
  EXPECT_EQ(ClassicDecryptByte(keys), static_cast<uint8_t>((t * (t ^ 1)) >> 8));
}

TEST(ClassicCipher, EncryptBufferHonoursStartAndDecryptRoundTrips) {
  const Bytes plain = PatternBytes(3000);
  // Five 0xAA bytes sit in front of the plain text so the start offset can be checked.
  Bytes buffer(plain.size() + 5, 0xAA);
  std::copy(plain.begin(), plain.end(), buffer.begin() + 5);
  TZAClassicKeys enc;
  ClassicInitKeys("pw\xE9", enc);
  ClassicEncryptBuffer(static_cast<int64_t>(plain.size()), 5, buffer.data(), enc);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 5), Bytes(5, 0xAA)) << "bytes before start untouched";
  Bytes cipher(buffer.begin() + 5, buffer.end());
  EXPECT_NE(cipher, plain);

  // Decrypting in uneven pieces gives the plain text: the keys carry across calls.
  TZAClassicKeys dec;
  ClassicInitKeys("pw\xE9", dec);
  std::size_t at = 0;
  // Pieces 1 + 7 + 1000 + 1992 add up to the 3000 encrypted bytes.
  for (const std::size_t piece : {1u, 7u, 1000u, 1992u}) {
    ClassicDecryptBuffer(cipher.data() + at, static_cast<int64_t>(piece), dec);
    at += piece;
  }
  EXPECT_EQ(cipher, plain);
  // Having processed the same bytes, both key sets end in the same state.
  EXPECT_EQ(dec.key0, enc.key0);
  EXPECT_EQ(dec.key1, enc.key1);
  EXPECT_EQ(dec.key2, enc.key2);
}

TEST(ClassicCipher, HeaderCheckUsesByteElevenOnly) {
  // With CRC 0xA1B2C3D4 the decrypted header ends in 0xB2 then 0xA1, the CRC's third and top
  // bytes.
  const uint32_t crc = 0xA1B2C3D4;
  // Fixed random bytes make the header reproducible.
  const TZAClassicHeaderSeed seed{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  TZAClassicKeys keys;
  const TZAClassicHeader header = ClassicEncryptHeader("secret", crc, seed, keys);
  const TZAClassicHeader plain = ClassicDecryptHeader("secret", keys, header);
  EXPECT_EQ(plain[10], 0xB2);
  EXPECT_EQ(plain[11], 0xA1);

  struct TCase {
    const char* what;
    uint32_t crc;
    uint16_t time;
    uint16_t flags;
    bool expected;
  };
  // Byte 11 alone decides: changing the CRC's third byte from 0xB2 to 0x77 still passes, changing
  // its top byte fails; with bit 3 set, 0xA1FF's high byte 0xA1 matches and 0x1200's 0x12 does
  // not, whatever the CRC.
  const TCase cases[] = {
      {"CRC top byte matches", crc, 0, 0, true},
      {"only byte 10 differs", (crc & 0xFF00FFFF) | 0x00770000, 0, 0, true},
      {"top byte differs", crc ^ 0x01000000, 0, 0, false},
      {"bit 3: checked against the time's high byte", 0, 0xA1FF, FlagDataDescriptor, true},
      {"bit 3: CRC ignored", crc, 0x1200, FlagDataDescriptor, false},
  };
  for (const auto& c : cases) {
    TMemoryStream stream;
    stream.WriteBuffer(header.data(), ClassicHeaderSize);
    // One byte after the header shows the check reads exactly 12 bytes, even when it fails.
    stream.WriteBuffer("x", 1);
    stream.SetPosition(0);
    TZAClassicKeys k;
    EXPECT_EQ(CheckClassicPassword(stream, "secret", k, c.crc, c.time, c.flags), c.expected) << c.what;
    EXPECT_EQ(stream.Position(), ClassicHeaderSize) << c.what;
  }
}

TEST(ClassicCipher, ShortHeaderRaisesTheStreamReadError) {
  TMemoryStream stream;
  // Eleven bytes, one short of the 12-byte header.
  stream.WriteBuffer("0123456789a", 11);
  stream.SetPosition(0);
  TZAClassicKeys keys;
  EXPECT_THROW(CheckClassicPassword(stream, "pw", keys, 0, 0, 0), EStreamError);
}

TEST(ClassicCipher, HeadersAreRandomEveryTime) {
  TZAClassicKeys keys;
  const TZAClassicHeader a = ClassicMakeEncryptionHeader("pw", 0x11223344, keys);
  // The same password and CRC still give different headers, so the random bytes are drawn anew on
  // each call.
  const TZAClassicHeader b = ClassicMakeEncryptionHeader("pw", 0x11223344, keys);
  EXPECT_NE(a, b);
  // Any byte value may appear among the random bytes (unlike AES salts).
  Bytes many(200000);
  // In 200000 bytes a missing 255 is practically impossible when every value can occur, so finding
  // one shows FillRandomBytes is not capped at 254 the way FillRandomBytesUpTo is below.
  FillRandomBytes(many.data(), many.size());
  EXPECT_NE(std::find(many.begin(), many.end(), 255), many.end());
}

// A stored entry written by Info-ZIP decrypts with our cipher, and given the same
// random header bytes our cipher reproduces zip's bytes exactly.
TEST(ClassicCipherPeers, InfoZipStoredEntryDecryptsAndReencryptsIdentically) {
  if (!peer::Available("zip")) GTEST_SKIP() << "zip not installed";
  peer::TTempDir dir;
  const Bytes plain = PatternBytes(70000, 3);
  WriteFileBytes(dir / "data.bin", plain);
  // -0 stores without compression, so the entry's data is the 12-byte header plus the 70000 plain
  // bytes.
  ASSERT_EQ(RunPeer({"zip", "-q", "-0", "-P", "open sesame", "z.zip", "data.bin"}, dir.Path()), 0);
  const TRawEntry e = ParseFirstEntry(ReadFileBytes(dir / "z.zip"));
  ASSERT_EQ(e.header.genPurposeFlag & FlagEncrypted, FlagEncrypted);
  ASSERT_EQ(e.header.compMethod, MethodStored);
  ASSERT_EQ(e.data.size(), plain.size() + ClassicHeaderSize);

  const auto decrypted = ClassicDecryptItem("open sesame", e.data, e.header.crc32, e.header.lastModTime, e.header.genPurposeFlag);
  ASSERT_TRUE(decrypted.has_value());
  EXPECT_EQ(*decrypted, plain);
  EXPECT_EQ(Crc32Of(*decrypted), e.header.crc32);

  TZAClassicKeys keys;
  TZAClassicHeader stored{};
  // Decrypting zip's stored header recovers its random bytes, which then seed our own header.
  std::copy_n(e.data.begin(), ClassicHeaderSize, stored.begin());
  const TZAClassicHeader zipHeader = ClassicDecryptHeader("open sesame", keys, stored);
  TZAClassicHeaderSeed seed{};
  std::copy_n(zipHeader.begin(), ClassicRandomHeaderBytes, seed.begin());
  // Info-ZIP sets bit 3 on encrypted entries and then puts the DOS time, not the CRC,
  // into bytes 10 and 11; hand those to our header builder in the CRC's place.
  const uint32_t zipCheckBytes = (uint32_t{zipHeader[11]} << 24) | (uint32_t{zipHeader[10]} << 16);
  TZAClassicKeys ours;
  const TZAClassicHeader ourHeader = ClassicEncryptHeader("open sesame", zipCheckBytes, seed, ours);
  Bytes ourData = plain;
  // Continuing with the keys the header left, our encrypted data must then equal zip's byte for
  // byte.
  ClassicEncryptBuffer(static_cast<int64_t>(ourData.size()), 0, ourData.data(), ours);
  Bytes ourStored(ourHeader.begin(), ourHeader.end());
  ourStored.insert(ourStored.end(), ourData.begin(), ourData.end());
  ASSERT_EQ(ourStored.size(), e.data.size());
  // On a mismatch the message gives the index of the first differing byte.
  EXPECT_TRUE(ourStored == e.data) << "first difference at byte "
                                   << std::mismatch(ourStored.begin(), ourStored.end(), e.data.begin()).first - ourStored.begin();

  // A wrong password fails the header check or, one time in 256, the CRC.
  const auto wrong = ClassicDecryptItem("open sesamE", e.data, e.header.crc32, e.header.lastModTime, e.header.genPurposeFlag);
  // Passes when the header check rejects the password, or when it lets it through and the
  // decrypted bytes' CRC differs.
  EXPECT_TRUE(!wrong || Crc32Of(*wrong) != e.header.crc32);
}

// zip reading a pipe cannot seek back, so it sets bit 3 and checks the header
// against the DOS time instead of the CRC.
TEST(ClassicCipherPeers, InfoZipPipedEntryIsCheckedAgainstTheTime) {
  if (!peer::Available("zip")) GTEST_SKIP() << "zip not installed";
  peer::TTempDir dir;
  // Runs in the temp dir; the entry is named "-" and is flagged with bit 3.
  ASSERT_EQ(RunPeer({"sh", "-c", "echo 'piped data piped data' | zip -q -P pw p.zip -"}, dir.Path()), 0);
  const Bytes zip = ReadFileBytes(dir / "p.zip");
  // The data length comes from the central record, not from the local one.
  const TRawEntry e = ParseFirstEntry(zip, CentralCompressedSize(zip));
  ASSERT_EQ(e.header.genPurposeFlag & FlagDataDescriptor, FlagDataDescriptor);
  const auto decrypted = ClassicDecryptItem("pw", e.data, e.header.crc32, e.header.lastModTime, e.header.genPurposeFlag);
  ASSERT_TRUE(decrypted.has_value());
  // The entry's method decides whether the decrypted bytes are inflated before comparing.
  const Bytes plain = e.header.compMethod == MethodDeflated ? RawInflate(*decrypted).value_or(Bytes{}) : *decrypted;
  const std::string text(plain.begin(), plain.end());
  EXPECT_EQ(text, "piped data piped data\n");

  const auto wrong = ClassicDecryptItem("px", e.data, e.header.crc32, e.header.lastModTime, e.header.genPurposeFlag);
  // A wrong password that passes the one-byte check must still not inflate to the plain text.
  if (wrong) {
    const auto inflated = RawInflate(*wrong);
    EXPECT_TRUE(!inflated || *inflated != plain);
  }
}

// Entries we encrypt by hand pass unzip, 7-Zip and Python's zipfile; a wrong
// password fails each of them.
TEST(ClassicCipherPeers, OurEntriesPassUnzip7zipAndPython) {
  // Four entries, empty, tiny, 300000 bytes stored and 200000 bytes deflated, each encrypted here
  // and checked by every installed peer and by Python.
  peer::TTempDir dir;
  struct TCase {
    const char* name;
    Bytes plain;
    uint16_t method;
  };
  const TCase cases[] = {
      {"empty.bin", {}, MethodStored},
      {"small.txt", Bytes{'h', 'e', 'l', 'l', 'o', '\n'}, MethodStored},
      {"multi.bin", PatternBytes(300000, 5), MethodStored},
      {"deflated.bin", TextBytes(200000, 9), MethodDeflated},
  };
  const std::string password = "p@ss w\xF6rd";  // a cp1252 byte, as the ANSI page holds it
  for (const auto& c : cases) {
    TEntryRecipe recipe;
    recipe.name = c.name;
    recipe.method = c.method;
    // The CRC is of the plain data even when it is deflated, and it also feeds the header's check
    // byte.
    recipe.crc = Crc32Of(c.plain);
    recipe.uncompSize = static_cast<uint32_t>(c.plain.size());
    // Deflated entries are compressed first and then encrypted.
    recipe.data = ClassicEncryptItem(password, c.method == MethodDeflated ? RawDeflate(c.plain) : c.plain, recipe.crc);
    const std::string zipPath = dir / (std::string(c.name) + ".zip");
    WriteFileBytes(zipPath, BuildSingleEntryZip(recipe));
    // One wrong password in 256 passes the header's check byte; an empty entry then
    // has no data whose CRC could catch it, in any tool.
    const bool wrongIsCaught = !c.plain.empty();
    if (peer::Available("unzip")) {
      EXPECT_EQ(RunPeer({"unzip", "-P", password, "-t", zipPath}), 0) << c.name;
      if (wrongIsCaught) {
        EXPECT_NE(RunPeer({"unzip", "-P", "wrong", "-t", zipPath}), 0) << c.name;
      }
    }
    if (peer::Available("7zz")) {
      EXPECT_EQ(RunPeer({"7zz", "t", "-p" + password, zipPath}), 0) << c.name;
      if (wrongIsCaught) {
        EXPECT_NE(RunPeer({"7zz", "t", "-pwrong", zipPath}), 0) << c.name;
      }
    }
    // Python takes the password as raw bytes, given here in hex.
    const char* script =
        "import sys,zipfile\n"
        "z=zipfile.ZipFile(sys.argv[1]); z.setpassword(bytes.fromhex(sys.argv[2]))\n"
        "sys.exit(0 if z.testzip() is None and len(z.read(z.namelist()[0]))==int(sys.argv[3]) else 1)\n";
    // Hex-encodes each password byte for bytes.fromhex: '@' becomes 40 and 0xF6 becomes f6.
    std::string hex;
    for (const char ch : password) {
      char b[3];
      std::snprintf(b, sizeof b, "%02x", static_cast<uint8_t>(ch));
      hex += b;
    }
    const std::string size = std::to_string(c.plain.size());
    // The script exits 0 only when testzip finds no bad entry and the read length equals the plain
    // size.
    EXPECT_EQ(RunPeer({peer::Python(), "-c", script, zipPath, hex, size}), 0) << c.name;
    if (wrongIsCaught) {
      // A different password, given as hex, must make the script fail.
      EXPECT_NE(RunPeer({peer::Python(), "-c", script, zipPath, "77726f6e67", size}), 0) << c.name;
    }
  }
}

// ===================================================================================
// AES: key derivation and authentication against Python's hashlib/hmac

struct TKdfCase {
  // Key size: 128, 192 or 256 bits.
  int32_t bits;
  std::string password;
  std::string saltHex;
  std::string keyHex;
  std::string verifierHex;
  std::string hmacOfMessageHex;  // HMAC-SHA1(hash key, message)[:10], message below
};

// One case per strength; the second password holds an embedded NUL and a byte above 127, kept by
// building the string with an explicit length of 7, and the third password is empty.
const TKdfCase KdfCases[] = {
    {128, "password", "0102030405060708", "edcaad2188fd07306c5bdd0c982256f7", "882f", "b7abf90890fc372462f9"},
    {192, std::string("caf\xE9 \0x", 7), "a0a1a2a3a4a5a6a7a8a9aaab", "979f4ea6d8014aa6088c3ef8159d46165527b0472f798d0d",
     "ce76", "62a0b2e6439e1311ab37"},
    {256, "", "fefefefefefefefefefefefefefefefe",
     "12579fa055591120c787cac1e3b952971a32a48aa80a1ac257b5dd6a9c730551", "5ad3", "1d62196d70e34c2c16a3"},
};

Bytes KatMessage() {
  // Byte i is (7i + 3) mod 256: 3, 10, 17 at the start, 6 at i = 37.
  Bytes m(1000);
  for (std::size_t i = 0; i < m.size(); ++i) m[i] = static_cast<uint8_t>((i * 7 + 3) & 0xFF);
  return m;
}

TEST(AesTransform, KeyDerivationAndHmacMatchPythonHashlib) {
  for (const auto& c : KdfCases) {
    SCOPED_TRACE(c.bits);
    // GenerateKeyWithSalt fixes the salt, so the key, the verifier and the code can be compared
    // with the embedded values.
    TAESCryptoTransform t(c.bits, AesVendorVersion2, MethodDeflated);
    const TDirItem item;
    t.Initialize(TCryptoTransformMode::Decryption, item);
    t.GenerateKeyWithSalt(c.password, FromHex(c.saltHex));
    ASSERT_NE(t.GetKey(), nullptr);
    EXPECT_EQ(Bytes(t.GetKey(), t.GetKey() + c.bits / 8), FromHex(c.keyHex));
    EXPECT_EQ(t.PasswordVerificationValue(), FromHex(c.verifierHex));
    // Appending one character to the password must fail the verifier check.
    EXPECT_TRUE(t.CheckPassword(c.password, item));
    EXPECT_FALSE(t.CheckPassword(c.password + "x", item));

    // The code covers the ciphertext: feed the message as ciphertext in pieces.
    Bytes message = KatMessage();
    // Pieces 1 + 600 + 399 = 1000 cover the message; when decrypting, the code is computed over
    // the input, so the message plays the ciphertext.
    t.DecryptBuffer(message.data(), 0, 1, message.data(), 0);
    t.DecryptBuffer(message.data(), 1, 600, message.data(), 1);
    t.DecryptBuffer(message.data(), 601, 399, message.data(), 601);
    // The end block is the HMAC cut to 10 bytes.
    EXPECT_EQ(t.GetFileStorageEndBlock(), FromHex(c.hmacOfMessageHex));
  }
}

TEST(AesTransform, KeyStreamUsesALittleEndianCounterFromOne) {
  TAESCryptoTransform t(128, AesVendorVersion2, MethodStored);
  t.GenerateKeyWithSalt("password", FromHex("0102030405060708"));
  // 257 blocks of zeros: encrypting zeros leaves the bare key stream, one 16-byte block per
  // counter value.
  Bytes zeros(257 * 16, 0);
  // Uneven pieces across the 16-byte and the batch boundaries.
  std::size_t at = 0;
  // 5 + 11 + 17 + 4000 + 79 = 4112 = 257 * 16.
  for (const std::size_t piece : {5u, 11u, 17u, 4000u, 79u}) {
    t.EncryptBuffer(zeros.data(), static_cast<int32_t>(at), static_cast<int32_t>(piece), zeros.data(), static_cast<int32_t>(at));
    at += piece;
  }
  ASSERT_EQ(at, zeros.size());
  // block(n) is the key stream for counter n, bytes (n-1)*16 up to n*16; counter 256 carries into
  // the counter's second byte, which shows its byte order.
  auto block = [&](int n) { return Bytes(zeros.begin() + (n - 1) * 16, zeros.begin() + n * 16); };
  EXPECT_EQ(block(1), FromHex("5a87e7c220a54ff51ae948963aed2a62"));
  EXPECT_EQ(block(2), FromHex("2a25397e129a07a981e5cd237febe55e"));
  EXPECT_EQ(block(256), FromHex("218e0e3aa5704d4d251ff88db6fc9146"));
  EXPECT_EQ(block(257), FromHex("0fc441fa09a74084d1eb3f24d023adbb"));
}

TEST(AesTransform, SeparateInputAndOutputBuffersGiveTheSameResult) {
  const Bytes plain = PatternBytes(5000);
  // Two transforms keyed alike must give the same output; one works in place, the other writes 10
  // bytes into a separate buffer.
  TAESCryptoTransform a(192, AesVendorVersion2, MethodStored), b(192, AesVendorVersion2, MethodStored);
  const Bytes salt = FromHex("a0a1a2a3a4a5a6a7a8a9aaab");
  a.GenerateKeyWithSalt("k", salt);
  b.GenerateKeyWithSalt("k", salt);
  Bytes inPlace = plain;
  // EncryptBuffer returns the number of bytes it processed.
  EXPECT_EQ(a.EncryptBuffer(inPlace.data(), 0, 5000, inPlace.data(), 0), 5000);
  Bytes out(5010, 0);
  EXPECT_EQ(b.EncryptBuffer(plain.data(), 0, 5000, out.data(), 10), 5000);
  EXPECT_EQ(Bytes(out.begin() + 10, out.end()), inPlace);
  // The code depends only on the ciphertext, not on where it was written.
  EXPECT_EQ(a.GetFileStorageEndBlock(), b.GetFileStorageEndBlock());
}

TEST(AesTransform, RoundTripsForEveryStrengthSizeAndChunking) {
  for (const int32_t bits : {128, 192, 256}) {
    // Sizes 0, 1 and 15 to 17 around one 16-byte block, 4096 as exactly 256 blocks, and 100003,
    // not a multiple of 16; chunks of 1 MiB (one call) and 4093 (uneven).
    for (const std::size_t size : {0u, 1u, 15u, 16u, 17u, 4096u, 100003u}) {
      for (const std::size_t chunk : {1u << 20, 4093u}) {
        SCOPED_TRACE(testing::Message() << bits << " bits, " << size << " bytes, chunk " << chunk);
        const Bytes plain = PatternBytes(size, static_cast<unsigned>(size + bits));
        TAESCryptoTransform t(bits, AesVendorVersion2, MethodStored);
        const Bytes stored = AesEncryptItem(t, "pw", plain, chunk);
        // Overhead is the bits/16 salt, 2 verifier bytes and a 10-byte code: 20 bytes for 128
        // bits, 24 for 192, 28 for 256.
        EXPECT_EQ(stored.size(), plain.size() + static_cast<std::size_t>(bits / 16 + 2 + 10));
        // Decrypting in 1000-byte pieces data encrypted in 4093-byte chunks shows the pieces need
        // not match.
        const auto back = AesDecryptItem(bits, "pw", stored, chunk == 4093u ? 1000 : 4096);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, plain);
        // A password differing only in case must fail.
        EXPECT_FALSE(AesDecryptItem(bits, "pW", stored).has_value());
      }
    }
  }
}

TEST(AesTransform, FlippedOrMissingBytesAreDetected) {
  const Bytes plain = PatternBytes(3000);
  TAESCryptoTransform t(256, AesVendorVersion2, MethodStored);
  const Bytes stored = AesEncryptItem(t, "pw", plain, 1000);
  // For 256 bits the ciphertext starts after 16 salt and 2 verifier bytes, and the last 10 bytes
  // are the code.
  const std::size_t start = 18, code = stored.size() - 10;
  struct TCase {
    const char* what;
    std::size_t offset;
  };
  const TCase flips[] = {{"first ciphertext byte", start}, {"middle ciphertext byte", start + 1500},
                         {"last ciphertext byte", code - 1}, {"first code byte", code},
                         {"last code byte", stored.size() - 1}};
  for (const auto& f : flips) {
    Bytes damaged = stored;
    // One flipped bit anywhere in the ciphertext or the code must make the item fail.
    damaged[f.offset] ^= 0x01;
    EXPECT_FALSE(AesDecryptItem(256, "pw", damaged).has_value()) << f.what;
  }
  // A verifier flip fails the password check; a truncated item fails one of the checks.
  Bytes badVerifier = stored;
  // Byte 16 is the first verifier byte for 256 bits.
  badVerifier[16] ^= 0x80;
  EXPECT_FALSE(AesDecryptItem(256, "pw", badVerifier).has_value());
  // 0 and 10 leave no whole start block, 17 cuts the verifier, 18 keeps the start block without
  // any code, size - 1 loses one code byte.
  for (const std::size_t keep : {std::size_t{0}, std::size_t{10}, std::size_t{17}, std::size_t{18}, stored.size() - 1}) {
    EXPECT_FALSE(AesDecryptItem(256, "pw", Bytes(stored.begin(), stored.begin() + keep)).has_value()) << keep;
  }
}

TEST(AesTransform, ShortStartOrEndBlockFailsInsteadOfPassing) {
  TAESCryptoTransform t(128, AesVendorVersion2, MethodStored);
  const TDirItem item;
  t.Initialize(TCryptoTransformMode::Decryption, item);
  t.GenerateKey("pw");
  // Five bytes, fewer than the 10-byte start block for 128 bits; the check must fail rather than
  // compare an incomplete verifier.
  TStringStream shortSalt(std::string(5, 'a'));
  t.LoadFileStorageStartBlock(shortSalt, 0);
  EXPECT_FALSE(t.CheckPassword("pw", item));

  TAESCryptoTransform w(128, AesVendorVersion2, MethodStored);
  // An empty item: 10 start bytes plus the 10-byte code.
  const Bytes stored = AesEncryptItem(w, "pw", {}, 16);
  // Keeps the start block and 9 of the 10 code bytes.
  TStringStream withoutCode(std::string(stored.begin(), stored.begin() + 10 + 9));
  t.LoadFileStorageStartBlock(withoutCode, 0);
  ASSERT_TRUE(t.CheckPassword("pw", item));
  t.LoadFileStorageEndBlock(withoutCode, 0);
  // A short code counts as corruption rather than passing.
  EXPECT_TRUE(t.IsDirItemCorrupted(item, 0));
}

TEST(AesTransform, ANewPasswordAfterAFailedCheckRederivesKeys) {
  const Bytes plain = PatternBytes(777);
  TAESCryptoTransform w(192, AesVendorVersion2, MethodStored);
  const Bytes stored = AesEncryptItem(w, "right", plain, 100);
  TAESCryptoTransform t(192, AesVendorVersion2, MethodStored);
  const TDirItem item;
  t.Initialize(TCryptoTransformMode::Decryption, item);
  t.GenerateKey("wrong");
  TStringStream s(std::string(stored.begin(), stored.end()));
  t.LoadFileStorageStartBlock(s, 0);
  EXPECT_FALSE(t.CheckPassword("wrong", item));
  EXPECT_TRUE(t.CheckPassword("right", item));  // checking alone changes nothing
  EXPECT_EQ(t.GetPassword(), "wrong");
  t.GenerateKey("still wrong");  // new keys must not pass off their own verifier as the stored one
  EXPECT_FALSE(t.CheckPassword("still wrong", item));
  t.GenerateKey("right");
  // Loading the start block moved the stream, so it is rewound before loading again under the
  // right keys.
  s.SetPosition(0);
  t.LoadFileStorageStartBlock(s, 0);
  ASSERT_TRUE(t.CheckPassword("right", item));
  Bytes data(plain.size());
  // The 777 ciphertext bytes follow the start block.
  s.ReadBuffer(data.data(), static_cast<int64_t>(data.size()));
  t.DecryptBuffer(data.data(), 0, static_cast<int32_t>(data.size()), data.data(), 0);
  EXPECT_EQ(data, plain);
  t.LoadFileStorageEndBlock(s, 0);
  EXPECT_FALSE(t.IsDirItemCorrupted(item, 0));
}

TEST(AesTransform, SaltsAreFreshAndNeverHoldByte255) {
  Bytes bytes(300000);
  // Bytes capped at 254: over 300000 draws, 255 must never appear, yet both ends, 0 and 254, must.
  FillRandomBytesUpTo(bytes.data(), bytes.size(), 254);
  EXPECT_EQ(std::find(bytes.begin(), bytes.end(), 255), bytes.end());
  EXPECT_NE(std::find(bytes.begin(), bytes.end(), 254), bytes.end());
  EXPECT_NE(std::find(bytes.begin(), bytes.end(), 0), bytes.end());

  std::vector<Bytes> salts;
  // Eight transforms keyed with the same password must each get a 16-byte salt without 255, all
  // different.
  for (int i = 0; i < 8; ++i) {
    TAESCryptoTransform t(256, AesVendorVersion2, MethodStored);
    t.Initialize(TCryptoTransformMode::Encryption, TDirItem{});
    t.GenerateKey("same password");
    ASSERT_EQ(t.SaltValue().size(), 16u);
    EXPECT_EQ(std::find(t.SaltValue().begin(), t.SaltValue().end(), 255), t.SaltValue().end());
    for (const auto& earlier : salts) EXPECT_NE(earlier, t.SaltValue());
    salts.push_back(t.SaltValue());
  }
}

TEST(AesTransform, SizesAndExtraFieldByStrength) {
  struct TCase {
    int32_t bits;
    uint16_t keyBytes;
    int32_t startBlock;
    uint8_t strength;
    TZACryptoAlgorithm algorithm;
  };
  // Strengths 1, 2, 3 for 128, 192, 256 bits; the start block is half the key length plus the
  // 2-byte verifier: 10, 14, 18.
  const TCase cases[] = {{128, 16, 10, 1, TZACryptoAlgorithm::caAES_128},
                         {192, 24, 14, 2, TZACryptoAlgorithm::caAES_192},
                         {256, 32, 18, 3, TZACryptoAlgorithm::caAES_256}};
  for (const auto& c : cases) {
    const auto t = TAESCryptoTransform::CreateAESEncryption(c.bits, 2, MethodDeflated);
    EXPECT_EQ(t->KeyLengthBytes(), c.keyBytes);
    EXPECT_EQ(t->GetFileStorageStartBlockSize(), c.startBlock);
    EXPECT_EQ(t->GetFileStorageEndBlockSize(), 10);
    const TZAExtraFieldDataBlock block = t->GetExtraFieldData();
    EXPECT_EQ(block.headerID, 0x9901);
    EXPECT_EQ(block.dataSize, 7);
    EXPECT_EQ(block.data, (Bytes{0x02, 0x00, 0x41, 0x45, c.strength, 0x08, 0x00}));
    EXPECT_EQ(AesKeyBits(c.algorithm), c.bits);
    TZACryptoAlgorithm parsed = TZACryptoAlgorithm::caPkzipClassic;
    EXPECT_TRUE(AesAlgorithmFromStrength(c.strength, parsed));
    EXPECT_EQ(parsed, c.algorithm);
  }
  // A non-AES algorithm has no key size.
  EXPECT_EQ(AesKeyBits(TZACryptoAlgorithm::caPkzipClassic), 0);
  TZACryptoAlgorithm unchanged = TZACryptoAlgorithm::caAES_192;
  // Strength 4 is rejected and the output keeps its previous value.
  EXPECT_FALSE(AesAlgorithmFromStrength(4, unchanged));
  EXPECT_EQ(unchanged, TZACryptoAlgorithm::caAES_192);
  // 512 is not an AES key size, so construction throws.
  EXPECT_THROW(TAESCryptoTransform(512, 2, 8), std::invalid_argument);
}

TEST(AesTransform, ExtraFieldParsing) {
  TZAAesExtraInfo info;
  // Vendor version 1 with real method 0, laid out as ParseAesExtraData reads it.
  const Bytes version1{0x01, 0x00, 0x41, 0x45, 0x01, 0x00, 0x00};
  ASSERT_TRUE(ParseAesExtraData(version1.data(), version1.size(), info));
  EXPECT_EQ(info.vendorVersion, 1);
  EXPECT_EQ(info.vendorId, 0x4541);
  EXPECT_EQ(info.strength, 1);
  EXPECT_EQ(info.actualMethod, 0);
  // One byte more than needed is accepted and ignored.
  const Bytes longer{0x02, 0x00, 0x41, 0x45, 0x03, 0x08, 0x00, 0xFF};
  ASSERT_TRUE(ParseAesExtraData(longer.data(), longer.size(), info));
  EXPECT_EQ(info.strength, 3);
  EXPECT_EQ(info.actualMethod, 8);
  TZAAesExtraInfo untouched;
  untouched.strength = 9;
  // Six bytes are too few; the output keeps its old strength.
  EXPECT_FALSE(ParseAesExtraData(longer.data(), 6, untouched));
  EXPECT_EQ(untouched.strength, 9);
}

TEST(AesTransform, ResetForgetsKeys) {
  TAESCryptoTransform t(128, 2, 0);
  t.Initialize(TCryptoTransformMode::Encryption, TDirItem{});
  t.GenerateKey("pw");
  ASSERT_NE(t.GetKey(), nullptr);
  // Reset clears the key and the password; encrypting then throws until GenerateKey runs again.
  t.Reset();
  EXPECT_EQ(t.GetKey(), nullptr);
  EXPECT_EQ(t.GetPassword(), "");
  Bytes b(4);
  EXPECT_THROW(t.EncryptBuffer(b.data(), 0, 4, b.data(), 0), std::logic_error);
  t.GenerateKey("again");
  EXPECT_EQ(t.EncryptBuffer(b.data(), 0, 4, b.data(), 0), 4);
}

// ===================================================================================
// AES against 7-Zip

// Entries 7-Zip writes with each strength, stored and deflated, decrypt and
// authenticate here.
TEST(AesPeers, SevenZipEntriesDecryptAndAuthenticate) {
  if (!peer::Available("7zz")) GTEST_SKIP() << "7zz not installed";
  peer::TTempDir dir;
  // 1500000 bytes, more than 1 MiB, so the data spans more than one reader chunk.
  const Bytes plain = TextBytes(1500000, 11);  // more than one 1 MiB chunk
  WriteFileBytes(dir / "data.bin", plain);
  struct TCase {
    const char* method;
    int32_t bits;
    const char* level;
  };
  // -mx=0 stores and -mx=5 deflates; each strength is tried stored.
  const TCase cases[] = {{"AES128", 128, "-mx=0"}, {"AES192", 192, "-mx=0"}, {"AES256", 256, "-mx=0"},
                         {"AES256", 256, "-mx=5"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.level);
    const std::string zipPath = dir / (std::string(c.method) + c.level + ".zip");
    ASSERT_EQ(RunPeer({"7zz", "a", "-tzip", std::string("-mem=") + c.method, c.level, "-pse cret", zipPath, "data.bin"},
                      dir.Path()),
              0);
    const TRawEntry e = ParseFirstEntry(ReadFileBytes(zipPath));
    EXPECT_EQ(e.header.compMethod, MethodAes);
    const auto extraData = FindExtra(e.extra, AesExtraID);
    ASSERT_TRUE(extraData.has_value());
    TZAAesExtraInfo info;
    ASSERT_TRUE(ParseAesExtraData(extraData->data(), extraData->size(), info));
    // strength = bits/64 - 1 maps 128, 192, 256 to 1, 2, 3.
    EXPECT_EQ(info.strength, c.bits / 64 - 1);

    // Decrypts in 1 MiB chunks, so the stored data takes two calls.
    const auto decrypted = AesDecryptItem(c.bits, "se cret", e.data, 1 << 20);
    ASSERT_TRUE(decrypted.has_value());
    EXPECT_EQ(info.actualMethod, std::string(c.level) == "-mx=0" ? MethodStored : MethodDeflated);
    const Bytes result =
        info.actualMethod == MethodDeflated ? RawInflate(*decrypted, plain.size()).value_or(Bytes{}) : *decrypted;
    EXPECT_EQ(result, plain);
    EXPECT_FALSE(AesDecryptItem(c.bits, "se creT", e.data).has_value());

    Bytes damaged = e.data;
    // Flips one bit in the middle of the stored data.
    damaged[damaged.size() / 2] ^= 0x40;
    EXPECT_FALSE(AesDecryptItem(c.bits, "se cret", damaged).has_value());
  }
}

// Entries we encrypt by hand, in the AE-2 form (CRC field 0), pass 7-Zip's test
// and bsdtar's extraction; a wrong password fails.
TEST(AesPeers, OurEntriesPassSevenZipAndBsdtar) {
  peer::TTempDir dir;
  struct TCase {
    const char* name;
    Bytes plain;
    uint16_t method;
    int32_t bits;
  };
  // Each strength stored, plus a deflated AES-256 entry; 2500000 bytes span several 1 MiB chunks.
  const TCase cases[] = {
      {"empty128.bin", {}, MethodStored, 128},
      {"small192.txt", Bytes{'h', 'i', '\n'}, MethodStored, 192},
      {"multi256.bin", PatternBytes(2500000, 4), MethodStored, 256},
      {"deflated256.bin", TextBytes(300000, 8), MethodDeflated, 256},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TEntryRecipe recipe;
    recipe.name = c.name;
    recipe.method = MethodAes;
    recipe.crc = 0;  // AE-2
    recipe.uncompSize = static_cast<uint32_t>(c.plain.size());
    // The extra block carries the inner method, while the header says MethodAes.
    recipe.extra = AesExtraBlock(AesVendorVersion2, static_cast<uint8_t>(c.bits / 64 - 1), c.method);
    TAESCryptoTransform t(c.bits, AesVendorVersion2, c.method);
    recipe.data = AesEncryptItem(t, "pass word", c.method == MethodDeflated ? RawDeflate(c.plain) : c.plain, 1 << 20);
    const std::string zipPath = dir / (std::string(c.name) + ".zip");
    WriteFileBytes(zipPath, BuildSingleEntryZip(recipe));
    if (peer::Available("7zz")) {
      EXPECT_EQ(RunPeer({"7zz", "t", "-ppass word", zipPath}), 0);
      EXPECT_NE(RunPeer({"7zz", "t", "-pwrong", zipPath}), 0);
    }
    if (peer::Available("bsdtar")) {
      // -xOf writes the entry to standard output, which must equal the plain data.
      const peer::TRunResult out = peer::Run({"bsdtar", "-xOf", zipPath, "--passphrase", "pass word"});
      EXPECT_EQ(out.ExitCode, 0);
      EXPECT_TRUE(out.Output == std::string(c.plain.begin(), c.plain.end()));
      EXPECT_NE(RunPeer({"bsdtar", "-xOf", zipPath, "--passphrase", "wrong"}), 0);
    }
  }
}

}  // namespace
