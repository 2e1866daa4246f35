#include "archiver/operations/write/ZAItemCompressor.h"

#include <zlib.h>

#include <algorithm>
#include <memory>
#include <string>

#include "archiver/ZAUnsupported.h"
#include "archiver/ZAZlib.h"
#include "archiver/internal/codec/ZAChunkFeed.h"
#include "archiver/internal/codec/ZACompressor.h"
#include "archiver/internal/format/ZARecords.h"
#include "archiver/internal/io/ZAArchiveWriter.h"
#include "archiver/internal/item/ZADirItem.h"
#include "archiver/internal/item/ZAItemInfo.h"
#include "archiver/operations/ZAOperationContext.h"

bool IsAesItem(const TDirItem& Item, bool AesLayout, TZACryptoAlgorithm Algorithm) {
  return AesLayout && !Item.Work().Password.empty() && Algorithm != TZACryptoAlgorithm::caPkzipClassic;
}

TZAPackRecipe MakePackRecipe(const TDirItem& Item, int64_t Size, bool Aes, TZACryptoAlgorithm Algorithm) {
  TZAPackRecipe recipe;
  recipe.Size = Size;
  recipe.ChunkSize = GetBufferSizeByMode(Item.Work().CompressionMode);
  recipe.Level = Item.Work().CompressionMode;
  recipe.Deflated = Item.CompressionMethod != MethodStored;
  // Always the item's own password: the one its encrypted flag was set for, even
  // when the archiver's Password changed before the commit.
  recipe.Cipher.Encrypted = !Item.Work().Password.empty();
  recipe.Cipher.Aes = Aes;
  recipe.Cipher.Algorithm = Algorithm;
  recipe.Cipher.Password = Item.Work().Password;
  recipe.Cipher.CompressionMethod = Item.CompressionMethod;
  return recipe;
}

bool TZAItemCompressor::Write(TZAArchiveWriter& Out, const void* Buffer, int64_t Count) {
  if (Out.Write(Buffer, Count)) return true;
  FContext.Cancel.Cancel();
  return false;
}

EZAException TZAItemCompressor::SourceChanged(const TDirItem& Item, int64_t Size, int64_t NowSize) const {
  const std::string& source = Item.Work().SrcFileName;
  const std::string text = "File \"" + (source.empty() ? Item.Name : source) +
                           "\" changed while it was read: it held " + std::to_string(Size) +
                           " bytes when its packing began and holds " + std::to_string(NowSize) + " now";
  return EZAException(NativeSourceSizeChanged, FOwner, TZAMessageText{text});
}

bool TZAItemCompressor::ReportProgress(const TDirItem& Item, int64_t Done, int64_t Size) {
  const double filePct = static_cast<double>(Done) / static_cast<double>(Size) * 100.0;
  if (!FContext.FileProgress(Item.Work().SrcFileName, filePct, Item.Operation, ppProcess)) return false;
  const double overall = FWork.Total > 0 ? static_cast<double>(FWork.Done + Done) / static_cast<double>(FWork.Total) * 100.0
                                         : 50.0;
  return FContext.OverallProgress(overall, Item.Operation, ppProcess);
}

TZAOutcome TZAItemCompressor::CompressItem(TZAChunkFeed& Feed, TZAArchiveWriter& Out, TDirItem& Item) {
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
    if (recipe.Cipher.NeedsCrcFirst() && prepared.CrcBytes < size) throw SourceChanged(Item, size, prepared.CrcBytes);
    expectedCrc = prepared.Crc;
    encryptor = std::move(prepared.Encryptor);
    const std::string start = encryptor->StartBytes();
    if (!Write(Out, start.data(), static_cast<int64_t>(start.size()))) {
      FWork.Done += size;
      Item.CentralDir = record;
      return TZAOutcome::Cancelled();
    }
    compressedSize += static_cast<int64_t>(start.size());
  }

  uint32_t crc = 0;  // zlib's form: the chunks' CRCs join with crc32_combine
  int64_t bytesRead = 0;
  bool shortRead = false;
  bool cancelled = false;
  while (bytesRead < size) {
    if (!ReportProgress(Item, bytesRead, size)) {
      cancelled = true;
      break;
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
    if (!Write(Out, chunk.Data.data(), stored)) {
      cancelled = true;
      break;
    }
    compressedSize += stored;
    bytesRead += want;
  }
  FWork.Done += size;

  if (cancelled) {
    Item.CentralDir = record;
    return TZAOutcome::Cancelled();
  }
  // A source that shrank, grew or failed to read while it was read is this item's
  // failure alone: what was written of it is not trustworthy.
  int64_t nowSize = size;
  const bool unchanged = Feed.SourceUnchanged(nowSize);
  if (shortRead || bytesRead != size || !unchanged) throw SourceChanged(Item, size, nowSize);
  if (encryptor) {
    if (recipe.Cipher.NeedsCrcFirst() && crc != expectedCrc) throw SourceChanged(Item, size, nowSize);
    const std::string end = encryptor->EndBytes();
    const bool ended = Write(Out, end.data(), static_cast<int64_t>(end.size()));
    compressedSize += static_cast<int64_t>(end.size());
    if (!ended) {
      Item.CentralDir = record;
      return TZAOutcome::Cancelled();
    }
  }

  const bool always64 = FZip64Mode == zmAlways;
  SetEscapingToZip64(Item, record.compSize, &TZAZip64ExtendedInfo::compSize, compressedSize, always64);
  SetEscapingToZip64(Item, record.unCompSize, &TZAZip64ExtendedInfo::uncompSize, size, always64);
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
    throw EZAException(NativeZip64Needed, FOwner, Item.Work().SrcFileName);
  return TZAOutcome::Done();
}
