// The file names of the volumes of a split or spanned archive.
//
// A split archive "a.zip" is a.z01, a.z02, ... and a.zip (the last, holding the
// directory), side by side; with AdvancedNaming a_001.zip, a_002.zip, ... and
// a.zip.  The extensions are lower case, as Info-ZIP's zip writes them and 7-Zip
// looks for them on Linux.  A self-extracting split set "setup.exe" is setup.exe
// (the stub and the first items), setup.z02, ... and setup.zip.  Spanned disks
// all bear the archive's name (or name_001.zip ... with AdvancedNaming).
#pragma once

#include <cstdint>
#include <string>

#include "archiver/ZATypes.h"

class TZAFileSystem;

struct TZAVolumeNaming {
  TZASpanningMode Mode;
  bool AdvancedNaming;
  bool SelfExtracting;
  // The native format variant: ".f01" and ".za" in place of ".z01" and ".zip".
  bool NativeFormat;
};

// Whether FileName's extension is ".exe", in any case of its letters: the name of a
// self-extracting archive, or of the first volume of a self-extracting split set.
bool IsExeFileName(const std::string& FileName);

// Whether an archive whose items use CompressionMethod is of the native variant.
bool IsNativeFormatMethod(uint16_t CompressionMethod);

// The name of volume N (from 0; -1: the last) of the archive FileName.
std::string VolumeFileNameFor(const std::string& FileName, int N, const TZAVolumeNaming& Naming);

// The file of a volume name as it stands, or with its extension in upper or lower
// case (Linux names are case-sensitive; a set may come from a system that is
// not); Name itself when none exists.
std::string ExistingVolumeFile(TZAFileSystem& Files, const std::string& Name);
