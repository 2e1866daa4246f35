// The volume writer: the multi-volume form of the archive's write road.  Bytes go
// to the open volume until its size limit (or its disk's free space) is reached;
// then the next volume is opened (OpenVolume) and the bytes go on there.  Bytes
// that must stay together - a local or central header with its name and extra
// fields - go whole to the next volume when the rest of this one cannot hold them,
// so that no header straddles two volumes.
//
// The writer never loops on a volume that can take nothing: a fresh volume that
// cannot hold what must stay together, or that takes no byte, is an error
// (EZAVolumeError, native 46), not a reason to open yet another volume.
#include <algorithm>
#include <vector>

#include "archiver/ZABaseArchiver.h"
#include "archiver/ZAVolumeError.h"
#include "archiver/internal/io/ZAArchiveWriter.h"
#include "archiver/state/ZAArchiverState.h"

namespace {

// Item data go to the volumes in blocks of this size through one buffer per copy.
constexpr int64_t VolumeCopyBlockSize = 1000000;

}  // namespace

int64_t TZABaseArchiver::WriteToVolumes(const void* Buffer, int64_t Count, int64_t Reserve,
                                        TStream* BufferStream) {
  if (FState->FSpanningMode == TZASpanningMode::smNone) return ArchiveStream()->Write(Buffer, Count);
  const auto* bytes = static_cast<const uint8_t*>(Buffer);
  int64_t written = 0;
  while (written < Count) {
    TStream& volume = *ArchiveStream();
    const int64_t buffered = BufferStream ? BufferStream->Size() : 0;
    const bool empty = volume.Size() == 0 && buffered == 0;
    // The free space is asked for before every piece: another writer may use the disk.
    int64_t room = GetFreeDiskSpace(FState->VolumeFileName) - buffered;
    const int64_t limit = FState->FSpanningOptions.GetVolumeSize(FState->FVolumeNumberInfo);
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
                             this);
      throw EZAVolumeError(NativeWriteToStreamError, "volume " + std::to_string(FState->FVolumeNumberInfo.VolumeNumber() + 1) +
                                                         " (" + FState->VolumeFileName + ") takes no bytes",
                           this);
    }
    // This volume is finished: what the buffer holds goes to it, then the next one.
    if (BufferStream && BufferStream->Size() > 0) {
      const int64_t size = BufferStream->Size();
      BufferStream->SetPosition(0);
      volume.SetPosition(volume.Size());
      if (volume.CopyFrom(*BufferStream, size) != size) throw EZAException(NativeWriteToStreamError, this);
      BufferStream->SetSize(0);
      BufferStream->SetPosition(0);
    }
    if ((FState->FSpanningMode == TZASpanningMode::smSpanning || FState->FOptions.FlushBuffers()) && !volume.Flush())
      throw EZAException(NativeWriteToStreamError, this);
    RecordFinishedVolume();
    FState->FVolumeNumberInfo.SetVolumeNumber(FState->FVolumeNumberInfo.VolumeNumber() + 1);
    OpenVolume(FState->FVolumeNumberInfo);
  }
  return written;
}

void TZABaseArchiver::WriteBufferToVolumes(const void* Buffer, int64_t Count, int64_t Reserve,
                                           TStream* BufferStream) {
  if (WriteToVolumes(Buffer, Count, Reserve, BufferStream) < Count)
    throw EZAException(NativeWriteToStreamError, this);
}

void TZABaseArchiver::CopyStreamToVolumes(TStream& Source, bool& Cancel, int64_t Count, int64_t Reserve,
                                          bool ShowProgress) {
  const int64_t total = Count == -1 ? Source.Size() - Source.Position() : Count;
  if (ShowProgress) {
    RunHandler(&TZABaseArchiver::DoCopyTempFileProgress, 0.0, ppStart, Cancel);
    if (Cancel) return;
  }
  std::vector<uint8_t> block(static_cast<size_t>(std::clamp<int64_t>(total, 0, VolumeCopyBlockSize)));
  int64_t done = 0;
  while (done < total) {
    const int64_t n = Source.Read(block.data(), std::min<int64_t>(VolumeCopyBlockSize, total - done));
    if (n <= 0) break;
    const int64_t w = WriteToVolumes(block.data(), n, Reserve, nullptr);
    done += w;
    if (w < n) throw EZAException(NativeWriteToStreamError, this);
    if (ShowProgress) {
      RunHandler(&TZABaseArchiver::DoCopyTempFileProgress, static_cast<double>(done) / static_cast<double>(total) * 100.0, ppProcess, Cancel);
      if (Cancel) return;
    }
  }
  if (ShowProgress) {
    bool lateCancel = false;
    RunHandler(&TZABaseArchiver::DoCopyTempFileProgress, 100.0, ppEnd, lateCancel);
    Cancel = Cancel || lateCancel;
  }
}
