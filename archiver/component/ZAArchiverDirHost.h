// TZAArchiverDirHost: the archiver as its directory manager sees it, answering
// every question from the archiver's own state (see ZADirHost.h).
#pragma once

#include "archiver/ZABaseArchiver.h"
#include "archiver/internal/directory/ZADirHost.h"

// A directory host bound to a single archiver: the one passed to the constructor.
class TZAArchiverDirHost : public TZADirHost {
 public:
  // Stores a reference, not a copy, so the archiver must outlive this host; explicit keeps an
  // archiver from converting to a host implicitly.
  explicit TZAArchiverDirHost(TZABaseArchiver& Arc) : FArc(Arc) {}

  bool DirIsZipFormat() const override;
  bool DirOEMFileNames() const override;
  bool DirOpenCorruptedArchives() const override;
  bool DirRebuildAlways() const override;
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
  // A reference cannot be reseated, so a host serves the same archiver for its whole life.
  TZABaseArchiver& FArc;
};
