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
  int64_t DirFirstVolumeLimit() override { return FArc.DirFirstVolumeLimit(); }
  void DirWriteToVolumes(const void* buffer, int64_t count, int64_t reserve, TStream* bufferStream) override {
    FArc.WriteBufferToVolumes(buffer, count, reserve, bufferStream);
  }
  TStream* DirOpenVolume(TZAVolumeNumberInfo& info) override {
    FArc.OpenVolume(info);
    return FArc.ArchiveStream();
  }
  TStream* DirFinishLastVolume() override {
    FArc.FinishLastVolume();
    return FArc.ArchiveStream();
  }

 private:
  TZABaseArchiver& FArc;
};
