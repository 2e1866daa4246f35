// TZAArchiverDirHost: the archiver as its directory manager sees it, answering
// every question from the archiver's own state (see ZADirHost.h).
#pragma once

#include "archiver/ZABaseArchiver.h"
#include "archiver/internal/directory/ZADirHost.h"

class TZAArchiverDirHost : public TZADirHost {
 public:
  explicit TZAArchiverDirHost(TZABaseArchiver& Arc) : FArc(Arc) {}

  bool DirIsZipFormat() const override { return FArc.DirIsZipFormat(); }
  bool DirOEMFileNames() const override { return FArc.DirOEMFileNames(); }
  bool DirOpenCorruptedArchives() const override { return FArc.DirOpenCorruptedArchives(); }
  const TComponent* DirComponent() const override { return FArc.DirComponent(); }
  TStream* DirArchiveStream() const override { return FArc.DirArchiveStream(); }
  TZASpanningMode DirSpanningMode() const override { return FArc.DirSpanningMode(); }
  int DirVolumeNumber() const override { return FArc.DirVolumeNumber(); }
  std::string DirSFXStub() const override { return FArc.DirSFXStub(); }
  TZAFileSystem& DirFileSystem() const override { return FArc.DirFileSystem(); }
  void DirSetFirstVolume() override { FArc.DirSetFirstVolume(); }

 private:
  TZABaseArchiver& FArc;
};
