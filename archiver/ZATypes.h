// Every enumeration of the archiver, numbered from 0 in the order of their values.
//
// All are 8-bit.  Two pairs of enumerations share a value prefix
// (TZACompressionAlgorithm caZLIB / TZACryptoAlgorithm caPkzipClassic, and
// TZAFileShareMode smShare... / TZASpanningMode smNone), so those four are scoped
// (`enum class`) and their values are written TZACryptoAlgorithm::caAES_256 and
// so on.  TCryptoTransformMode is scoped too, because its bare value names
// (Encryption, Decryption) would be far too general at global scope.  The others
// have prefixes of their own and stay plain enumerations (clFastest, omAlways ...).
#pragma once

#include <cstdint>

// Compression level; the zlib level of each is 0, 1, 6, 9.
enum TZACompressionLevel : uint8_t { clNone, clFastest, clNormal, clMax };

// Compression engine of the archiver.
enum class TZACompressionAlgorithm : uint8_t { caZLIB, caBZIP, caPPM };

// Encryption of an item: traditional PKWARE, or WinZip AES with key strength 1, 2, 3.
enum class TZACryptoAlgorithm : uint8_t { caPkzipClassic, caAES_128, caAES_192, caAES_256 };

// The operation an item or an event is about.
enum TZAProcessOperation : uint8_t {
  poAdd,
  poMove,
  poDelete,
  poUpdate,
  poExtract,
  poTest,
  poRename,
  poChangeAttr,
  poChangeComment,
  poMakeSFX,
  poMerge
};

// Phase reported by the progress events.
enum TZAProgressPhase : uint8_t { ppStart, ppProcess, ppEnd };

// Answer to the failure of one item.
enum TZAAction : uint8_t { fxaRetry, fxaIgnore, fxaAbort };

// What happens when an added or extracted name exists already.
enum TZAOverwriteMode : uint8_t { omPrompt, omAlways, omNever, omIfNewer, omIfOlder };

// Share mode for opening source files (open-mode share flags 0, 0x10, 0x20, 0x30, 0x40).
enum class TZAFileShareMode : uint8_t {
  smShareCompat,
  smShareExclusive,
  smShareDenyWrite,
  smShareDenyRead,
  smShareDenyNone
};

// How much of a disk path is stored in an item name.
enum TZAStorePathMode : uint8_t { spNoPath, spRelativePath, spFullPath, spFullPathWithDrive };

// Use of Zip64 values for items.
enum TZip64Mode : uint8_t { zmDisabled, zmAuto, zmAlways };

// One file; volumes on removable disks; volumes as files.
enum class TZASpanningMode : uint8_t { smNone, smSpanning, smSplitting };

// Volume size limit (see TZASpanningOptions::GetVolumeSize).
enum TZAVolumeSize : uint8_t {
  vsAutoDetect,
  vsCustom,
  vs1_44MB,
  vs100MB,
  vs200MB,
  vs250MB,
  vs600MB,
  vs650MB,
  vs700MB,
  vs4700MB
};

// How a volume number was last set.
enum TZAVolumeNumberKind : uint8_t { vnkFirst, vnkLast, vnkCustom, vnkUnknown };

// Direction of a crypto transform.
enum class TCryptoTransformMode : uint8_t { Encryption, Decryption };
