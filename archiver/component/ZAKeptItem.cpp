// A kept item's record copied from a commit's saved tail to its new place, with a
// new local header when the item was renamed.
#include <string>

#include "archiver/ZABaseArchiver.h"
#include "archiver/ZAErrorCodes.h"
#include "archiver/internal/directory/ZADirManager.h"
#include "archiver/internal/directory/ZAItemInfo.h"
#include "archiver/internal/format/ZAByteBuffer.h"
#include "archiver/internal/format/ZARecords.h"
#include "archiver/internal/format/ZAStoredName.h"
#include "archiver/internal/format/ZAUnicodePathExtra.h"
#include "archiver/internal/io/ZAArchiveTail.h"
#include "archiver/internal/io/ZAArchiveWriter.h"
#include "archiver/internal/io/ZAOutcome.h"

namespace {

constexpr int64_t DataDescriptorSignatureSize = 4;

[[noreturn]] void RaiseDamaged() { throw EZAException(NativeArchiveDamaged, nullptr); }

}  // namespace

// Copies item Index's record from the saved tail to the writer's current position and points its
// directory entry at that position. It returns Cancelled when a write or HandOn fails, and throws
// NativeArchiveDamaged when the snapshot index or any tail bound is out of range.
TZAOutcome TZABaseArchiver::RewriteKeptItem(int Index, TZAArchiveTail& Tail) {
  TZADirArray& live = DMHandle->CDir;
  const TZADirArray& snap = DMHandle->RBCDir;
  // SnapshotIndex links the live entry to its entry in RBCDir; the old offsets and sizes below
  // come from that snapshot entry.
  const int j = live.GetItemPtr(Index)->SnapshotIndex;
  if (j < 0 || j >= snap.Count()) RaiseDamaged();
  const TDirItem& old = *snap.GetItemPtr(j);
  {
    // An item whose new data did not make it takes its old entry back whole.
    const TDirItem& l = *live.GetItemPtr(Index);
    const bool newData = l.Modified && l.Operation != poRename && l.Operation != poChangeAttr &&
                         l.Operation != poChangeComment;
    if (newData) live.SetItem(Index, old);
  }
  // Fetched again rather than reused from l, since SetItem may have replaced the entry.
  TDirItem& item = *live.GetItemPtr(Index);
  const bool rename = item.Modified && item.Operation == poRename;

  // Kept records come from the archive as it was, which is untrusted: every
  // length is taken from the local header itself and checked against the tail.
  TStream& tail = Tail.Bytes();
  const int64_t tailSize = tail.Size();
  // The tail stream holds only bytes from Tail.Start() on, so the offset is made relative to it.
  const int64_t tailOff = EffectiveLocalHeaderOffset(old) - Tail.Start();
  if (tailOff < 0 || tailOff + static_cast<int64_t>(LocalHeaderRecordSize) > tailSize) RaiseDamaged();
  tail.SetPosition(tailOff);
  TZALocalFileHeader header;
  if (!ReadRecord(tail, header) ||
      (header.signature != ZipLocalHeaderSignature && header.signature != NativeLocalHeaderSignature))
    RaiseDamaged();
  // Uses the old name and extra lengths from the header as read, before a rename replaces them.
  const int64_t dataOff = tailOff + static_cast<int64_t>(LocalHeaderRecordSize) + header.nameLength +
                          header.extraLength;
  const int64_t compSize = static_cast<int64_t>(EffectiveCompressedSize(old));
  int64_t dataLen = compSize;
  // The descriptor follows the data: 12 bytes (CRC-32 and two 32-bit sizes), or 20 with 64-bit
  // sizes, plus 4 when the signature is there. A huge file with a signature gives 24.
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
  // Runs before anything is written, so a negative size or a record running past the tail stops
  // the copy with nothing output.
  if (compSize < 0 || dataOff + dataLen > tailSize) RaiseDamaged();

  TZAArchiveWriter& out = *FArchive;
  const int64_t newPos = out.Stream().Position();
  // An offset past the 32-bit range, or an old entry whose sizes are Zip64-escaped, stores the
  // escape value in the 32-bit field and the real offset in the Zip64 info.
  if (newPos >= Zip64Escape32 || old.CentralDir.unCompSize == Zip64Escape32) {
    item.bHugeFile = true;
    item.CentralDir.relOffsetLH = Zip64Escape32;
    item.Zip64ExtInfo.relOffsetLH = newPos;
  } else {
    item.CentralDir.relOffsetLH = static_cast<uint32_t>(newPos);
  }

  // Without a rename, header, name, extra, data and descriptor are copied in one run from tailOff.
  if (!rename) {
    tail.SetPosition(tailOff);
    if (!out.CopyFrom(tail, dataOff + dataLen - tailOff) || !out.HandOn()) return TZAOutcome::Cancelled();
    return TZAOutcome::Done();
  }
  bool utf8 = false;
  // StoredNameBytes sets utf8; the UTF-8 flag is then kept the same in both the central and the
  // local header.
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
  // The header's extra length is a 16-bit field.
  if (extras.size() > MaxFieldLength16) throw EZAException(NativeWriteToStreamError, this);
  header.nameLength = static_cast<uint16_t>(nameBytes.size());
  header.extraLength = static_cast<uint16_t>(extras.size());
  std::string record;
  TZAByteWriter rw(record);
  WriteRecord(rw, header);
  record += nameBytes;
  record += extras;
  // Resumes at dataOff, past the old name and extra, so only the data and descriptor come from the
  // tail.
  tail.SetPosition(dataOff);
  if (!out.Write(record.data(), static_cast<int64_t>(record.size())) || !out.CopyFrom(tail, dataLen) ||
      !out.HandOn())
    return TZAOutcome::Cancelled();
  // The directory stores the name in the bytes this local header now holds.
  item.RawName = nameBytes;
  item.RawNameKept = true;
  return TZAOutcome::Done();
}
