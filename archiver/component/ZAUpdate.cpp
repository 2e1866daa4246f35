// Update transactions: BeginUpdate / EndUpdate / CancelUpdate, and the commit that
// rewrites the archive from the first changed item on, with its rollback.
//
// The commit keeps one promise: until the new directory is on disk and flushed,
// every failure, cancel or abort brings the archive back to its former bytes and
// the live directory back to the snapshot taken by BeginUpdate.  It does so by
// moving everything after the rewrite start (the old records that will be copied,
// and always the old directory and end records) into a tail held aside - a
// temporary file when records follow, memory when only the directory does - and
// copying the tail back on failure.
#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "archiver/ZABaseArchiver.h"
#include "archiver/ZAFileSystem.h"
#include "archiver/internal/directory/ZADirManager.h"
#include "archiver/internal/directory/ZAItemInfo.h"
#include "archiver/internal/support/ZAFileUtils.h"
#include "archiver/internal/format/ZARecords.h"
#include "archiver/internal/format/ZAStoredName.h"
#include "archiver/internal/format/ZAUnicodePathExtra.h"
#include "archiver/internal/support/ZAWriteBufferStream.h"

namespace {

// Mode bits that allow writing: the create mode or a write access.
constexpr uint16_t WritableModeBits = 0xFF03;
constexpr int64_t CopyBlockSize = 0x40000;
constexpr int64_t DataDescriptorSignatureSize = 4;

int64_t EffectiveOffset(const TDirItem& Item) {
  return Item.CentralDir.relOffsetLH == Zip64Escape32 ? Item.Zip64ExtInfo.relOffsetLH
                                                      : Item.CentralDir.relOffsetLH;
}

int64_t EffectiveCompSize(const TDirItem& Item) {
  return Item.CentralDir.compSize == Zip64Escape32 ? Item.Zip64ExtInfo.compSize
                                                   : Item.CentralDir.compSize;
}

bool IsRewrittenInPlace(TZAProcessOperation Operation) {
  return Operation == poRename || Operation == poChangeAttr || Operation == poChangeComment;
}

// The first snapshot item of each name: kept items are found by exact name.
std::unordered_map<std::string, int> IndexByName(const TZADirArray& Dir) {
  std::unordered_map<std::string, int> index;
  index.reserve(static_cast<size_t>(Dir.Count()));
  for (int i = 0; i < Dir.Count(); ++i) index.emplace(Dir.GetItemPtr(i)->Name, i);
  return index;
}

}  // namespace

// ------------------------------------------------------------------ nesting

void TZABaseArchiver::BeginUpdate() {
  if (FSpanningMode != TZASpanningMode::smNone && FUpdated)
    throw EZAException(NativeMultiVolumeTransactions, nullptr);
  if (FUpdateCount == 0) {
    SetActive(true);
    if ((FileOpenMode & WritableModeBits) == 0 && !IsCustomStream)
      throw EZAException(NativeReadOnlyArchive, this);
    TZADirArray& dir = DMHandle->CDir;
    for (int i = 0; i < dir.Count(); ++i) dir.GetItemPtr(i)->Modified = false;
    DMHandle->RBCDir.Assign(dir);
    FRollbackComment = DMHandle->ArchiveComment;
  }
  ++FUpdateCount;
}

void TZABaseArchiver::EndUpdate() {
  if (FUpdateCount <= 0) return;
  if (FUpdateCount > 1) {
    --FUpdateCount;
    return;
  }
  FUpdated = true;
  CommitUpdates();
  if (FSpanningMode != TZASpanningMode::smNone && FileOpenMode == fmCreate)
    FileOpenMode = fmOpenReadWrite | fmShareDenyWrite;
}

void TZABaseArchiver::CancelUpdate() {
  if (FUpdateCount <= 0) return;
  FUpdateCount = 0;
  // The changes never reach the archive, so they must leave the live directory
  // too: a later close or update would otherwise write entries with no data.
  RestoreSnapshot();
}

void TZABaseArchiver::RestoreSnapshot() {
  if (!DMHandle) return;
  DMHandle->CDir.Assign(DMHandle->RBCDir);
  DMHandle->ArchiveComment = FRollbackComment;
}

void TZABaseArchiver::RunAsUpdate(const std::function<void()>& Changes) {
  BeginUpdate();
  try {
    Changes();
    EndUpdate();
  } catch (...) {
    CancelUpdate();
    throw;
  }
}

// ------------------------------------------------------------------ primitives

void TZABaseArchiver::RefillItemForUpdate(int Index, const std::string& FileName) {
  if (Index < 0 || Index >= DMHandle->CDir.Count()) throw EZAException(NativeRefillIndex, this);
  if (!InUpdate()) throw EZAException(NativeRefillNotInUpdate, this);
  FillNewDirItem(Index, FileName, true, 0, 0);
  DMHandle->CDir.GetItemPtr(Index)->Operation = poUpdate;
}

void TZABaseArchiver::DeleteDirItem(int Index) {
  if (Index < 0 || Index >= DMHandle->CDir.Count()) throw EZAException(NativeDeleteDirItemIndex, this);
  if (!InUpdate()) throw EZAException(NativeDeleteNotInUpdate, this);
  DMHandle->CDir.DeleteItem(Index);
}

int TZABaseArchiver::CountUnchangedItems() const {
  const TZADirArray& live = DMHandle->CDir;
  const TZADirArray& snap = DMHandle->RBCDir;
  const int n = std::min(live.Count(), snap.Count());
  for (int i = 0; i < n; ++i) {
    const TDirItem& l = *live.GetItemPtr(i);
    if (l.Modified || l.Name != snap.GetItemPtr(i)->Name) return i;
  }
  return n;
}

// ------------------------------------------------------------------ the tail

void TZABaseArchiver::SaveArchiveTail(int Index) {
  const int64_t off = EffectiveOffset(*DMHandle->RBCDir.GetItemPtr(Index));
  FCommit.TailFileName = MakeTempFileName(FCommit.TailStream);
  TStream& out = *FCompressedStream;
  out.SetPosition(off);
  const int64_t count = out.Size() - off;
  if (count > 0) FCommit.TailStream->CopyFrom(out, count);
  if (!FCommit.TailStream->Flush()) throw EZAException(NativeWriteToStreamError, this);
}

void TZABaseArchiver::RestoreArchiveTail() {
  TStream& out = *FCompressedStream;
  out.SetSize(FCommit.StartPos);
  out.SetPosition(FCommit.StartPos);
  TStream& tail = *FCommit.TailStream;
  tail.SetPosition(0);
  if (tail.Size() > 0) out.CopyFrom(tail, tail.Size());
  DiscardArchiveTail();
}

void TZABaseArchiver::DiscardArchiveTail() {
  FCommit.TailStream.reset();
  if (!FCommit.TailFileName.empty()) FileSystem().DeleteFile(FCommit.TailFileName);
  FCommit.TailFileName.clear();
}

bool TZABaseArchiver::CopyTailRange(int64_t TailOffset, int64_t Count) {
  TStream& tail = *FCommit.TailStream;
  tail.SetPosition(TailOffset);
  std::vector<uint8_t> buffer(static_cast<size_t>(std::min(Count, CopyBlockSize)));
  while (Count > 0) {
    const int64_t n = std::min<int64_t>(Count, static_cast<int64_t>(buffer.size()));
    tail.ReadBuffer(buffer.data(), n);
    if (!WriteWithRetry(*FCompressedStream, buffer.data(), n)) return false;
    Count -= n;
  }
  return true;
}

// ------------------------------------------------------------------ kept items

void TZABaseArchiver::RewriteKeptItem(int Index) {
  TZADirArray& live = DMHandle->CDir;
  const TZADirArray& snap = DMHandle->RBCDir;
  const TDirItem& l = *live.GetItemPtr(Index);
  const bool rename = l.Modified && l.Operation == poRename;
  const std::string& key = rename ? l.OldName : l.Name;
  int j = -1;
  for (int k = 0; k < snap.Count() && j < 0; ++k)
    if (snap.GetItemPtr(k)->Name == key) j = k;
  if (j < 0) throw EZAException(NativeKeptItemIndex, this);
  if (l.Operation == poUpdate || l.Operation == poMove) live.SetItem(Index, snap.GetItem(j));
  const TDirItem old = snap.GetItem(j);
  TDirItem& item = *live.GetItemPtr(Index);

  // Kept records come from the archive as it was, which is untrusted: every
  // length is taken from the local header itself and checked against the tail.
  TStream& tail = *FCommit.TailStream;
  const int64_t tailSize = tail.Size();
  const int64_t tailOff = EffectiveOffset(old) - FCommit.StartPos;
  if (tailOff < 0 || tailOff + static_cast<int64_t>(LocalHeaderRecordSize) > tailSize)
    throw EZAException(NativeArchiveDamaged, nullptr);
  tail.SetPosition(tailOff);
  TZALocalFileHeader header;
  if (!ReadRecord(tail, header) ||
      (header.signature != ZipLocalHeaderSignature && header.signature != NativeLocalHeaderSignature))
    throw EZAException(NativeArchiveDamaged, nullptr);
  const int64_t dataOff = tailOff + static_cast<int64_t>(LocalHeaderRecordSize) + header.nameLength +
                          header.extraLength;
  const int64_t compSize = EffectiveCompSize(old);
  int64_t dataLen = compSize;
  if (header.genPurposeFlag & FlagDataDescriptor) {
    const int64_t descOff = dataOff + compSize;
    uint8_t sig[DataDescriptorSignatureSize] = {};
    int64_t descLen = old.bHugeFile ? 20 : 12;
    tail.SetPosition(descOff);
    if (descOff + DataDescriptorSignatureSize <= tailSize &&
        tail.Read(sig, DataDescriptorSignatureSize) == DataDescriptorSignatureSize) {
      TZAByteReader r(sig, sizeof sig);
      if (r.GetU32() == DataDescriptorSignature) descLen += DataDescriptorSignatureSize;
    }
    dataLen += descLen;
  }
  if (compSize < 0 || dataOff + dataLen > tailSize) throw EZAException(NativeArchiveDamaged, nullptr);

  const int64_t newPos = FCompressedStream->Position();
  if (newPos >= Zip64Escape32 || old.CentralDir.unCompSize == Zip64Escape32) {
    item.bHugeFile = true;
    item.CentralDir.relOffsetLH = Zip64Escape32;
    item.Zip64ExtInfo.relOffsetLH = newPos;
  } else {
    item.CentralDir.relOffsetLH = static_cast<uint32_t>(newPos);
  }

  if (!rename) {
    if (!CopyTailRange(tailOff, dataOff + dataLen - tailOff) || !HandOnWrites()) FProgressCancel = true;
    return;
  }
  bool utf8 = false;
  const std::string nameBytes = StoredNameBytes(item.Name, FOptions->OEMFileNames(), utf8, this);
  if (utf8) {
    item.CentralDir.genPurposeFlag |= FlagUtf8Name;
    header.genPurposeFlag |= FlagUtf8Name;
  } else {
    item.CentralDir.genPurposeFlag &= static_cast<uint16_t>(~FlagUtf8Name);
    header.genPurposeFlag &= static_cast<uint16_t>(~FlagUtf8Name);
  }
  // The new name's bytes differ from the ones any Unicode Path block was made for.
  std::erase_if(item.ExtraFields,
                [](const TZAExtraFieldDataBlock& b) { return b.headerID == UnicodePathExtraID; });
  if (NeedsUnicodePathBlock(nameBytes)) AddUnicodePathBlock(item, nameBytes, item.Name);
  std::string extras;
  TZAByteWriter w(extras);
  if (old.CentralDir.unCompSize == Zip64Escape32) {
    w.PutU16(Zip64ExtraID);
    w.PutU16(16);
    w.PutU64(static_cast<uint64_t>(item.Zip64ExtInfo.uncompSize));
    w.PutU64(static_cast<uint64_t>(item.Zip64ExtInfo.compSize != 0 ? item.Zip64ExtInfo.compSize
                                                                     : old.CentralDir.compSize));
  }
  for (const TZAExtraFieldDataBlock& b : item.ExtraFields) {
    if (b.headerID == Zip64ExtraID) continue;
    w.PutU16(b.headerID);
    w.PutU16(static_cast<uint16_t>(b.data.size()));
    w.PutBytes(b.data.data(), b.data.size());
  }
  if (extras.size() > MaxFieldLength16) throw EZAException(NativeWriteToStreamError, this);
  header.nameLength = static_cast<uint16_t>(nameBytes.size());
  header.extraLength = static_cast<uint16_t>(extras.size());
  std::string record;
  TZAByteWriter rw(record);
  WriteRecord(rw, header);
  record += nameBytes;
  record += extras;
  if (!WriteWithRetry(*FCompressedStream, record.data(), static_cast<int64_t>(record.size())) ||
      !CopyTailRange(dataOff, dataLen) || !HandOnWrites()) {
    FProgressCancel = true;
    return;
  }
  // The directory stores the name in the bytes this local header now holds.
  item.RawName = nameBytes;
  item.RawNameKept = true;
}

bool TZABaseArchiver::HandOnWrites() {
  if (!FCommit.Buffer) return true;
  while (!FCommit.Buffer->FlushBuffer()) {
    bool cancel = false;
    DoDiskFull(-1, FFileName, cancel);
    if (cancel) {
      FProgressCancel = true;
      return false;
    }
  }
  return true;
}

// ------------------------------------------------------------------ rollback

void TZABaseArchiver::RollbackUpdate() {
  RestoreSnapshot();
  if (!FCompressedStream) return;
  DMHandle->SetCompressedStream(FCompressedStream);
  DMHandle->CentralDirEnd = FCommit.SavedCentralDirEnd;
  DMHandle->Zip64CentralDirEnd = FCommit.SavedZip64CentralDirEnd;
  DMHandle->Zip64CentralDirEndLocator = FCommit.SavedZip64Locator;
  DMHandle->CentralDirOffset = FCommit.SavedCentralDirOffset;
  if (FCommit.TailStream) {
    RestoreArchiveTail();
    return;
  }
  // Nothing stood after StartPos: a new archive, which becomes an empty one.
  FCompressedStream->SetSize(FCommit.StartPos);
  FCompressedStream->SetPosition(FCommit.StartPos);
  DMHandle->SaveDir(true, nullptr);
}

// ------------------------------------------------------------------ sources and flush

void TZABaseArchiver::FlushArchive() {
  if (FOptions->FlushBuffers() && !FCompressedStream->Flush())
    throw EZAException(NativeWriteToStreamError, this);
}

void TZABaseArchiver::RemoveMovedSources() {
  for (const bool folders : {false, true}) {
    const int count = DMHandle->CDir.Count();
    for (int i = 0; i < count; ++i) {
      const TDirItem item = DMHandle->CDir.GetItem(i);
      const bool isFolder = IsFolderItem(item);
      if (!item.Modified || item.Operation != poMove || isFolder != folders) continue;
      do {
        FCommit.Action = fxaIgnore;
        try {
          if (folders) {
            if (!RemoveDirTree(item.SrcFileName))
              throw EZAException(NativeCannotDeleteFolder, this, item.SrcFileName);
          } else if (!FileSystem().DeleteFile(item.SrcFileName)) {
            ZAFileSetAttr(item.SrcFileName, 0);
            if (!FileSystem().DeleteFile(item.SrcFileName))
              throw EZAException(NativeCannotDeleteFile, this, item.SrcFileName);
          }
        } catch (const EZAException& e) {
          FCommit.AbortedBy = std::current_exception();
          DoProcessFileFailure(item.SrcFileName, item.Operation, e.NativeError(), e.ErrorCode(),
                               e.what(), FCommit.Action);
        }
      } while (FCommit.Action == fxaRetry);
      if (FCommit.Action == fxaAbort) return;
    }
  }
}

// ------------------------------------------------------------------ the commit

void TZABaseArchiver::CommitUpdates() {
  if (FUpdateCount <= 0) return;
  FUpdateCount = 0;
  TZADirArray& live = DMHandle->CDir;
  const TZADirArray& snap = DMHandle->RBCDir;

  FProcessedFileNo = 0;
  FProcessedFileCount = 0;
  FProgressCancel = false;
  FProgressEnabled = true;
  FProcessedFilesTotalSize = 0;
  FProcessedFilesSize = 0;
  DiscardArchiveTail();
  FCommit = TZACommitState{};
  FCommit.Action = fxaIgnore;
  FCommit.SavedCentralDirEnd = DMHandle->CentralDirEnd;
  FCommit.SavedZip64CentralDirEnd = DMHandle->Zip64CentralDirEnd;
  FCommit.SavedZip64Locator = DMHandle->Zip64CentralDirEndLocator;
  FCommit.SavedCentralDirOffset = DMHandle->CentralDirOffset;

  bool anyModified = false;
  for (int i = 0; i < live.Count(); ++i) {
    const TDirItem& item = *live.GetItemPtr(i);
    if (!item.Modified) continue;
    FProcessedFilesTotalSize +=
        item.bHugeFile ? item.Zip64ExtInfo.uncompSize : static_cast<int64_t>(item.CentralDir.unCompSize);
    ++FProcessedFileCount;
    if (!anyModified) FCommit.OverallOperation = item.Operation;
    anyModified = true;
  }
  if (!anyModified) FCommit.OverallOperation = poDelete;
  FCommit.KeptCount = CountUnchangedItems();

  try {
    DoOverallProgress(0.0, FCommit.OverallOperation, ppStart, FProgressCancel);
  } catch (...) {
    RestoreSnapshot();
    throw;
  }
  if (FProgressCancel) {
    RestoreSnapshot();
    return;
  }

  TStream& out = *FCompressedStream;
  const int keptCount = FCommit.KeptCount;
  if (snap.Count() > keptCount) {
    FCommit.StartPos = EffectiveOffset(*snap.GetItemPtr(keptCount));
  } else if (snap.Count() > 0) {
    // Where the directory really lies: with data in front of the archive the
    // stored offset may not count it.
    FCommit.StartPos = DMHandle->CentralDirOffset;
  } else {
    FCommit.StartPos = DMHandle->StubSize;
  }
  FCommit.StartPos = std::clamp<int64_t>(FCommit.StartPos, 0, out.Size());

  // Steps before the archive is cut: a failure leaves the archive untouched.
  try {
    if (snap.Count() > keptCount) {
      SaveArchiveTail(keptCount);
    } else if (FCommit.StartPos < out.Size()) {
      auto memoryTail = std::make_unique<TMemoryStream>();
      out.SetPosition(FCommit.StartPos);
      memoryTail->CopyFrom(out, out.Size() - FCommit.StartPos);
      FCommit.TailStream = std::move(memoryTail);
    }
    out.SetPosition(FCommit.StartPos);
    out.SetSize(FCommit.StartPos);
  } catch (...) {
    DiscardArchiveTail();
    RestoreSnapshot();
    throw;
  }
  FVolumeNumberInfo->SetFirstVolume(true);

  // Items and directory go through a write-back buffer; the rollback works on the
  // stream itself, so the buffer is dropped (never handed on) before it runs.
  TStream* const archiveStream = FCompressedStream;
  TZAWriteBufferStream buffered(*archiveStream);
  const auto unbuffer = [&](bool discard) {
    if (discard) buffered.Discard();
    FCommit.Buffer = nullptr;
    FCompressedStream = archiveStream;
    DMHandle->SetCompressedStream(archiveStream);
  };
  FCompressedStream = &buffered;
  DMHandle->SetCompressedStream(&buffered);
  FCommit.Buffer = &buffered;

  bool stopped = false;
  try {
    const auto snapNames = IndexByName(snap);
    int i = keptCount;
    while (i < live.Count() && !FProgressCancel) {
      FCommit.Action = fxaIgnore;
      bool ok = true;
      const TDirItem& item = *live.GetItemPtr(i);
      if (!item.Modified || IsRewrittenInPlace(item.Operation))
        RewriteKeptItem(i);
      else
        ok = WriteNewItem(i);
      if (FCommit.Action == fxaRetry) continue;
      if (FCommit.Action == fxaAbort || FProgressCancel) break;
      if (ok) {
        ++FProcessedFileNo;
        ++i;
        continue;
      }
      const TDirItem& failed = *live.GetItemPtr(i);
      const bool inSnapshot = snapNames.contains(failed.Name);
      if (failed.Operation == poAdd || !inSnapshot) {
        live.DeleteItem(i);
      } else {
        RewriteKeptItem(i);
        ++i;
      }
    }
    stopped = FProgressCancel || FCommit.Action == fxaAbort;
    if (!stopped) {
      DMHandle->SaveDir(true, FCompressedStream);
      stopped = !HandOnWrites();
    }
    if (!stopped) {
      unbuffer(false);
      // Only a directory known to be on the medium lets the old archive go.
      FlushArchive();
      DiscardArchiveTail();
    }
  } catch (...) {
    unbuffer(true);
    RollbackUpdate();
    throw;
  }
  if (stopped) {
    unbuffer(true);
    RollbackUpdate();
    // A cancel asked for by a handler ends quietly; an abort answered to a failure
    // reports that failure.
    if (FCommit.Action == fxaAbort && FCommit.AbortedBy) std::rethrow_exception(FCommit.AbortedBy);
    return;
  }
  RemoveMovedSources();
  if (FCommit.Action == fxaAbort) {
    // The archive is complete; some moved sources are still on disk.
    if (FCommit.AbortedBy) std::rethrow_exception(FCommit.AbortedBy);
    return;
  }
  bool cancelAtEnd = false;
  DoOverallProgress(100.0, FCommit.OverallOperation, ppEnd, cancelAtEnd);
  // The archive is complete by now; a late cancel has nothing left to stop.
}
