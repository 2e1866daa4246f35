// Reading one item's data back: local header, password, chunked read across
// volumes, decryption, copy or inflate, and the length and integrity checks.
//
// Everything taken from the archive is checked before it is used: the local
// header must lie inside the stream and carry its signature, the compressed size
// must fit between the header and the central directory, and the output may
// never pass the size the directory declares (a decompression bomb stops with a
// failure at the first byte too many).
#include <algorithm>
#include <memory>
#include <vector>

#include <zlib.h>

#include "archiver/internal/crypto/ZAAesTransform.h"
#include "archiver/ZABaseArchiver.h"
#include "archiver/internal/crypto/ZAClassicCipher.h"
#include "archiver/internal/directory/ZADirManager.h"
#include "archiver/internal/codec/ZAInflater.h"
#include "archiver/internal/directory/ZAItemInfo.h"
#include "archiver/internal/format/ZALocalRecord.h"
#include "archiver/internal/format/ZARecords.h"
#include "archiver/internal/io/ZAArchiveReader.h"
#include "archiver/internal/io/ZAArchiveWriter.h"
#include "archiver/ZAZlib.h"

namespace {

constexpr int64_t kChunkSize = static_cast<int64_t>(InflateReadStep);

}  // namespace

// The working state of one item's decompression; nothing of it outlives the call.
struct TZABaseArchiver::TZADecompressState {
  TStream* Archive = nullptr;  // goes on into the next volume by itself (multi-volume)
  TStream* Out = nullptr;
  TDirItem* Item = nullptr;
  bool Encrypted = false;
  std::unique_ptr<TZACryptoTransform> Aes;
  TZAClassicKeys ClassicKeys;
  TZALocalFileHeader Local;
  uint64_t CompressedSize = 0;    // data bytes to read, less encryption header and trailer
  uint64_t UncompressedSize = 0;  // what the directory declares: the output's hard limit
  uint64_t BytesRead = 0;
  uint64_t BytesWritten = 0;
  int64_t Count = 0;              // 0: the whole item; > 0: a partial extraction
  int64_t StartPosition = 0;
  int64_t OutStart = 0;           // the output stream's position when the item began
  uint64_t ChunkCount = 0;
  std::vector<uint8_t> Input;
  std::unique_ptr<TZAInflater> Inflater;
  uint32_t Crc = 0;               // zlib's form: the finished CRC-32 at every step
  bool PartDone = false;          // a partial extraction has all its bytes
  std::string Password;           // the one tried on this item
  bool MayAskPassword = true;     // a wrong one may be replaced through OnPassword

  // Hands produced bytes on: whole items go to the output as they come; a partial
  // extraction keeps only the requested window, so no byte of another position
  // ever reaches the caller.
  bool Deliver(TZABaseArchiver& arc, const uint8_t* data, size_t count);
};

bool TZABaseArchiver::TZADecompressState::Deliver(TZABaseArchiver& arc, const uint8_t* data,
                                                  size_t count) {
  Crc = static_cast<uint32_t>(crc32(Crc, data, static_cast<uInt>(count)));
  const uint64_t first = BytesWritten;
  BytesWritten += count;
  if (Count == 0) return arc.WriteWithRetry(*Out, data, static_cast<int64_t>(count));
  const uint64_t windowStart = static_cast<uint64_t>(StartPosition);
  const uint64_t windowEnd = windowStart + static_cast<uint64_t>(Count);
  const uint64_t from = std::max(first, windowStart);
  const uint64_t to = std::min(BytesWritten, windowEnd);
  if (BytesWritten >= windowEnd) PartDone = true;
  if (from >= to) return true;
  return arc.WriteWithRetry(*Out, data + (from - first), static_cast<int64_t>(to - from));
}

// ---------------------------------------------------------------- public entry points

void TZABaseArchiver::StartOperation() {
  FProgressCancel = false;
  FSkipFile = false;
  FOutputRefused = false;
  // The archive may have changed since the last read (a caller's stream is the
  // caller's to write): the reader asks its size again.
  if (FArchive) FArchive->ForgetReadBlock();
  FWalkedFolder.reset();
  FRemovableFolder.reset();
  FNewFilesOwnerWritable.reset();
}

void TZABaseArchiver::RaiseIfOutputRefused() {
  if (FOutputRefused) throw EZAException(NativeDiskFull, this);
}

void TZABaseArchiver::ExtractItemToStream(int ItemNo, TStream& Stream, int64_t Count,
                                          int64_t StartPosition, const std::string* TrialPassword) {
  TZADirArray& dir = DMHandle->CDir;
  if (ItemNo < 0 || ItemNo >= dir.Count() || Count < 0 || StartPosition < 0)
    throw EZAException(NativeExtractRange, this);
  // A copy: event handlers run during the read and may change the directory.
  TDirItem item = dir.GetItem(ItemNo);

  const std::unique_ptr<TStream> volumes = OpenItemVolumes(item);
  TStream& archive = volumes ? *volumes : *ReadingStream();

  // A local-header offset from the directory is checked against the stream (its
  // first volume): a bad one fails this item alone, and the batch goes on with the next.
  const int64_t offset = EffectiveLocalHeaderOffset(item);
  if (offset < 0 || offset > archive.Size() - static_cast<int64_t>(LocalHeaderRecordSize))
    throw EZAException(NativeBadItemData, this);
  archive.SetPosition(offset);

  const bool ok = DecompressItem(archive, Stream, item, Count, StartPosition, TrialPassword);
  if (!ok && !FProgressCancel && !FExtractCorruptedFiles && !FSkipFile) throw EZAException(NativeBadItemData, this);
}

void TZABaseArchiver::TestItem(int ItemNo, const std::string& /*FileName*/) {
  const TDirItem& item = *DMHandle->CDir.GetItemPtr(ItemNo);
  if (IsFolderItem(item)) return;
  TNullStream nothing;
  ExtractItemToStream(ItemNo, nothing, 0, 0);
}

// ---------------------------------------------------------------- the engine

bool TZABaseArchiver::DecompressItem(TStream& ArchiveStream, TStream& OutStream, TDirItem& Item,
                                     int64_t Count, int64_t StartPosition,
                                     const std::string* TrialPassword) {
  TZADecompressState S;
  S.Password = TrialPassword ? *TrialPassword : FPassword;
  S.MayAskPassword = TrialPassword == nullptr;
  S.Archive = &ArchiveStream;
  S.Out = &OutStream;
  S.Item = &Item;
  S.Count = Count;
  S.StartPosition = StartPosition;
  // Only a partial extraction comes back to where the output began.
  S.OutStart = Count != 0 ? OutStream.Position() : 0;

  S.Encrypted = (Item.CentralDir.genPurposeFlag & FlagEncrypted) != 0;
  if (S.Encrypted && IsAesAlgorithm(Item.ZAEncryptionAlgorithm)) {
    // The pack's own format variant has no AES road: such an item cannot be read.
    if (IsNativeExtractVersion(Item.CentralDir.extractVersion)) return false;
    S.Aes = TAESCryptoTransform::CreateAESEncryption(AesKeyBits(Item.ZAEncryptionAlgorithm), 2,
                                                     FCompressionMethod);
    S.Aes->Initialize(TCryptoTransformMode::Decryption, Item);
    S.Aes->GenerateKey(S.Password);
  }

  TZAReadSpan span;
  if (!LocateItemData(ArchiveStream, Item, span)) return false;
  S.Local = span.Local;
  ArchiveStream.SetPosition(span.DataPos);
  S.Crc = static_cast<uint32_t>(crc32(0, nullptr, 0));
  S.CompressedSize = span.CompressedSize;
  S.UncompressedSize = span.UncompressedSize;

  FProgressMax = Count + StartPosition;
  if (FProgressMax == 0) FProgressMax = static_cast<int64_t>(S.UncompressedSize);
  if (FProgressMax == 0) FProgressMax = 2;

  FSkipFile = false;
  bool result = false;
  switch (Item.CompressionMethod) {
    case MethodStored:
    case MethodDeflated:
      result = DecompressStream(S);
      break;
    case MethodDeflate64:
      throw EZAException(NativeDeflate64, nullptr);
    default:
      return false;
  }
  if (!result) return false;

  if (Count != 0) {
    // The caller finds the requested bytes where its stream stood.
    OutStream.SetPosition(S.OutStart);
    return true;
  }
  if (S.BytesWritten != S.UncompressedSize) return false;
  if (S.Aes) {
    S.Aes->LoadFileStorageEndBlock(*S.Archive, 0);  // the volume the data ended on
    if (S.Aes->IsDirItemCorrupted(Item, S.Crc)) return false;
    // AE-1 carries a CRC-32 as well; only AE-2 leaves it out.
    return !AesItemCarriesCrc(Item) || S.Crc == Item.CentralDir.crc32;
  }
  // Every other item carries its CRC-32, whatever its version fields claim.
  return S.Crc == Item.CentralDir.crc32;
}

// The local header: it must lie in the stream, carry its signature, and its name
// and extra field must end inside the stream too; the sizes are fitted to what
// the archive holds.  The stream stands at the local header.
bool TZABaseArchiver::LocateItemData(TStream& ArchiveStream, const TDirItem& Item, TZAReadSpan& Span) {
  const uint32_t localSignature = isZIPFormat ? ZipLocalHeaderSignature : NativeLocalHeaderSignature;
  TZALocalRecord local;
  if (!ReadLocalRecord(ArchiveStream, ArchiveStream.Position(), local) || local.Header.signature != localSignature)
    return false;
  // Headers that disagree on what the item is fail it: another tool reading the
  // other header would extract something else.
  const TZACentralClaims claims = CentralClaimsOf(Item);
  if (!LocalRecordAgrees(local, claims)) return false;
  Span.Local = local.Header;
  const int64_t dataPos = local.DataStart();
  const int64_t streamSize = ArchiveStream.Size();
  Span.DataPos = dataPos;
  Span.CompressedSize = EffectiveCompressedSize(Item);
  Span.UncompressedSize = EffectiveUncompressedSize(Item);
  // Sizes are 64-bit unsigned in the archive: anything a stream cannot hold fails.
  if (Span.CompressedSize > static_cast<uint64_t>(INT64_MAX) ||
      Span.UncompressedSize > static_cast<uint64_t>(INT64_MAX))
    return false;
  if (FSpanningMode == TZASpanningMode::smNone) {
    // Data that would run past the end of the file cannot be whole: the item fails
    // before a byte is inflated (the directory reader leaves such items out of its
    // test of overlapping records on that promise).
    if (Span.CompressedSize > static_cast<uint64_t>(streamSize - dataPos)) return false;
    // An item never reaches into the central directory.
    int64_t limit = streamSize;
    if (DMHandle->CentralDirOffset > 0) limit = std::min(limit, DMHandle->CentralDirOffset);
    const uint64_t room = dataPos < limit ? static_cast<uint64_t>(limit - dataPos) : 0;
    Span.CompressedSize = std::min(Span.CompressedSize, room);
  }
  return true;
}

// The password loop, then the chunk loop.
bool TZABaseArchiver::DecompressStream(TZADecompressState& S) {
  FSkipFile = false;
  if (S.Encrypted) {
    const uint64_t overhead =
        S.Aes ? static_cast<uint64_t>(S.Aes->GetFileStorageStartBlockSize() +
                                      S.Aes->GetFileStorageEndBlockSize())
              : static_cast<uint64_t>(ClassicHeaderSize);
    if (S.CompressedSize < overhead) return false;
    S.CompressedSize -= overhead;
    if (!CheckItemPassword(S)) return false;
  }

  try {
    if (S.Item->CompressionMethod == MethodDeflated)
      S.Inflater = std::make_unique<TZAInflater>(S.UncompressedSize, kChunkSize);
  } catch (const EDecompressionError&) {
    return false;
  }
  S.Input.resize(static_cast<size_t>(std::min<uint64_t>(kChunkSize, S.CompressedSize)));

  while (S.BytesRead < S.CompressedSize && !S.PartDone) {
    S.ChunkCount = std::min<uint64_t>(kChunkSize, S.CompressedSize - S.BytesRead);
    if (!ReadChunk(S, S.Input.data(), static_cast<int64_t>(S.ChunkCount))) return false;
    if (!DecompressChunk(S)) return false;
    S.BytesRead += S.ChunkCount;
    // A cancel or a write the user gave up on ends the item; the caller reports
    // nothing for it (FProgressCancel is set).
    if (FProgressCancel) return false;
  }
  return true;
}

// Tries S.Password, asking OnPassword for another until one fits, the item is
// skipped, or the handler answers with the password that just failed.
bool TZABaseArchiver::CheckItemPassword(TZADecompressState& S) {
  const int64_t start = S.Archive->Position();
  for (;;) {
    S.Archive->SetPosition(start);
    bool ok = false;
    try {
      if (S.Aes) {
        S.Aes->LoadFileStorageStartBlock(*S.Archive, 0);
        ok = S.Aes->CheckPassword(S.Password, *S.Item);
      } else {
        // The header is read even for an empty password, so the stream and the
        // keys stand where the data begin whatever the outcome.
        ok = CheckClassicPassword(*S.Archive, S.Password, S.ClassicKeys, S.Local.crc32,
                                  S.Local.lastModTime, S.Local.genPurposeFlag) &&
             !S.Password.empty();
      }
    } catch (const EStreamError&) {
      return false;  // the encryption header runs past the stream's end
    }
    // A silent trial goes on to the data: a spanned archive's header may not be whole.
    if (ok || !S.MayAskPassword) return true;
    const std::string tried = S.Password;
    DoPassword(S.Item->Name, FPassword, FSkipFile);
    S.Password = FPassword;
    if (FSkipFile) return false;
    if (S.Password == tried) throw EZAException(NativeInvalidPassword, this);
    if (S.Aes) S.Aes->GenerateKey(S.Password);
  }
}

// Reads Count bytes; the archive stream of a multi-volume archive moves on to the
// next volume where one ends.  An archive that ends early is a failed item.
bool TZABaseArchiver::ReadChunk(TZADecompressState& S, uint8_t* Buffer, int64_t Count) {
  return S.Archive->Read(Buffer, Count) == Count;
}

// Decrypts the chunk in place, then copies or inflates it to the output.
bool TZABaseArchiver::DecompressChunk(TZADecompressState& S) {
  if (S.ChunkCount == 0) return false;
  uint8_t* input = S.Input.data();
  const auto count = static_cast<int64_t>(S.ChunkCount);
  if (S.Encrypted) {
    if (S.Aes)
      S.Aes->DecryptBuffer(input, 0, static_cast<int32_t>(count), input, 0);
    else
      ClassicDecryptBuffer(input, count, S.ClassicKeys);
  }

  if (S.Item->CompressionMethod == MethodStored) {
    // Stored data past the declared size is a lie about the item: refuse it.
    if (S.BytesWritten + S.ChunkCount > S.UncompressedSize) return false;
    FProgress = static_cast<int64_t>(S.BytesRead + S.ChunkCount);
    if (!ProgressStep(S)) return true;
    return S.Deliver(*this, input, static_cast<size_t>(count)) || FProgressCancel;
  }

  bool stopped = false;
  const bool last = S.BytesRead + S.ChunkCount >= S.CompressedSize;
  const TZAInflater::TStatus status = S.Inflater->Feed(
      input, static_cast<size_t>(count),
      [&](uint64_t totalOut) {
        FProgress = static_cast<int64_t>(totalOut);
        if (ProgressStep(S) && !S.PartDone) return true;
        stopped = true;
        return false;
      },
      [&](const uint8_t* data, size_t n) {
        if (S.Deliver(*this, data, n)) return true;
        stopped = true;
        return false;
      },
      last);
  switch (status) {
    case TZAInflater::TStatus::NeedInput:
    case TZAInflater::TStatus::StreamEnd:
      return true;
    case TZAInflater::TStatus::Stopped:
      return stopped;
    case TZAInflater::TStatus::Failed:
    case TZAInflater::TStatus::LimitExceeded:
      return false;
  }
  return false;
}

// Fires the file and overall progress events; false when a handler cancelled.
bool TZABaseArchiver::ProgressStep(TZADecompressState& S) {
  return ReportItemProgress(S.Item->Name, S.Item->Operation);
}

bool TZABaseArchiver::ReportItemProgress(const std::string& Name, TZAProcessOperation Operation) {
  if (!FProgressEnabled) return true;
  const double part = FProgressMax > 0 ? static_cast<double>(FProgress) / FProgressMax : 0.0;
  DoFileProgress(Name, part * 100.0, Operation, ppProcess, FProgressCancel);
  if (FProgressCancel) return false;
  const int files = std::max(FProcessedFileCount, 1);
  DoOverallProgress((part + FProcessedFileNo) / files * 100.0, Operation, ppProcess, FProgressCancel);
  return !FProgressCancel;
}
