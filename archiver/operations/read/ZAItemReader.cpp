// One item's data read back and checked (see ZAItemReader.h).
#include "archiver/operations/read/ZAItemReader.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "archiver/ZAExcept.h"
#include "archiver/internal/codec/ZAItemData.h"
#include "archiver/internal/crypto/ZAAesTransform.h"
#include "archiver/internal/crypto/ZAClassicCipher.h"
#include "archiver/internal/directory/ZADirManager.h"
#include "archiver/internal/item/ZAItemInfo.h"
#include "archiver/internal/format/ZALocalRecord.h"
#include "archiver/internal/format/ZARecords.h"
#include "archiver/internal/io/ZAArchiveWriter.h"
#include "archiver/operations/ZAOperationContext.h"
#include "platform/Streams.h"

namespace {

// The name APPNOTE (4.4.5) gives a compression method this archiver does not read.
std::string MethodName(uint16_t Method) {
  std::string name;
  switch (Method) {
    case 1: name = "Shrink"; break;
    case 2: case 3: case 4: case 5: name = "Reduce"; break;
    case 6: name = "Implode"; break;
    case 10: name = "PKWARE DCL Implode"; break;
    case 12: name = "bzip2"; break;
    case 14: name = "LZMA"; break;
    case 16: name = "IBM z/OS CMPSC"; break;
    case 18: name = "IBM TERSE"; break;
    case 19: name = "IBM LZ77"; break;
    case 93: name = "Zstandard"; break;
    case 94: name = "MP3"; break;
    case 95: name = "XZ"; break;
    case 96: name = "JPEG"; break;
    case 97: name = "WavPack"; break;
    case 98: name = "PPMd"; break;
    default: return "method " + std::to_string(Method);
  }
  return name + " (method " + std::to_string(Method) + ")";
}

// Native 8 for an item whose local header is not where the directory places it.
EZAException NoLocalHeaderAt(const TComponent* Owner, const TDirItem& Item, int64_t Offset, const char* Where) {
  return EZAException(NativeBadItemData, Owner,
                      TZAMessageText{"No local header of \"" + Item.Name + "\" at offset " + std::to_string(Offset) +
                                     Where + ": the item cannot be read"});
}

// Native 8 for an item that failed, saying why where that can be told without its
// data: a record that overlaps another, a compression method this archiver does
// not read, a local header missing from where the directory places it, or one that
// names the item otherwise than the central directory.  Any other failure (a wrong
// CRC-32 or size, data that do not inflate) keeps the table's text, followed by the
// item's name.
EZAException ItemDataFailure(const TZAReadArchive& ReadArchive, TStream& Archive, const TDirItem& Item,
                             int64_t Offset) {
  const TComponent* Owner = ReadArchive.Owner;
  const uint32_t localSignature = ReadArchive.Settings.ZipFormat ? ZipLocalHeaderSignature : NativeLocalHeaderSignature;
  if (ReadArchive.Dir.RecordOverlapsAnother(Offset))
    return EZAException(NativeBadItemData, Owner,
                        TZAMessageText{"The record of \"" + Item.Name + "\" in \"" + ReadArchive.Settings.ArchiveName +
                                       "\" overlaps another item's record (possible zip bomb): the item is not "
                                       "read"});
  const uint16_t method = Item.CompressionMethod;
  if (method != MethodStored && method != MethodDeflated)
    return EZAException(NativeBadItemData, Owner,
                        TZAMessageText{"Unsupported compression method: " + MethodName(method) +
                                       "; the item cannot be read"});
  const TZACentralClaims claims = CentralClaimsOf(Item);
  TZALocalRecord local;
  try {
    if (!ReadLocalRecord(Archive, Offset, local) || local.Header.signature != localSignature)
      return NoLocalHeaderAt(Owner, Item, Offset, ", where the central directory places it");
    if (claims.Name && local.Name != *claims.Name)
      return EZAException(NativeBadItemData, Owner,
                          TZAMessageText{"The item's local header names it \"" + local.Name +
                                         "\", the central directory \"" + std::string(*claims.Name) +
                                         "\": the two headers disagree on what the item is"});
  } catch (const EStreamError&) {
    // The header cannot be read again: the table's text says what is known.
  }
  return EZAException(NativeBadItemData, Owner,
                      TZAMessageText{EZAException::TextOf(NativeBadItemData, {}) + ": \"" + Item.Name + "\""});
}

// Whether the headers agree on what the item is, whatever they say of its CRC-32 and
// sizes: the same method, and the same name, as stored or as each header's own
// Unicode-name block gives it.  What is extracted of a damaged item is read then, with
// the directory's sizes, and checked against its CRC-32; one damaged local header
// loses nothing that way.
bool NamesTheSameItem(const TZALocalRecord& local, const TZACentralClaims& claims, const TDirItem& item,
                      const TZADirManager& dir) {
  if (local.Header.compMethod != claims.Method) return false;
  return !claims.Name || local.Name == *claims.Name || dir.LocalItemName(local) == item.Name;
}

}  // namespace

// The working state of one item's decompression, and the road the shared chunk
// loop (ZAItemData.h) reads and writes through; nothing of it outlives the item.
struct TZAItemReader::TState : TZAItemDataRoad {
  TState(TZAItemReader& AReader, const TDirItem& AItem) : Reader(AReader), Item(AItem) {}

  TZAItemReader& Reader;
  const TDirItem& Item;
  TStream* Archive = nullptr;  // goes on into the next volume by itself (multi-volume)
  TStream* Out = nullptr;
  bool Encrypted = false;
  TZAItemDecipher Cipher;
  TZALocalFileHeader Local;
  uint64_t CompressedSize = 0;    // data bytes to read, less encryption header and trailer
  uint64_t UncompressedSize = 0;  // what the directory declares: the output's hard limit
  TZAItemSum Sum;
  uint64_t Delivered = 0;
  int64_t Count = 0;              // 0: the whole item; > 0: a partial extraction
  int64_t StartPosition = 0;
  int64_t OutStart = 0;           // the output stream's position when the item began
  int64_t ProgressMax = 2;        // the bytes a step's share is of
  bool PartDone = false;          // a partial extraction has all its bytes
  std::string Password;           // the one tried on this item
  bool MayAskPassword = true;     // a wrong one may be replaced through OnPassword
  bool Skipped = false;           // the password question was answered with Skip
  bool Refused = false;           // a full output the user gave up on

  bool ReadChunk(uint8_t* Buffer, uint64_t Bytes) override {
    return Reader.ReadChunk(*this, Buffer, static_cast<int64_t>(Bytes));
  }
  bool Step(uint64_t Point) override { return Reader.ProgressStep(*this, Point) && !PartDone; }
  // Whole items go to the output as they come; a partial extraction keeps only the
  // requested window, so no byte of another position ever reaches the caller.
  bool Write(const uint8_t* Data, size_t Bytes) override;
  bool Enough() const override { return PartDone; }
};

bool TZAItemReader::TState::Write(const uint8_t* Data, size_t Bytes) {
  const uint64_t first = Delivered;
  Delivered += Bytes;
  if (Count == 0) return Reader.WriteOut(*this, Data, static_cast<int64_t>(Bytes));
  const uint64_t windowStart = static_cast<uint64_t>(StartPosition);
  const uint64_t windowEnd = windowStart + static_cast<uint64_t>(Count);
  const uint64_t from = std::max(first, windowStart);
  const uint64_t to = std::min(Delivered, windowEnd);
  if (Delivered >= windowEnd) PartDone = true;
  if (from >= to) return true;
  return Reader.WriteOut(*this, Data + (from - first), static_cast<int64_t>(to - from));
}

TZAItemReader::TZAItemReader(TZAOperationContext& Context, const TZAReadArchive& Archive, std::string& Password,
                             std::unique_ptr<TZAReadBuffers>& Buffers)
    : FContext(Context), FArchive(Archive), FPassword(Password), FBuffers(Buffers) {}

void TZAItemReader::ShowProgress(int FileCount) {
  FProgressEnabled = true;
  FFileCount = FileCount;
}

TZAItemRead TZAItemReader::ExtractItemToStream(int ItemNo, TStream& Stream, int64_t Count, int64_t StartPosition,
                                               const std::string* TrialPassword) {
  TZADirArray& dir = FArchive.Dir.CDir;
  if (ItemNo < 0 || ItemNo >= dir.Count() || Count < 0 || StartPosition < 0)
    throw EZAException(NativeExtractRange, FArchive.Owner);
  // A copy: event handlers run during the read and may change the directory.
  const TDirItem item = dir.GetItem(ItemNo);

  const std::unique_ptr<TStream> volumes = FArchive.OpenItemVolumes(item);
  TStream& archive = volumes ? *volumes : *FArchive.ReadingStream();

  // A local-header offset from the directory is checked against the stream (its
  // first volume): a bad one fails this item alone, and the batch goes on with the next.
  const int64_t offset = EffectiveLocalHeaderOffset(item);
  if (offset < 0 || offset > archive.Size() - static_cast<int64_t>(LocalHeaderRecordSize))
    throw NoLocalHeaderAt(FArchive.Owner, item, offset, ", past the end of the archive, where the central directory places it");
  archive.SetPosition(offset);

  const TZAItemRead read = DecompressItem(archive, Stream, item, Count, StartPosition, TrialPassword);
  if (read == TZAItemRead::Failed && !FArchive.Settings.ExtractCorrupted)
    throw ItemDataFailure(FArchive, archive, item, offset);
  return read;
}

TZAItemRead TZAItemReader::TestItem(int ItemNo) {
  TNullStream nothing;
  return ExtractItemToStream(ItemNo, nothing, 0, 0);
}

TZAItemRead TZAItemReader::DecompressItem(TStream& ArchiveStream, TStream& OutStream, const TDirItem& Item,
                                          int64_t Count, int64_t StartPosition, const std::string* TrialPassword) {
  TState S(*this, Item);
  S.Password = TrialPassword ? *TrialPassword : FPassword;
  S.MayAskPassword = TrialPassword == nullptr;
  S.Archive = &ArchiveStream;
  S.Out = &OutStream;
  S.Count = Count;
  S.StartPosition = StartPosition;
  // Only a partial extraction comes back to where the output began.
  S.OutStart = Count != 0 ? OutStream.Position() : 0;

  // Whatever ends the item, a cancel of the operation says why.
  const auto failed = [&S, this] {
    if (S.Refused) return TZAItemRead::Refused;
    if (FContext.Cancel.Cancelled()) return TZAItemRead::Cancelled;
    if (S.Skipped) return TZAItemRead::Skipped;
    return TZAItemRead::Failed;
  };

  TZAReadSpan span;
  if (!LocateItemData(FArchive, ArchiveStream, Item, span)) return failed();
  S.Local = span.Local;
  ArchiveStream.SetPosition(span.DataPos);
  S.CompressedSize = span.CompressedSize;
  S.UncompressedSize = span.UncompressedSize;

  // A folder's record is checked as any other's; data are read only where it holds some.
  if (IsFolderItem(Item) && EffectiveCompressedSize(Item) == 0) return TZAItemRead::Passed;

  S.Encrypted = (Item.CentralDir.genPurposeFlag & FlagEncrypted) != 0;
  if (S.Encrypted && IsAesAlgorithm(Item.ZAEncryptionAlgorithm)) {
    // The native layout stores no WinZip AES field, so such an item cannot be read.
    if (IsNativeExtractVersion(Item.CentralDir.extractVersion)) return failed();
    S.Cipher.Aes = TAESCryptoTransform::CreateAESEncryption(AesKeyBits(Item.ZAEncryptionAlgorithm), 2,
                                                            FArchive.Settings.CompressionMethod);
    S.Cipher.Aes->Initialize(TCryptoTransformMode::Decryption, Item);
    S.Cipher.Aes->GenerateKey(S.Password);
  }

  S.ProgressMax = Count + StartPosition;
  if (S.ProgressMax == 0) S.ProgressMax = static_cast<int64_t>(S.UncompressedSize);
  if (S.ProgressMax == 0) S.ProgressMax = 2;

  switch (Item.CompressionMethod) {
    case MethodStored:
    case MethodDeflated:
      if (!DecompressStream(S)) return failed();
      break;
    case MethodDeflate64:
      throw EZAException(NativeDeflate64, nullptr);
    default:
      return failed();
  }

  if (Count != 0) {
    // The caller finds the requested bytes where its stream stood.
    OutStream.SetPosition(S.OutStart);
    return TZAItemRead::Passed;
  }
  // The AES code lies where the data ended: the volume the stream went on to.
  if (!ItemDataChecksOut(S.Sum, S.UncompressedSize, S.Cipher, *S.Archive, Item, Item.CentralDir.crc32,
                         AesItemCarriesCrc(Item), FArchive.DataMustFill))
    return failed();
  return TZAItemRead::Passed;
}

// The local header: it must lie in the stream, carry its signature, and its name
// and extra field must end inside the stream too; the sizes are fitted to what
// the archive holds.  The stream stands at the local header.
bool TZAItemReader::LocateItemData(const TZAReadArchive& Archive, TStream& ArchiveStream, const TDirItem& Item,
                                   TZAReadSpan& Span) {
  const uint32_t localSignature = Archive.Settings.ZipFormat ? ZipLocalHeaderSignature : NativeLocalHeaderSignature;
  // Data that other items' entries share would be inflated again for each of them.
  if (Archive.Dir.RecordOverlapsAnother(EffectiveLocalHeaderOffset(Item))) return false;
  TZALocalRecord local;
  if (!ReadLocalRecord(ArchiveStream, ArchiveStream.Position(), local) || local.Header.signature != localSignature)
    return false;
  // Headers that disagree on what the item is fail it: another tool reading the
  // other header would extract something else.
  const TZACentralClaims claims = CentralClaimsOf(Item);
  if (!LocalRecordAgrees(local, claims) &&
      !(Archive.Settings.ExtractCorrupted && NamesTheSameItem(local, claims, Item, Archive.Dir)))
    return false;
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
  if (Archive.Settings.SpanningMode == TZASpanningMode::smNone) {
    // Data that would run past the end of the file cannot be whole: the item fails
    // before a byte is inflated (the directory reader leaves such items out of its
    // test of overlapping records on that promise).  Of a directory rebuilt from the
    // local headers, which has no such test, it is an item of an archive cut inside
    // it: read as far as its bytes go when damaged data are wanted.
    const auto inFile = static_cast<uint64_t>(streamSize - dataPos);
    if (Span.CompressedSize > inFile) {
      if (!Archive.Settings.ExtractCorrupted || !Archive.Dir.DirRebuilt) return false;
      Span.CompressedSize = inFile;
    }
    // An item never reaches into the central directory.
    int64_t limit = streamSize;
    if (Archive.Dir.CentralDirOffset > 0) limit = std::min(limit, Archive.Dir.CentralDirOffset);
    const uint64_t room = dataPos < limit ? static_cast<uint64_t>(limit - dataPos) : 0;
    // A repair copies the record as its header claims it: data checked short of
    // that would pass bytes of the directory off as the item's.
    if (Archive.DataMustFill && Span.CompressedSize > room) return false;
    Span.CompressedSize = std::min(Span.CompressedSize, room);
  }
  return true;
}

// The password loop, then the chunk loop.
bool TZAItemReader::DecompressStream(TState& S) {
  if (S.Encrypted) {
    const uint64_t overhead =
        S.Cipher.Aes ? static_cast<uint64_t>(S.Cipher.Aes->GetFileStorageStartBlockSize() +
                                             S.Cipher.Aes->GetFileStorageEndBlockSize())
                     : static_cast<uint64_t>(ClassicHeaderSize);
    if (S.CompressedSize < overhead) return false;
    S.CompressedSize -= overhead;
    if (!CheckItemPassword(S)) return false;
    S.Cipher.Classic = !S.Cipher.Aes;
  }
  // The buffers of the last item read here, lent: a handler that reads another item
  // meanwhile gets fresh ones.
  std::unique_ptr<TZAReadBuffers> buffers = std::move(FBuffers);
  if (!buffers) buffers = std::make_unique<TZAReadBuffers>();
  const TZAItemDataEnd end = ReadItemChunks(S, S.Item.CompressionMethod, S.CompressedSize, S.UncompressedSize,
                                            S.Cipher, *buffers, S.Sum);
  FBuffers = std::move(buffers);
  // A cancel or a write the user gave up on ends the item, and the token says so.
  // A partial extraction stops once it has its bytes.
  if (end == TZAItemDataEnd::Failed || FContext.Cancel.Cancelled()) return false;
  return end == TZAItemDataEnd::Whole || S.PartDone;
}

// Tries S.Password, asking OnPassword for another until one fits, the item is
// skipped, or the handler answers with the password that just failed.
bool TZAItemReader::CheckItemPassword(TState& S) {
  const int64_t start = S.Archive->Position();
  for (;;) {
    S.Archive->SetPosition(start);
    bool ok = false;
    try {
      if (S.Cipher.Aes) {
        S.Cipher.Aes->LoadFileStorageStartBlock(*S.Archive, 0);
        ok = S.Cipher.Aes->CheckPassword(S.Password, S.Item);
      } else {
        // The header is read even for an empty password, so the stream and the
        // keys stand where the data begin whatever the outcome.
        ok = CheckClassicPassword(*S.Archive, S.Password, S.Cipher.ClassicKeys, S.Local.crc32,
                                  S.Local.lastModTime, S.Local.genPurposeFlag) &&
             !S.Password.empty();
      }
    } catch (const EStreamError&) {
      return false;  // the encryption header runs past the stream's end
    }
    // A silent trial goes on to the data: a spanned archive's header may not be whole.
    if (ok || !S.MayAskPassword) return true;
    const std::string tried = S.Password;
    FContext.Events.Password(S.Item.Name, FPassword, S.Skipped);
    S.Password = FPassword;
    if (S.Skipped) return false;
    if (S.Password == tried) throw EZAException(NativeInvalidPassword, FArchive.Owner);
    if (S.Cipher.Aes) S.Cipher.Aes->GenerateKey(S.Password);
  }
}

// Reads Count bytes; the archive stream of a multi-volume archive moves on to the
// next volume where one ends.  An archive that ends early is a failed item.
bool TZAItemReader::ReadChunk(TState& S, uint8_t* Buffer, int64_t Count) {
  return S.Archive->Read(Buffer, Count) == Count;
}

// Fires the file and overall progress events; false when the operation is to stop.
bool TZAItemReader::ProgressStep(TState& S, uint64_t Point) {
  return ReportItemProgress(S.Item.Name, S.Item.Operation, static_cast<int64_t>(Point), S.ProgressMax);
}

bool TZAItemReader::ReportItemProgress(const std::string& Name, TZAProcessOperation Operation, int64_t Done,
                                       int64_t Max) {
  if (!FProgressEnabled) return true;
  const double part = Max > 0 ? static_cast<double>(Done) / static_cast<double>(Max) : 0.0;
  if (!FContext.FileProgress(Name, part * 100.0, Operation, ppProcess)) return false;
  const int files = std::max(FFileCount, 1);
  return FContext.OverallProgress((part + FFileNo) / files * 100.0, Operation, ppProcess);
}

bool TZAItemReader::WriteOut(TState& S, const uint8_t* Data, int64_t Count) {
  // The archive's own bytes take the archive writer's road.
  if (FArchive.Writer != nullptr && FArchive.Writer->IsWriteStream(*S.Out)) {
    if (FArchive.Writer->Write(Data, Count)) return true;
    FContext.Cancel.Cancel();
    return false;
  }
  const auto askRetry = [this] {
    bool cancel = false;
    FContext.Events.DiskFull(-1, FArchive.Settings.ArchiveName, cancel);
    return !cancel;
  };
  if (WriteAllOrAsk(*S.Out, Data, Count, askRetry)) return true;
  S.Refused = true;
  FContext.Cancel.Cancel();
  return false;
}
