// The volume writer (see ZAVolumeWriter.h).
#include "archiver/operations/volumes/ZAVolumeWriter.h"

#include <algorithm>
#include <climits>
#include <string>
#include <utility>
#include <vector>

#include "archiver/ZAComponent.h"
#include "archiver/ZAErrorCodes.h"
#include "archiver/ZAExcept.h"
#include "archiver/ZAFileSystem.h"
#include "archiver/ZAVolumeError.h"
#include "archiver/internal/io/ZAArchiveWriter.h"
#include "archiver/internal/io/ZAVolumeLedger.h"
#include "archiver/operations/ZAOperationContext.h"
#include "archiver/operations/archive/ZAOpenArchive.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"

namespace {

// Item data go to the volumes in blocks of this size through one buffer per copy.
constexpr int64_t VolumeCopyBlockSize = 1000000;
// The mode the last volume of a new archive is opened with again.
constexpr uint16_t ModeLastVolumeReopen = fmOpenReadWrite | fmShareDenyNone;

}  // namespace

TZAVolumeWriter::TZAVolumeWriter(TZAOpenArchive& Open, TZASpanningMode SpanningMode,
                                 const TZASpanningOptions& SpanningOptions, TZAOperationContext& Context,
                                 const TComponent* Owner, TZAVolumeSwitch Switch)
    : FOpen(Open),
      FSpanningMode(SpanningMode),
      FSpanningOptions(SpanningOptions),
      FContext(Context),
      FOwner(Owner),
      FSwitch(std::move(Switch)) {}

int64_t TZAVolumeWriter::FreeSpace(const std::string& Path) const {
  const int64_t free = FContext.Files.FreeSpace(Path);
  return free < 0 ? INT64_MAX : free;
}

TStream& TZAVolumeWriter::Volume() const { return FOpen.Writer->Stream(); }

int64_t TZAVolumeWriter::WriteToVolumes(const void* Buffer, int64_t Count, int64_t Reserve, TStream* BufferStream) {
  if (FSpanningMode == TZASpanningMode::smNone) return Volume().Write(Buffer, Count);
  const auto* bytes = static_cast<const uint8_t*>(Buffer);
  int64_t written = 0;
  while (written < Count) {
    TStream& volume = Volume();
    const int64_t buffered = BufferStream ? BufferStream->Size() : 0;
    const bool empty = volume.Size() == 0 && buffered == 0;
    // The free space is asked for before every piece: another writer may use the disk.
    int64_t room = FreeSpace(FOpen.VolumeFileName) - buffered;
    const int64_t limit = FSpanningOptions.GetVolumeSize(FOpen.FVolumeNumberInfo);
    if (limit != -1) room = std::min(room, limit - volume.Size() - buffered);
    if (room < 0) return written;

    const int64_t left = Count - written;
    const bool waits = Reserve != -1 && left + Reserve > room;
    int64_t took = 0;
    if (!waits) {
      const int64_t k = std::min(room, left);
      if (k > 0) {
        took = std::max<int64_t>((BufferStream ? *BufferStream : volume).Write(bytes + written, k), 0);
        written += took;
      }
    }
    if (written >= Count) break;

    if (empty && took == 0) {
      if (waits)
        throw EZAVolumeError(NativeWriteToStreamError,
                             "a volume of " + std::to_string(room) + " bytes cannot hold " +
                                 std::to_string(left + Reserve) +
                                 " bytes that must stay together; choose a larger volume size",
                             FOwner);
      throw EZAVolumeError(NativeWriteToStreamError, "volume " + std::to_string(FOpen.FVolumeNumberInfo.VolumeNumber() + 1) +
                                                         " (" + FOpen.VolumeFileName + ") takes no bytes",
                           FOwner);
    }
    // This volume is finished: what the buffer holds goes to it, then the next one.
    if (BufferStream && BufferStream->Size() > 0) {
      const int64_t size = BufferStream->Size();
      BufferStream->SetPosition(0);
      volume.SetPosition(volume.Size());
      if (volume.CopyFrom(*BufferStream, size) != size) throw EZAException(NativeWriteToStreamError, FOwner);
      BufferStream->SetSize(0);
      BufferStream->SetPosition(0);
    }
    if ((FSpanningMode == TZASpanningMode::smSpanning || FContext.Options.FlushBuffers()) && !volume.Flush())
      throw EZAException(NativeWriteToStreamError, FOwner);
    RecordFinishedVolume();
    FOpen.FVolumeNumberInfo.SetVolumeNumber(FOpen.FVolumeNumberInfo.VolumeNumber() + 1);
    FSwitch.OpenVolume(FOpen.FVolumeNumberInfo);
  }
  return written;
}

void TZAVolumeWriter::WriteBufferToVolumes(const void* Buffer, int64_t Count, int64_t Reserve, TStream* BufferStream) {
  if (WriteToVolumes(Buffer, Count, Reserve, BufferStream) < Count) throw EZAException(NativeWriteToStreamError, FOwner);
}

void TZAVolumeWriter::CopyStreamToVolumes(TStream& Source, bool& Cancel, int64_t Count, int64_t Reserve,
                                          bool ShowProgress) {
  const int64_t total = Count == -1 ? Source.Size() - Source.Position() : Count;
  if (ShowProgress) {
    FContext.Events.CopyTempFileProgress(0.0, ppStart, Cancel);
    if (Cancel) return;
  }
  std::vector<uint8_t> block(static_cast<size_t>(std::clamp<int64_t>(total, 0, VolumeCopyBlockSize)));
  int64_t done = 0;
  while (done < total) {
    const int64_t n = Source.Read(block.data(), std::min<int64_t>(VolumeCopyBlockSize, total - done));
    if (n <= 0) break;
    const int64_t w = WriteToVolumes(block.data(), n, Reserve, nullptr);
    done += w;
    if (w < n) throw EZAException(NativeWriteToStreamError, FOwner);
    if (ShowProgress) {
      FContext.Events.CopyTempFileProgress(static_cast<double>(done) / static_cast<double>(total) * 100.0, ppProcess,
                                           Cancel);
      if (Cancel) return;
    }
  }
  if (ShowProgress) {
    bool lateCancel = false;
    FContext.Events.CopyTempFileProgress(100.0, ppEnd, lateCancel);
    Cancel = Cancel || lateCancel;
  }
}

void TZAVolumeWriter::FinishLastVolume(const std::string& LastName) {
  // The last disk of a spanned archive may stand elsewhere than the first did: its
  // file takes the last volume's name where it is.
  const std::string last = platform::ExtractFilePath(FOpen.VolumeFileName) + platform::ExtractFileName(LastName);
  if (FOpen.VolumeFileName == last) {
    // The last volume bears the archive's name already: the ledger's word that it
    // is the last is what makes the set whole.
    EnterLastVolume(last);
    FOpen.FVolumeSetFinished = true;
    DropLedger();
    return;
  }
  TZAFileSystem& fs = FContext.Files;
  if (!FOpen.Writer->Sync()) throw EZAException(NativeWriteToStreamError, FOwner);
  EnterLastVolume(last);
  // Only now, with the directory written, does the set look complete: rename(2)
  // puts the last volume in the place of any file of that name at once.
  if (!fs.RenameFile(FOpen.VolumeFileName, last)) throw EZAException(NativeCannotCreateFile, FOwner, last);
  if (!FOpen.FCreatedVolumes.empty()) FOpen.FCreatedVolumes.back() = last;
  FOpen.FVolumeSetFinished = true;
  fs.SyncFolder(platform::ExtractFilePath(last));
  DropLedger();
  const uint16_t mode = FOpen.FileOpenMode;
  FOpen.FileOpenMode = ModeLastVolumeReopen;
  try {
    FSwitch.OpenVolumeStream(last);
  } catch (...) {
    FOpen.FileOpenMode = mode;
    throw;
  }
  FOpen.FileOpenMode = mode;
}

void TZAVolumeWriter::EnterLastVolume(const std::string& Last) {
  TZAVolumeLedger* const ledger = FOpen.FVolumeLedger.get();
  if (!ledger) return;
  platform::FileState volume;
  if (FContext.Files.OpenFileState(FOpen.Writer->Base(), volume)) ledger->Finishes(Last, volume);
}

void TZAVolumeWriter::DropLedger() {
  const std::unique_ptr<TZAVolumeLedger> ledger = std::move(FOpen.FVolumeLedger);
  if (ledger) ledger->Remove();
}

void TZAVolumeWriter::RecordFinishedVolume() {
  platform::FileState fileState;
  if (FContext.Files.NamedFileState(FOpen.VolumeFileName, fileState)) FOpen.FFinishedVolumes.push_back(fileState);
}
