// TZAArchiverState: what an archiver holds that neither its users nor its
// subclasses touch: its settings behind the public properties, the open archive's
// name, mode and volume.  The public face
// (ZABaseArchiver.h) only names it, so a change here rebuilds the archiver's own
// files and nothing that merely uses an archiver.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "archiver/ZABaseArchiver.h"
#include "archiver/ZAEvents.h"
#include "archiver/ZAOptions.h"
#include "archiver/ZATypes.h"

struct TZAArchiverState {
  // ---------------------------------------------------------------- settings
  // The folder that relative disk paths resolve against during an operation.
  std::string FCurrentDir;
  std::string FFileName;
  std::string FTempDir;
  std::string FBaseDir;
  std::string FSFXStub;
  TZAOptions FOptions{};
  TZAMaskList FFileMasks;
  TZAMaskList FExclusionMasks;
  TZAMaskList FNoCompressionMasks;
  bool FInMemory = false;
  TZASpanningMode FSpanningMode = TZASpanningMode::smNone;
  TZASpanningOptions FSpanningOptions{};
  bool FExtractCorruptedFiles = false;
  bool FOpenCorruptedArchives = true;
  bool FUnicodeFilenames = false;
  // nullptr: the disk (TZADiskFileSystem).
  TZAFileSystem* FFileSystem = nullptr;
  std::chrono::milliseconds FBusyTimeout{5000};
  int FThreadCount = 0;
  TZAProcessVolumeFailureEvent FOnProcessVolumeFailure;

  // ---------------------------------------------------------------- the open archive
  bool FActive = false;
  // The zip format, not the native variant (a TZipArchiver is always zip).
  bool isZIPFormat = false;
  // The archive lives on a stream the caller owns.
  bool IsCustomStream = false;
  // The volume file now open (FFileName without volumes).
  std::string VolumeFileName;
  TZAVolumeNumberInfo FVolumeNumberInfo{};
  // The open-mode word of the archive file: fmCreate creates, else access and share bits.
  uint16_t FileOpenMode = 0;
  // Set by the outermost EndUpdate, cleared by every opening.
  bool FUpdated = false;
};
