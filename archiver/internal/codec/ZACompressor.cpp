// The write side of the data engine: CRC-32, the chunked deflate compressor that
// turns one item's source into its stored bytes.
//
// The stored data of a deflated item is one raw deflate stream (RFC 1951): zlib is
// started with -15 window bits, so it writes neither the zlib header nor the
// Adler-32 trailer that a zlib stream would carry and that zip readers must not
// see.  The source is read in chunks whose size depends on the level; one read
// buffer and one output buffer serve the whole item, so memory does not grow
// with the size of a file.
#include "archiver/internal/codec/ZACompressor.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "archiver/internal/crypto/ZAAesTransform.h"
#include "archiver/ZABaseArchiver.h"
#include "archiver/internal/directory/ZADirManager.h"
#include "archiver/internal/crypto/ZAClassicCipher.h"
#include "archiver/internal/format/ZARecords.h"
#include "archiver/ZAUnsupported.h"
#include "archiver/ZAZlib.h"

namespace {

constexpr int ChunkSmall = 0x80000;    // 512 KiB: the fast levels, where zlib is quick
constexpr int ChunkMedium = 0x100000;  // 1 MiB
constexpr int ChunkLarge = 0x180000;   // 1.5 MiB: the slow levels
// Deflate output is handed to the archive in pieces of this size at most.
constexpr size_t OutputBufferSize = 0x40000;
constexpr int RawDeflateWindowBits = -15;
constexpr int DeflateMemLevel = 8;
constexpr uint32_t CrcStart = 0xFFFFFFFF;

// A source whose size reads negative counts by its low 32 bits, unsigned.
int64_t EffectiveSourceSize(const TStream& Stream) {
  const int64_t size = Stream.Size();
  return size < 0 ? static_cast<int64_t>(static_cast<uint32_t>(size)) : size;
}

// One deflate stream for one item, ended however the item ends.
class TDeflater {
 public:
  explicit TDeflater(int Level) {
    FStream.zalloc = Z_NULL;
    FStream.zfree = Z_NULL;
    FStream.opaque = Z_NULL;
    CheckCompressionResult(deflateInit2(&FStream, Level, Z_DEFLATED, RawDeflateWindowBits,
                                        DeflateMemLevel, Z_DEFAULT_STRATEGY));
  }
  ~TDeflater() { deflateEnd(&FStream); }
  TDeflater(const TDeflater&) = delete;
  TDeflater& operator=(const TDeflater&) = delete;

  z_stream& Stream() { return FStream; }

 private:
  z_stream FStream{};
};

// The traditional PKWARE cipher over one item: its 12-byte header, then every
// stored byte encrypted with keys driven by the plain bytes.
class TClassicItemEncryptor : public TZAItemEncryptor {
 public:
  TClassicItemEncryptor(const std::string& Password, uint32_t PlainCrc32)
      : FHeader(ClassicMakeEncryptionHeader(Password, PlainCrc32, FKeys)) {}
  std::string StartBytes() override { return std::string(FHeader.begin(), FHeader.end()); }
  void EncryptBuffer(uint8_t* Data, int64_t Count) override {
    ClassicEncryptBuffer(Count, 0, Data, FKeys);
  }
  std::string EndBytes() override { return {}; }

 private:
  TZAClassicKeys FKeys;
  TZAClassicHeader FHeader;
};

// WinZip AES over one item: salt and password verifier, the counter-mode
// ciphertext, then the 10-byte authentication code of that ciphertext.
class TAesItemEncryptor : public TZAItemEncryptor {
 public:
  TAesItemEncryptor(TZACryptoAlgorithm Algorithm, const TDirItem& Item)
      : FTransform(TAESCryptoTransform::CreateAESEncryption(AesKeyBits(Algorithm), AesVendorVersion2,
                                                            Item.CompressionMethod)) {
    FTransform->Initialize(TCryptoTransformMode::Encryption, Item);
    FTransform->GenerateKey(Item.Password);
  }
  std::string StartBytes() override { return AsString(FTransform->GetFileStorageStartBlock()); }
  void EncryptBuffer(uint8_t* Data, int64_t Count) override {
    // Compressor pieces are far below 2 GiB; the loop only keeps the int32 API honest.
    while (Count > 0) {
      const auto piece = static_cast<int32_t>(std::min<int64_t>(Count, std::numeric_limits<int32_t>::max()));
      FTransform->EncryptBuffer(Data, 0, piece, Data, 0);
      Data += piece;
      Count -= piece;
    }
  }
  std::string EndBytes() override { return AsString(FTransform->GetFileStorageEndBlock()); }

 private:
  static std::string AsString(const std::vector<uint8_t>& Bytes) { return std::string(Bytes.begin(), Bytes.end()); }
  std::unique_ptr<TAESCryptoTransform> FTransform;
};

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

// ------------------------------------------------------------------ encryption hook

bool TZABaseArchiver::IsAesItem(const TDirItem& Item) const {
  // The pack's own format variant has no AES extra field, so its items fall back to
  // the traditional cipher rather than becoming unreadable.
  const bool native = DMHandle && DMHandle->CentralDirEnd.signature == NativeCentralDirEndSignature;
  return isZIPFormat && !native && !Item.Password.empty() &&
         FZACryptoAlgorithm != TZACryptoAlgorithm::caPkzipClassic;
}

std::unique_ptr<TZAItemEncryptor> TZABaseArchiver::MakeItemEncryptor(TDirItem& Item,
                                                                     uint32_t PlainCrc32) {
  // Always the item's own password: the one its encrypted flag was set for, even when
  // the archiver's Password changed before the commit.
  if (IsAesItem(Item)) return std::make_unique<TAesItemEncryptor>(FZACryptoAlgorithm, Item);
  return std::make_unique<TClassicItemEncryptor>(Item.Password, PlainCrc32);
}

// ------------------------------------------------------------------ CompressItem

namespace {

// What one CompressItem call shares between its steps.
struct TCompressJob {
  int64_t Size = 0;          // the source's size when the item started
  int64_t BytesRead = 0;
  int64_t CompressedSize = 0;
  uint32_t Crc = CrcStart;
  std::unique_ptr<TZAItemEncryptor> Encryptor;
  std::vector<uint8_t> ReadBuffer;
  std::vector<uint8_t> OutBuffer;
};

// Reads exactly Count bytes unless the source ends first; returns what came.
int64_t ReadFully(TStream& In, uint8_t* Buffer, int64_t Count) {
  int64_t got = 0;
  while (got < Count) {
    const int64_t n = In.Read(Buffer + got, Count - got);
    if (n <= 0) break;
    got += n;
  }
  return got;
}

}  // namespace

bool TZABaseArchiver::CompressItem(TStream& InStream, TStream& OutStream, TDirItem& Item) {
  TZAZipCentralDir record = Item.CentralDir;
  TCompressJob job;
  job.Size = EffectiveSourceSize(InStream);
  const bool encrypted = !Item.Password.empty();
  const bool aes = encrypted && IsAesItem(Item);
  const bool deflated = Item.CompressionMethod != MethodStored;
  const int chunkSize = GetBufferSizeByMode(Item.CompressionMode);
  job.ReadBuffer.resize(static_cast<size_t>(std::max<int64_t>(1, std::min<int64_t>(job.Size, chunkSize))));
  InStream.SetPosition(0);

  if (aes) {
    record.compMethod = MethodAes;
    Item.ZAEncryptionAlgorithm = FZACryptoAlgorithm;
  } else {
    // A refreshed item may have been AES before; reading it back in this session
    // must not take its new data for AES.
    Item.ZAEncryptionAlgorithm = TZACryptoAlgorithm::caPkzipClassic;
  }

  std::unique_ptr<TDeflater> deflater;
  size_t outSize = 0;
  if (deflated) {
    deflater = std::make_unique<TDeflater>(Item.CompressionMode);
    // Small items get a small buffer: most files of a tree are small, and a large
    // buffer per item would cost more than compressing them.
    outSize = std::min<size_t>(OutputBufferSize, deflateBound(&deflater->Stream(),
                                                              static_cast<uLong>(job.ReadBuffer.size())));
    job.OutBuffer.resize(outSize);
  }

  // Hands zlib's output to the archive whenever its buffer fills.
  auto flushOutput = [&](z_stream& zs) -> bool {
    const int64_t n = static_cast<int64_t>(outSize - zs.avail_out);
    if (n > 0) {
      if (job.Encryptor) job.Encryptor->EncryptBuffer(job.OutBuffer.data(), n);
      if (!WriteWithRetry(OutStream, job.OutBuffer.data(), n)) return false;
      job.CompressedSize += n;
    }
    zs.next_out = job.OutBuffer.data();
    zs.avail_out = static_cast<uInt>(outSize);
    return true;
  };

  auto deflateChunk = [&](int64_t count, bool last) -> bool {
    z_stream& zs = deflater->Stream();
    zs.next_in = job.ReadBuffer.data();
    zs.avail_in = static_cast<uInt>(count);
    if (zs.next_out == nullptr) {
      zs.next_out = job.OutBuffer.data();
      zs.avail_out = static_cast<uInt>(outSize);
    }
    const int flush = last ? Z_FINISH : Z_NO_FLUSH;
    for (;;) {
      // Z_BUF_ERROR only says that no progress was possible this call.
      const int rc = deflate(&zs, flush);
      if (rc != Z_BUF_ERROR) CheckCompressionResult(rc);
      if (last && rc == Z_STREAM_END) return flushOutput(zs);
      if (zs.avail_out == 0) {
        if (!flushOutput(zs)) return false;
        continue;
      }
      if (!last) return true;  // room left over means all input was taken
      if (rc == Z_BUF_ERROR) throw ECompressionError("error " + std::to_string(Z_BUF_ERROR));
    }
  };

  auto storeChunk = [&](int64_t count) -> bool {
    if (job.Encryptor) job.Encryptor->EncryptBuffer(job.ReadBuffer.data(), count);
    if (!WriteWithRetry(OutStream, job.ReadBuffer.data(), count)) return false;
    job.CompressedSize += count;
    return true;
  };

  // A traditional header carries the CRC of the whole source, so the source is read
  // twice when encrypting; the second pass must give the same bytes.  AES items
  // need no CRC up front (AE-2 stores none), so their source is read once.
  uint32_t expectedCrc = 0;
  if (encrypted) {
    expectedCrc = CrcStart;
    for (int64_t done = 0; !aes && done < job.Size;) {
      const int64_t want = std::min<int64_t>(chunkSize, job.Size - done);
      const int64_t got = ReadFully(InStream, job.ReadBuffer.data(), want);
      UpdateCRC32(job.ReadBuffer.data(), got, expectedCrc);
      done += got;
      if (got < want) throw EZAException(NativeSourceSizeChanged, this, job.Size, done);
    }
    InStream.SetPosition(0);
    job.Encryptor = MakeItemEncryptor(Item, ~expectedCrc);
    const std::string start = job.Encryptor->StartBytes();
    if (!WriteWithRetry(OutStream, start.data(), static_cast<int64_t>(start.size()))) {
      FProcessedFilesSize += job.Size;
      Item.CentralDir = record;
      return false;
    }
    job.CompressedSize += static_cast<int64_t>(start.size());
  }

  FProgressMax = job.Size;
  bool shortRead = false;
  while (job.BytesRead < job.Size) {
    FProgress = job.BytesRead;
    if (FProgressEnabled) {
      const double filePct = static_cast<double>(FProgress) / static_cast<double>(FProgressMax) * 100.0;
      DoFileProgress(Item.SrcFileName, filePct, Item.Operation, ppProcess, FProgressCancel);
      if (FProgressCancel) break;
      const double overall =
          FProcessedFilesTotalSize > 0
              ? static_cast<double>(FProcessedFilesSize + FProgress) /
                    static_cast<double>(FProcessedFilesTotalSize) * 100.0
              : 50.0;
      DoOverallProgress(overall, Item.Operation, ppProcess, FProgressCancel);
      if (FProgressCancel) break;
    }
    const int64_t want = std::min<int64_t>(chunkSize, job.Size - job.BytesRead);
    const int64_t got = ReadFully(InStream, job.ReadBuffer.data(), want);
    if (got < want) {
      job.BytesRead += got;
      shortRead = true;
      break;
    }
    UpdateCRC32(job.ReadBuffer.data(), got, job.Crc);
    const bool last = job.BytesRead + got >= job.Size;
    const bool written = deflated ? deflateChunk(got, last) : storeChunk(got);
    if (!written) break;
    job.BytesRead += got;
  }
  FProcessedFilesSize += job.Size;

  if (FProgressCancel) {
    Item.CentralDir = record;
    return false;
  }
  // A source that shrank, grew or failed to read while it was read is this item's
  // failure alone: what was written of it is not trustworthy.
  uint8_t probe = 0;
  if (shortRead || job.BytesRead != job.Size || ReadFully(InStream, &probe, 1) != 0) {
    const int64_t nowSize = EffectiveSourceSize(InStream);
    throw EZAException(NativeSourceSizeChanged, this, nowSize, job.BytesRead);
  }
  if (encrypted) {
    if (!aes && job.Crc != expectedCrc)
      throw EZAException(NativeSourceSizeChanged, this, EffectiveSourceSize(InStream), job.BytesRead);
    const std::string end = job.Encryptor->EndBytes();
    WriteWithRetry(OutStream, end.data(), static_cast<int64_t>(end.size()));
    job.CompressedSize += static_cast<int64_t>(end.size());
    if (FProgressCancel) {
      Item.CentralDir = record;
      return false;
    }
  }

  const bool always64 = FZip64Mode == zmAlways;
  if (job.CompressedSize >= Zip64Escape32 || always64) {
    Item.bHugeFile = true;
    record.compSize = Zip64Escape32;
    Item.Zip64ExtInfo.compSize = job.CompressedSize;
  } else {
    record.compSize = static_cast<uint32_t>(job.CompressedSize);
  }
  if (job.Size >= Zip64Escape32 || always64) {
    Item.bHugeFile = true;
    record.unCompSize = Zip64Escape32;
    Item.Zip64ExtInfo.uncompSize = job.Size;
  } else {
    record.unCompSize = static_cast<uint32_t>(job.Size);
  }
  // AE-2 (the vendor version we write) stores 0 for the CRC-32: a CRC of the plain
  // data would tell something about it, and the authentication code guards it.
  record.crc32 = aes ? 0 : ~job.Crc;
  if (job.Size == 0) {
    Item.CompressionMethod = MethodStored;
    // An empty AES item stays method 99 (its AES block says stored): readers find
    // the salt, verifier and code in its data and would stumble over a method 0.
    record.compMethod = aes ? MethodAes : MethodStored;
  }
  Item.CentralDir = record;
  if (Item.bHugeFile && FZip64Mode == zmDisabled)
    throw EZAException(NativeZip64Needed, this, Item.SrcFileName);
  return true;
}
