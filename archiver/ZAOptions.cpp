// Volume numbers and the volume-size rules of spanned and split archives.
#include "archiver/ZAOptions.h"

#include <algorithm>

void TZAVolumeNumberInfo::Init() {
  FVolumeKind = vnkUnknown;
  FVolumeNumber = -1;
  FLastVolumeNumber = -1;
}

void TZAVolumeNumberInfo::SetFirstVolume(bool value) {
  if (!value) return;
  FVolumeNumber = 0;
  FVolumeKind = vnkFirst;
}

bool TZAVolumeNumberInfo::LastVolume() const {
  if (FLastVolumeNumber != -1) return FVolumeNumber == FLastVolumeNumber;
  return FVolumeKind == vnkLast;
}

void TZAVolumeNumberInfo::SetLastVolume(bool value) {
  if (!value) return;
  FVolumeNumber = FLastVolumeNumber;
  FVolumeKind = vnkLast;
}

void TZAVolumeNumberInfo::SetVolumeNumber(int32_t value) {
  FVolumeKind = vnkCustom;
  FVolumeNumber = value;
}

bool TZAVolumeNumberInfo::IsEqualTo(const TZAVolumeNumberInfo& volumeInfo) const {
  if (LastVolume()) return volumeInfo.LastVolume();
  if (FirstVolume()) return volumeInfo.FirstVolume();
  if (FVolumeNumber < 0) return FVolumeKind == volumeInfo.FVolumeKind;
  return FVolumeNumber == volumeInfo.FVolumeNumber;
}

void TZASpanningOptions::SetCustomVolumeSize(int64_t value) { FCustomVolumeSize = std::max(value, MinVolumeSize); }

namespace {

constexpr int64_t MiB = 1048576;
// The free space of a FAT12-formatted 1.44 MB diskette: 2,880 sectors of 512 bytes
// less the 33 that the boot sector, the two FATs and the root folder take.
constexpr int64_t DisketteSize = 1457664;

int64_t NominalVolumeSize(TZAVolumeSize volumeSize, int64_t customSize) {
  switch (volumeSize) {
    case vsAutoDetect: return -1;
    case vsCustom: return customSize;
    case vs1_44MB: return DisketteSize;
    case vs100MB: return 100 * MiB;
    case vs200MB: return 200 * MiB;
    case vs250MB: return 250 * MiB;
    case vs600MB: return 600 * MiB;
    case vs650MB: return 650 * MiB;
    case vs700MB: return 700 * MiB;
    case vs4700MB: return 4700 * MiB;
  }
  return -1;
}

}  // namespace

int64_t TZASpanningOptions::GetVolumeSize(const TZAVolumeNumberInfo& volumeNumberInfo) const {
  const int64_t size = volumeNumberInfo.FirstVolume() && FFirstVolumeSize > 0
                           ? FFirstVolumeSize
                           : NominalVolumeSize(FVolumeSize, FCustomVolumeSize);
  if (size == -1 && FVolumeSize != vsCustom) return -1;  // no fixed limit: the disk decides
  // A custom size set around SetCustomVolumeSize (default 0, Assign) or a tiny first
  // volume would give the volume writer no room for a single byte of progress.
  return std::max(size, MinVolumeSize);
}
