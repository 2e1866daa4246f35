// The write side of the data engine: CRC-32, the chunked deflate compressor that
// turns one item's source into its stored bytes.
//
// The stored data of a deflated item is one raw deflate stream (RFC 1951): zlib is
// started with -15 window bits, so it writes neither the zlib header nor the
// Adler-32 trailer that a zlib stream would carry and that zip readers must not
// see.  The source is cut in chunks whose size depends on the level; each chunk is
// deflated on its own, primed with the 32 KiB before it and ended by a sync flush
// (ZAChunkDeflater.h), so that chunks made on several threads join into the same
// stream one thread makes.  Their CRC-32s join with crc32_combine.  Memory does not
// grow with the size of a file: a feed holds one chunk at a time.
#include "archiver/internal/codec/ZACompressor.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "archiver/internal/codec/ZAChunkFeed.h"
#include "archiver/ZABaseArchiver.h"
#include "archiver/internal/directory/ZADirManager.h"
#include "archiver/internal/format/ZARecords.h"
#include "archiver/ZAUnsupported.h"
#include "archiver/ZAZlib.h"

namespace {

constexpr int ChunkSmall = 0x80000;    // 512 KiB: the fast levels, where zlib is quick
constexpr int ChunkMedium = 0x100000;  // 1 MiB
constexpr int ChunkLarge = 0x180000;   // 1.5 MiB: the slow levels

}  // namespace

// ------------------------------------------------------------------ small routines

int CheckCompressionResult(int Code) {
  if (Code < 0) throw ECompressionError("error " + std::to_string(Code));
  return Code;
}

int GetBufferSizeByMode(uint8_t Mode) {
  if (Mode >= 1 && Mode <= 3) return ChunkSmall;
  if (Mode >= 7 && Mode <= 9) return ChunkLarge;
  return ChunkMedium;
}

TZACompressionLevel ModeToLevel(uint8_t Mode) {
  if (Mode >= 1 && Mode <= 3) return clFastest;
  if (Mode >= 4 && Mode <= 6) return clNormal;
  if (Mode >= 7 && Mode <= 9) return clMax;
  return clNone;
}

uint8_t LevelToMode(TZACompressionLevel Level) {
  switch (Level) {
    case clFastest: return 1;
    case clNormal: return 6;
    case clMax: return 9;
    case clNone: break;
  }
  return 0;
}

uint16_t GetZlibHeader(int Mode) {
  // The second byte is the FLEVEL/FCHECK byte zlib itself writes for that level.
  if (Mode == 0) return 0xDA78;
  if (Mode == 1 || Mode == 2) return 0x0178;
  if (Mode == 3 || Mode == 4) return 0x5E78;
  if (Mode == 5 || Mode == 6) return 0x9C78;
  if (Mode >= 7 && Mode <= 9) return 0xDA78;
  return 0;
}

// zlib's crc32 keeps the register complemented between calls; ours is raw.
uint32_t UpdateCRC32Buffer(uint32_t Crc, const void* Buffer, int64_t Count) {
  if (Count <= 0) return Crc;
  uLong reg = ~Crc & 0xFFFFFFFFu;
  const auto* p = static_cast<const Bytef*>(Buffer);
  while (Count > 0) {
    const uInt piece = static_cast<uInt>(std::min<int64_t>(Count, std::numeric_limits<uInt>::max()));
    reg = crc32(reg, p, piece);
    p += piece;
    Count -= piece;
  }
  return ~static_cast<uint32_t>(reg);
}

uint32_t UpdateCRC32(const void* Buffer, int64_t Count, uint32_t& Crc) {
  Crc = UpdateCRC32Buffer(Crc, Buffer, Count);
  return Crc;
}

uint32_t CRC32Step(uint8_t B, uint32_t Crc) { return UpdateCRC32Buffer(Crc, &B, 1); }

// ------------------------------------------------------------------ encryption plan

bool TZABaseArchiver::IsAesItem(const TDirItem& Item) const {
  // The native layout has no AES extra field, so its items fall back to
  // the traditional cipher rather than becoming unreadable.
  const bool native = DMHandle && DMHandle->CentralDirEnd.signature == NativeCentralDirEndSignature;
  return isZIPFormat && !native && !Item.Work().Password.empty() &&
         FZACryptoAlgorithm != TZACryptoAlgorithm::caPkzipClassic;
}

TZAPackRecipe TZABaseArchiver::PackRecipeFor(const TDirItem& Item, int64_t Size) const {
  TZAPackRecipe recipe;
  recipe.Size = Size;
  recipe.ChunkSize = GetBufferSizeByMode(Item.Work().CompressionMode);
  recipe.Level = Item.Work().CompressionMode;
  recipe.Deflated = Item.CompressionMethod != MethodStored;
  // Always the item's own password: the one its encrypted flag was set for, even
  // when the archiver's Password changed before the commit.
  recipe.Cipher.Encrypted = !Item.Work().Password.empty();
  recipe.Cipher.Aes = IsAesItem(Item);
  recipe.Cipher.Algorithm = FZACryptoAlgorithm;
  recipe.Cipher.Password = Item.Work().Password;
  recipe.Cipher.CompressionMethod = Item.CompressionMethod;
  return recipe;
}

// ------------------------------------------------------------------ CompressItem

bool TZABaseArchiver::CompressItem(TZAChunkFeed& Feed, TStream& OutStream, TDirItem& Item) {
  const TZAPackRecipe& recipe = Feed.Recipe();
  TZAZipCentralDir record = Item.CentralDir;
  const int64_t size = recipe.Size;
  const bool aes = recipe.Cipher.Aes;
  if (aes) {
    record.compMethod = MethodAes;
    Item.ZAEncryptionAlgorithm = recipe.Cipher.Algorithm;
  } else {
    // A refreshed item may have been AES before; reading it back in this session
    // must not take its new data for AES.
    Item.ZAEncryptionAlgorithm = TZACryptoAlgorithm::caPkzipClassic;
  }

  int64_t compressedSize = 0;
  // A traditional header carries the CRC of the whole source, so the source is read
  // twice when encrypting; the second pass must give the same bytes.  AES items
  // need no CRC up front (AE-2 stores none), so their source is read once.
  std::unique_ptr<TZAItemEncryptor> encryptor;
  uint32_t expectedCrc = 0;
  if (recipe.Cipher.Encrypted) {
    TZAPreparedCipher prepared = Feed.PrepareCipher();
    if (recipe.Cipher.NeedsCrcFirst() && prepared.CrcBytes < size)
      throw EZAException(NativeSourceSizeChanged, this, size, prepared.CrcBytes);
    expectedCrc = prepared.Crc;
    encryptor = std::move(prepared.Encryptor);
    const std::string start = encryptor->StartBytes();
    if (!WriteWithRetry(OutStream, start.data(), static_cast<int64_t>(start.size()))) {
      FProcessedFilesSize += size;
      Item.CentralDir = record;
      return false;
    }
    compressedSize += static_cast<int64_t>(start.size());
  }

  FProgressMax = size;
  uint32_t crc = 0;  // zlib's form: the chunks' CRCs join with crc32_combine
  int64_t bytesRead = 0;
  bool shortRead = false;
  while (bytesRead < size) {
    FProgress = bytesRead;
    if (FProgressEnabled) {
      const double filePct = static_cast<double>(FProgress) / static_cast<double>(FProgressMax) * 100.0;
      RunHandler(&TZABaseArchiver::DoFileProgress, Item.Work().SrcFileName, filePct, Item.Operation, ppProcess, FProgressCancel);
      if (FProgressCancel) break;
      const double overall =
          FProcessedFilesTotalSize > 0
              ? static_cast<double>(FProcessedFilesSize + FProgress) /
                    static_cast<double>(FProcessedFilesTotalSize) * 100.0
              : 50.0;
      RunHandler(&TZABaseArchiver::DoOverallProgress, overall, Item.Operation, ppProcess, FProgressCancel);
      if (FProgressCancel) break;
    }
    const int64_t want = std::min<int64_t>(recipe.ChunkSize, size - bytesRead);
    TZAPackedChunk& chunk = Feed.Next();
    if (chunk.PlainCount < want) {
      bytesRead += chunk.PlainCount;
      shortRead = true;
      break;
    }
    // The first chunk's CRC is the item's so far: joining it to none costs a
    // zlib call per item, which thousands of small files feel.
    crc = bytesRead == 0 ? chunk.Crc : static_cast<uint32_t>(crc32_combine(crc, chunk.Crc, static_cast<z_off_t>(want)));
    const auto stored = static_cast<int64_t>(chunk.Data.size());
    if (encryptor) encryptor->EncryptBuffer(chunk.Data.data(), stored);
    if (!WriteWithRetry(OutStream, chunk.Data.data(), stored)) break;
    compressedSize += stored;
    bytesRead += want;
  }
  FProcessedFilesSize += size;

  if (FProgressCancel) {
    Item.CentralDir = record;
    return false;
  }
  // A source that shrank, grew or failed to read while it was read is this item's
  // failure alone: what was written of it is not trustworthy.
  int64_t nowSize = size;
  const bool unchanged = Feed.SourceUnchanged(nowSize);
  if (shortRead || bytesRead != size || !unchanged)
    throw EZAException(NativeSourceSizeChanged, this, nowSize, bytesRead);
  if (encryptor) {
    if (recipe.Cipher.NeedsCrcFirst() && crc != expectedCrc)
      throw EZAException(NativeSourceSizeChanged, this, nowSize, bytesRead);
    const std::string end = encryptor->EndBytes();
    WriteWithRetry(OutStream, end.data(), static_cast<int64_t>(end.size()));
    compressedSize += static_cast<int64_t>(end.size());
    if (FProgressCancel) {
      Item.CentralDir = record;
      return false;
    }
  }

  const bool always64 = FZip64Mode == zmAlways;
  if (compressedSize >= Zip64Escape32 || always64) {
    Item.bHugeFile = true;
    record.compSize = Zip64Escape32;
    Item.EditZip64ExtInfo().compSize = compressedSize;
  } else {
    record.compSize = static_cast<uint32_t>(compressedSize);
  }
  if (size >= Zip64Escape32 || always64) {
    Item.bHugeFile = true;
    record.unCompSize = Zip64Escape32;
    Item.EditZip64ExtInfo().uncompSize = size;
  } else {
    record.unCompSize = static_cast<uint32_t>(size);
  }
  // AE-2 (the vendor version we write) stores 0 for the CRC-32: a CRC of the plain
  // data would tell something about it, and the authentication code guards it.
  record.crc32 = aes ? 0 : crc;
  if (size == 0) {
    Item.CompressionMethod = MethodStored;
    // An empty AES item stays method 99 (its AES block says stored): readers find
    // the salt, verifier and code in its data and would stumble over a method 0.
    record.compMethod = aes ? MethodAes : MethodStored;
  }
  Item.CentralDir = record;
  if (Item.bHugeFile && FZip64Mode == zmDisabled)
    throw EZAException(NativeZip64Needed, this, Item.Work().SrcFileName);
  return true;
}
