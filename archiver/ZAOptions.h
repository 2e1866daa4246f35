// The archiver's option objects: TZAOptions (adding, extracting and naming),
// TZASpanningOptions (volume sizes of spanned and split archives) and
// TZAVolumeNumberInfo (which volume the archiver is working on).
//
// Each is owned by the archiver, made with its defaults by the archiver's
// constructor, and changed only through its setters, Assign and Init.
#pragma once

#include <cstdint>

#include "archiver/ZATypes.h"

// Every attribute bit a search can ask for: read-only, hidden, system, volume,
// directory, archive, normal, compressed and not-indexed (10431).  A search with this
// mask finds every kind of item.
inline constexpr int32_t AnyItemSearchAttr = 0x28BF;
// The disk-search attribute mask by default: every kind of file and folder.
inline constexpr int32_t DefaultSearchAttr = AnyItemSearchAttr;

class TZAOptions {
 public:
  TZAOptions() = default;

  // Copies all ten options from source.
  void Assign(const TZAOptions& source) { *this = source; }

  bool Recurse() const { return FRecurse; }
  void SetRecurse(bool value) { FRecurse = value; }
  TZAStorePathMode StorePath() const { return FStorePath; }
  void SetStorePath(TZAStorePathMode value) { FStorePath = value; }
  TZAFileShareMode ShareMode() const { return FShareMode; }
  void SetShareMode(TZAFileShareMode value) { FShareMode = value; }
  TZAOverwriteMode OverwriteMode() const { return FOverwriteMode; }
  void SetOverwriteMode(TZAOverwriteMode value) { FOverwriteMode = value; }
  bool CreateDirs() const { return FCreateDirs; }
  void SetCreateDirs(bool value) { FCreateDirs = value; }
  bool ReplaceReadOnly() const { return FReplaceReadOnly; }
  void SetReplaceReadOnly(bool value) { FReplaceReadOnly = value; }
  bool SetAttributes() const { return FSetAttributes; }
  void SetSetAttributes(bool value) { FSetAttributes = value; }
  int32_t SearchAttr() const { return FSearchAttr; }
  void SetSearchAttr(int32_t value) { FSearchAttr = value; }
  bool FlushBuffers() const { return FFlushBuffers; }
  void SetFlushBuffers(bool value) { FFlushBuffers = value; }
  bool OEMFileNames() const { return FOEMFileNames; }
  void SetOEMFileNames(bool value) { FOEMFileNames = value; }

 private:
  TZAStorePathMode FStorePath = spRelativePath;
  bool FRecurse = true;
  TZAFileShareMode FShareMode = TZAFileShareMode::smShareDenyNone;
  TZAOverwriteMode FOverwriteMode = omAlways;
  bool FCreateDirs = true;
  bool FReplaceReadOnly = true;
  bool FSetAttributes = true;
  int32_t FSearchAttr = DefaultSearchAttr;
  bool FFlushBuffers = true;
  bool FOEMFileNames = true;
};

// The volume a multi-volume operation is on: a number counted from 0, or the
// first / last volume named by kind while the number is not yet known.
class TZAVolumeNumberInfo {
 public:
  TZAVolumeNumberInfo() { Init(); }

  // Kind vnkUnknown, no volume number, no last volume number.
  void Init();

  // True on volume 0, whatever the kind.  Setting True moves to volume 0; False does nothing.
  bool FirstVolume() const { return FVolumeNumber == 0; }
  void SetFirstVolume(bool value);
  // True on the last volume: by number when the last number is known, else by kind.
  // Setting True moves to the last volume number (maybe -1); False does nothing.
  bool LastVolume() const;
  void SetLastVolume(bool value);

  int32_t VolumeNumber() const { return FVolumeNumber; }
  void SetVolumeNumber(int32_t value);
  int32_t LastVolumeNumber() const { return FLastVolumeNumber; }
  void SetLastVolumeNumber(int32_t value) { FLastVolumeNumber = value; }
  TZAVolumeNumberKind VolumeKind() const { return FVolumeKind; }

  // Whether both name the same volume: both last, both first, the same kind while
  // this number is unknown, else the same number.
  bool IsEqualTo(const TZAVolumeNumberInfo& volumeInfo) const;

 private:
  TZAVolumeNumberKind FVolumeKind = vnkUnknown;
  int32_t FVolumeNumber = -1;
  int32_t FLastVolumeNumber = -1;
};

// The smallest volume the volume writer is given.  A limit of 0 (or of a few bytes,
// less than one record needs) would leave it opening empty volumes for ever.
inline constexpr int64_t MinVolumeSize = 65536;

class TZASpanningOptions {
 public:
  TZASpanningOptions() = default;

  // Copies all five fields; the custom size is copied as it stands (GetVolumeSize
  // applies the lower bound).
  void Assign(const TZASpanningOptions& source) { *this = source; }

  bool AdvancedNaming() const { return FAdvancedNaming; }
  void SetAdvancedNaming(bool value) { FAdvancedNaming = value; }
  int64_t FirstVolumeSize() const { return FFirstVolumeSize; }
  void SetFirstVolumeSize(int64_t value) { FFirstVolumeSize = value; }
  TZAVolumeSize VolumeSize() const { return FVolumeSize; }
  void SetVolumeSize(TZAVolumeSize value) { FVolumeSize = value; }
  int64_t CustomVolumeSize() const { return FCustomVolumeSize; }
  // A value below 65,536 (negative ones included) is stored as 65,536.
  void SetCustomVolumeSize(int64_t value);
  bool SaveDirToFirstVolume() const { return FSaveDirToFirstVolume; }
  void SetSaveDirToFirstVolume(bool value) { FSaveDirToFirstVolume = value; }

  // The size limit in bytes of the volume that volumeNumberInfo names: the first
  // volume's own size when set (> 0), else the size VolumeSize stands for; -1 means
  // no fixed limit (vsAutoDetect: the disk decides).  Never a value in 0..65,535.
  int64_t GetVolumeSize(const TZAVolumeNumberInfo& volumeNumberInfo) const;

 private:
  bool FAdvancedNaming = false;
  int64_t FFirstVolumeSize = 0;
  TZAVolumeSize FVolumeSize = vsAutoDetect;
  int64_t FCustomVolumeSize = 0;
  bool FSaveDirToFirstVolume = false;
};
