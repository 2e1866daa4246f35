// TZAArchiveDirHost: the directory manager's host for an archiver's open archive
// (see ZADirHost.h).  It answers from views of what the archiver holds, read as
// they stand at each question (a setting changed between two reads is seen by the
// second), and of the open archive's stream, volume and stamp; the archiver's
// volume steps, which ask for disks through its events, come in as hooks.  It
// needs nothing else of the archiver, so the directory calls back into no face
// body.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "archiver/ZAOptions.h"
#include "archiver/ZATypes.h"
#include "archiver/internal/directory/ZADirHost.h"

class TZAArchiveStamp;
class TZAArchiveWriter;

// What the archiver holds that its directory reads, as views of the archiver's own
// fields (they live as long as it does).
struct TZADirHostViews {
  const bool& ZipFormat;
  // OEMFileNames: stored names with flag bit 11 clear use the OEM page.
  const TZAOptions& Options;
  const bool& OpenCorruptedArchives;
  // The directory is rebuilt from the local headers, whatever it holds.
  const bool& RebuildDirectory;
  const TZASpanningMode& SpanningMode;
  const TZASpanningOptions& SpanningOptions;
  const std::string& SFXStub;
  const std::string& ArchiveName;
  // The archiver's file system; nullptr: the disk.
  TZAFileSystem* const& FileSystem;
  // The component that errors name.
  const TComponent* Owner;
  // The open archive's writer (none while closed), its stamp, and the volume open.
  const std::unique_ptr<TZAArchiveWriter>& Writer;
  const std::unique_ptr<TZAArchiveStamp>& Stamp;
  TZAVolumeNumberInfo& Volume;
};

// The archiver's volume steps a directory takes while it reads or writes a set.
struct TZADirHostSteps {
  // Makes the volume Info names the open one (asking for its disk).
  std::function<void(const TZAVolumeNumberInfo& Info)> MakeVolumeOpen;
  // Writes Count bytes across the volumes of the set being written (the volume
  // writer's WriteBufferToVolumes).
  std::function<void(const void* Buffer, int64_t Count, int64_t Reserve, TStream* BufferStream)> WriteAcrossVolumes;
  // The volume just written takes the last volume's name and is opened again.
  std::function<void()> FinishVolumeSet;
};

class TZAArchiveDirHost final : public TZADirHost {
 public:
  TZAArchiveDirHost(TZADirHostViews Views, TZADirHostSteps Steps);

  bool DirIsZipFormat() const override;
  bool DirOEMFileNames() const override;
  bool DirOpenCorruptedArchives() const override;
  bool DirRebuildAlways() const override;
  // A block that reads otherwise than at the open, in an archive that no longer is
  // the file stamped then, is another program's commit, not damage: the caller
  // opens the archive again and reads it as it now stands (EZAArchiveChanged).
  void DirBlockChanged() override;
  const TComponent* DirComponent() const override;
  TStream* DirArchiveStream() const override;
  TZASpanningMode DirSpanningMode() const override;
  int DirVolumeNumber() const override;
  std::string DirSFXStub() const override;
  TZAFileSystem& DirFileSystem() const override;
  void DirSetFirstVolume() override;
  int64_t DirFirstVolumeLimit() override;
  void DirWriteToVolumes(const void* buffer, int64_t count, int64_t reserve, TStream* bufferStream) override;
  TStream* DirOpenVolume(TZAVolumeNumberInfo& info) override;
  TStream* DirFinishLastVolume() override;

 private:
  TZADirHostViews FViews;
  TZADirHostSteps FSteps;
};
