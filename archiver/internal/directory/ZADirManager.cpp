// The directory manager's life (creation, reset, the stub of a new archive) and the
// search for the end of central directory record, which both the reader and the
// writer start from.
#include "archiver/internal/directory/ZADirManager.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "archiver/ZAComponent.h"
#include "archiver/ZAExcept.h"
#include "archiver/ZAFileSystem.h"
#include "archiver/ZAOptions.h"
#include "platform/Streams.h"

namespace {

// The end record lies within the last 22 + 65,535 (comment) bytes; the search reads
// a little more so that a record written by a tool that pads its comment is found.
constexpr int64_t EndRecordSearchSpan = 65600;

uint32_t ReadU32At(const uint8_t* p) {
  TZAByteReader reader(p, 4);
  return reader.GetU32();
}

}  // namespace

// ------------------------------------------------------------------ host defaults

void TZADirHost::DirWriteToVolumes(const void*, int64_t, int64_t, TStream*) {
  throw EZAException(NativeWriteToStreamError, DirComponent());
}

TStream* TZADirHost::DirOpenVolume(TZAVolumeNumberInfo&) {
  throw EZAException(NativeVolumeOpenFailed, DirComponent());
}

TStream* TZADirHost::DirFinishLastVolume() {
  throw EZAException(NativeWriteToStreamError, DirComponent());
}

TZAFileSystem& TZADirHost::DirFileSystem() const { return TZADiskFileSystem::Instance(); }

// ------------------------------------------------------------------ life

TZADirManager::TZADirManager(TStream* stream, bool bCreate, TZADirHost& arc, bool stubLater)
    : FCustomStream(stream != arc.DirArchiveStream() ? stream : nullptr),
      FCreate(bCreate),
      FIsCustomStream(stream != arc.DirArchiveStream()),
      FArc(arc) {
  ResetCentralDir();
  if (bCreate) {
    FArc.DirSetFirstVolume();
    if (FArc.DirSFXStub().empty()) return;
    if (stubLater)
      StubSize = OpenSFXStub()->Size();
    else
      WriteSFXStub();
  }
}

TZADirManager::~TZADirManager() = default;

uint32_t TZADirManager::FormatEndSignature() const {
  return FArc.DirIsZipFormat() ? ZipCentralDirEndSignature : NativeCentralDirEndSignature;
}

void TZADirManager::ResetCentralDir() {
  CDir.SetItemCount(0);
  CentralDirEnd = TZAZipCentralDirEnd{};
  CentralDirEnd.signature = FormatEndSignature();
}

std::unique_ptr<TStream> TZADirManager::OpenSFXStub() const {
  std::unique_ptr<TStream> stub = FArc.DirFileSystem().OpenFile(FArc.DirSFXStub(), fmOpenRead | fmShareDenyNone);
  if (FArc.DirSpanningMode() != TZASpanningMode::smNone) {
    const int64_t limit = FArc.DirFirstVolumeLimit();
    if (limit != -1 && stub->Size() > limit) throw EZAException(NativeStubTooLarge, FArc.DirComponent());
  }
  return stub;
}

void TZADirManager::WriteSFXStub() {
  // A stub that cannot be opened fails before the stream is emptied.
  const std::unique_ptr<TStream> stub = FArc.DirSFXStub().empty() ? nullptr : OpenSFXStub();
  CompressedStream()->SetSize(0);
  CompressedStream()->SetPosition(0);
  StubSize = 0;
  if (!stub) return;
  const int64_t stubSize = stub->Size();
  stub->SetPosition(0);
  if (stubSize > 0) CompressedStream()->CopyFrom(*stub, stubSize);
  StubSize = stubSize;
}

// ------------------------------------------------------------------ end record

// record points at the 22 candidate bytes, which the caller has checked lie inside
// the stream (offset + 22 <= streamSize).
bool TZADirManager::IsValidCentralDirEnd(int64_t offset, int64_t streamSize,
                                         const uint8_t* record) const {
  if (streamSize - offset < static_cast<int64_t>(CentralDirEndRecordSize)) return false;
  TZAByteReader reader(record, CentralDirEndRecordSize);
  TZAZipCentralDirEnd rec;
  if (!ReadRecord(reader, rec)) return false;
  const int64_t after = offset + static_cast<int64_t>(CentralDirEndRecordSize);
  if (rec.startDiskNumber > rec.diskNumber) return false;
  if (rec.entriesOnDisk > rec.entriesCentralDir) return false;
  // A directory that began on an earlier volume (Info-ZIP's split sets put its
  // first entries at the end of the volume before) is larger than this volume.
  if (rec.startDiskNumber == rec.diskNumber && rec.centralDirSize != Zip64Escape32 && rec.centralDirSize >= after)
    return false;
  if (rec.startDiskNumber == rec.diskNumber && rec.offsetStartDir != Zip64Escape32 &&
      static_cast<int64_t>(rec.offsetStartDir) >= after - static_cast<int64_t>(rec.centralDirSize))
    return false;
  return true;
}

bool TZADirManager::FindCentralDirEnd(TZAZipCentralDirEnd& rec, int64_t& offset,
                                      uint32_t signature) {
  offset = -1;
  ArchiveComment.clear();
  rec = TZAZipCentralDirEnd{};

  const int64_t streamSize = CompressedStream()->Size();
  const int64_t span = std::min(streamSize, EndRecordSearchSpan);
  if (span < static_cast<int64_t>(CentralDirEndRecordSize)) return false;
  const int64_t bufferStart = streamSize - span;
  std::vector<uint8_t> buffer(static_cast<size_t>(span));
  const int64_t readFrom = ReadTail(bufferStart, buffer);

  // Scanned from the end, so the record nearest the end wins.  A candidate starts at
  // index i and needs its 22 bytes inside the buffer, which also keeps every byte
  // looked at inside it.  Bytes that cannot be read may hide the last record: none
  // before them is taken for it.
  const int64_t lastStart = span - static_cast<int64_t>(CentralDirEndRecordSize);
  for (int64_t i = lastStart; i >= readFrom; --i) {
    const uint8_t* candidate = buffer.data() + i;
    if (ReadU32At(candidate) != signature) continue;
    if (!IsValidCentralDirEnd(bufferStart + i, streamSize, candidate)) continue;

    TZAByteReader reader(candidate, CentralDirEndRecordSize);
    ReadRecord(reader, rec);
    offset = bufferStart + i;
    // A comment said to run past the end of the stream is what the stream holds of
    // it: the peers take such a record, the last there is, and so does the reader
    // (which reports the damage).  The buffer runs to the stream's end.
    const int64_t commentStart = i + static_cast<int64_t>(CentralDirEndRecordSize);
    const int64_t commentLength = std::min<int64_t>(rec.commentLength, span - commentStart);
    ArchiveComment.assign(reinterpret_cast<const char*>(buffer.data() + commentStart),
                          static_cast<size_t>(commentLength));
    CompressedStream()->SetPosition(offset + static_cast<int64_t>(CentralDirEndRecordSize) + commentLength);
    return true;
  }
  CompressedStream()->SetPosition(streamSize);
  return false;
}

int64_t TZADirManager::ReadTail(int64_t start, std::vector<uint8_t>& buffer) {
  const std::vector<TZAByteRange> lost =
      ReadAround(*CompressedStream(), start, buffer.data(), static_cast<int64_t>(buffer.size()));
  for (const TZAByteRange& range : lost) AddUnreadable(Unreadable, range);
  return lost.empty() ? 0 : lost.back().To - start;
}

bool TZADirManager::HasCentralDirEnd() {
  int64_t offset = -1;
  const bool found = FindCentralDirEnd(CentralDirEnd, offset, FormatEndSignature());
  return found || FArc.DirOpenCorruptedArchives();
}

bool TZADirManager::IsEncrypted() const {
  return CDir.Count() > 0 && (CDir.GetItemPtr(0)->CentralDir.genPurposeFlag & FlagEncrypted) != 0;
}

bool TZADirManager::IsSFXArchive() const {
  return CDir.Count() > 0 && CDir.GetItemPtr(0)->CentralDir.relOffsetLH != 0;
}
