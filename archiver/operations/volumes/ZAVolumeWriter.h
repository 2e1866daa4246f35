// TZAVolumeWriter: the multi-volume form of the archive's write road.  Bytes go to
// the open volume until its size limit (or its disk's free space) is reached; then
// the next volume is opened (through the archiver's own step, with its disk
// requests) and the bytes go on there.  Bytes that must stay together - a local or central
// header with its name and extra fields - go whole to the next volume when the
// rest of this one cannot hold them, so that no header straddles two volumes.
//
// The writer never loops on a volume that can take nothing: a fresh volume that
// cannot hold what must stay together, or that takes no byte, is an error
// (EZAVolumeError NativeWriteToStreamError), not a reason to open yet another volume.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "archiver/ZAOptions.h"
#include "archiver/ZATypes.h"

class TComponent;
class TStream;
struct TZAOpenArchive;
struct TZAOperationContext;

// The archiver's steps a volume writer moves from volume to volume with.
struct TZAVolumeSwitch {
  // Makes the volume Info names the open one, asking for its disk (EZAException
  // NativeVolumeOpenFailed, NativeDiskFull, NativeCannotCreateFile).
  std::function<void(const TZAVolumeNumberInfo& Info)> OpenVolume;
  // Opens the file Name as the archive's stream with the archive's open mode.
  std::function<void(const std::string& Name)> OpenVolumeStream;
};

class TZAVolumeWriter {
 public:
  // Writes into the volumes of Open, in SpanningMode (smNone: into its one file)
  // with volumes as SpanningOptions size them (read as they stand at each
  // volume); copy progress goes to Context's events, every file goes through its
  // file system, errors name Owner, and Switch opens the volumes.
  TZAVolumeWriter(TZAOpenArchive& Open, TZASpanningMode SpanningMode, const TZASpanningOptions& SpanningOptions,
                  TZAOperationContext& Context, const TComponent* Owner, TZAVolumeSwitch Switch);

  // Writes Count bytes across volumes, opening the next volume whenever one is
  // full; returns the bytes written.  Reserve -1 lets the bytes be split; another
  // value keeps the rest together with Reserve more bytes on one volume.
  // BufferStream, when given, takes the bytes until the volume is full.  Throws
  // EZAVolumeError (NativeWriteToStreamError) when a fresh volume cannot hold the
  // bytes kept together, or takes no byte at all.
  int64_t WriteToVolumes(const void* Buffer, int64_t Count, int64_t Reserve, TStream* BufferStream);
  // WriteToVolumes, and EZAException NativeWriteToStreamError when fewer than Count
  // bytes were written.
  void WriteBufferToVolumes(const void* Buffer, int64_t Count, int64_t Reserve, TStream* BufferStream);
  // Copies Count bytes of Source from its position (-1: the rest) into the volumes
  // in blocks of 1,000,000 bytes, with copy-progress events when ShowProgress; a
  // handler's cancel sets Cancel and ends the copy.  EZAException
  // NativeWriteToStreamError on a short write.
  void CopyStreamToVolumes(TStream& Source, bool& Cancel, int64_t Count, int64_t Reserve, bool ShowProgress);
  // The volume just written gets the last volume's name (LastName, in the folder of
  // the volume just written) and is opened again read-write; the files of the
  // earlier volumes stay as they are.  EZAException NativeWriteToStreamError (the
  // volume cannot be made durable), NativeCannotCreateFile (it cannot take its name).
  void FinishLastVolume(const std::string& LastName);

 private:
  // The volume just written is done: what its file is, so that a disk offered
  // again for a later volume is known (the archiver's HoldsFinishedVolume).
  void RecordFinishedVolume();
  // The ledger of the set hears that the volume open now is to stand at Last, the
  // archive's name, as the set's last: found there after a kill, it is whole.
  void EnterLastVolume(const std::string& Last);
  // The set is whole: its ledger goes.
  void DropLedger();
  // Bytes free where Path is; unknown counts as unlimited, so that only a real
  // short write stops the writer.
  int64_t FreeSpace(const std::string& Path) const;
  TStream& Volume() const;

  TZAOpenArchive& FOpen;
  const TZASpanningMode FSpanningMode;
  const TZASpanningOptions& FSpanningOptions;
  TZAOperationContext& FContext;
  const TComponent* FOwner;
  TZAVolumeSwitch FSwitch;
};
