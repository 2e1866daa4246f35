// TZADirHost: what the directory manager needs of its archiver, and nothing more.
#pragma once

#include <cstdint>
#include <string>

#include "archiver/ZATypes.h"

class TStream;
class TComponent;
class TZAFileSystem;
class TZAVolumeNumberInfo;

// What a directory manager needs of its archiver.  The archiver answers through a
// host made of views of its settings and hooks for its volume steps
// (ZAArchiveDirHost.h); every call runs on the caller's thread.  The volume hooks have defaults that
// raise a clear EZAException, so a host that handles only single-file archives
// implements just the pure virtual part.
class TZADirHost {
 public:
  virtual ~TZADirHost() = default;

  // isZIPFormat: True for the zip format, False for the native variant.
  virtual bool DirIsZipFormat() const = 0;
  // Options.OEMFileNames: stored names with flag bit 11 clear use the OEM page.
  virtual bool DirOEMFileNames() const = 0;
  // OpenCorruptedArchives: a broken directory goes to recovery instead of raising.
  virtual bool DirOpenCorruptedArchives() const = 0;
  // The directory is rebuilt from the local headers, whatever it holds.
  virtual bool DirRebuildAlways() const { return false; }
  // A block of a windowed directory, read again, no longer holds what the open
  // read there.  A host that can tell the archive changed since (another program
  // committed to it) raises what that means to its caller; otherwise the block
  // counts as damage (native 57).
  virtual void DirBlockChanged() {}
  // The component whose Name prefixes the messages of native errors 46 and 47
  // (nullptr: no prefix).
  virtual const TComponent* DirComponent() const = 0;
  // The archiver's own archive stream (its archive writer's stream), nullptr when none; a
  // manager made on any other stream works on a caller's stream.
  virtual TStream* DirArchiveStream() const = 0;
  // SpanningMode; anything but smNone sends the directory through the volume hooks.
  virtual TZASpanningMode DirSpanningMode() const = 0;
  // FVolumeNumberInfo.VolumeNumber: the volume being written (-1 when none is set).
  virtual int DirVolumeNumber() const = 0;
  // SFXStub: the file copied in front of a new archive; empty for none.
  virtual std::string DirSFXStub() const = 0;
  // Where the stub is opened from (the disk unless the archiver was given another).
  virtual TZAFileSystem& DirFileSystem() const;

  // --- volume hooks (multi-volume archives) ---
  // FVolumeNumberInfo.FirstVolume := True (a new archive starts on volume 0).
  virtual void DirSetFirstVolume() {}
  // SpanningOptions.GetVolumeSize for the first volume; -1 for no limit.
  virtual int64_t DirFirstVolumeLimit() { return -1; }
  // WriteBufferToVolumes(buffer, count, archive stream, FVolumeNumberInfo, reserve,
  // bufferStream): may change the archive stream.  Raises native 46 on a short write.
  virtual void DirWriteToVolumes(const void* buffer, int64_t count, int64_t reserve,
                                 TStream* bufferStream);
  // OpenVolume(info): makes the named volume the archive stream and returns it.
  // Raises native 45 when the volume request is cancelled.
  virtual TStream* DirOpenVolume(TZAVolumeNumberInfo& info);
  // Gives the volume just written its final last-volume name, opens it again
  // read-write and returns it (it becomes the archive stream too).
  virtual TStream* DirFinishLastVolume();
};
