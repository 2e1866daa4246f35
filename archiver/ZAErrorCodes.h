// The archiver's native error codes: what EZAException::NativeError() returns.
//
// One name per code, 0 to 67.  Each code picks a message text through the table in
// archiver/internal/messages/ZAMessages.cpp; several codes share a text, and the code
// tells the raiser apart.  A code marked "not raised" has a text but no raiser.
#pragma once

inline constexpr int NativeUnknownError = 0;             // not raised; also TZAUnsupported
inline constexpr int NativeSetItemIndex = 1;             // directory array: item index out of bounds on write
inline constexpr int NativeGetItemIndex = 2;             // directory array: item index out of bounds on read
inline constexpr int NativeGetItemPtrIndex = 3;          // directory array: item index out of bounds by pointer
inline constexpr int NativeArrayDeleteIndex = 4;         // directory array: deleted index out of bounds
inline constexpr int NativeInvalidCompressionMode = 5;   // compression mode outside 0 to 9
inline constexpr int NativeNilPointer = 6;               // a required stream or buffer is missing
inline constexpr int NativeKeptItemIndex = 7;            // commit: a kept item is missing from the snapshot
inline constexpr int NativeBadItemData = 8;              // item data: wrong size or CRC, or unknown method
inline constexpr int NativeBlankFileName = 9;            // open or add: the file name is blank
inline constexpr int NativeBlankFileNameOpenMode = 10;   // open with a mode: the file name is blank
inline constexpr int NativeFileNotFoundSpare11 = 11;     // not raised ("File ... not found")
inline constexpr int NativeArchiveNotFound = 12;         // open: the archive file does not exist (name)
inline constexpr int NativeNotActive = 13;               // no archive is open
inline constexpr int NativeNotActiveSpare14 = 14;        // not raised ("Archive is not open")
inline constexpr int NativeExtractItemNotFound = 15;     // extract to stream, buffer, string: no such item (name)
inline constexpr int NativeExtractRange = 16;            // extract: item, position or count out of bounds
inline constexpr int NativeNoSFXStub = 17;               // MakeSFX: no stub is set
inline constexpr int NativeSFXStubNotFound = 18;         // MakeSFX: the stub file does not exist (name)
inline constexpr int NativeCannotCreateOutput = 19;      // extract: the output file cannot be made (name)
inline constexpr int NativeCannotCreateFolder = 20;      // extract: a folder cannot be made (name)
inline constexpr int NativeDeleteDirItemIndex = 21;      // update: deleted item index out of bounds
inline constexpr int NativeDeleteNotInUpdate = 22;       // update: delete outside an update
inline constexpr int NativeCannotCreateFile = 23;        // the archive or a temp file cannot be made (name)
inline constexpr int NativeRefillIndex = 24;             // update: refilled item index out of bounds
inline constexpr int NativeRefillNotInUpdate = 25;       // update: refill outside an update
inline constexpr int NativeInUpdate = 26;                // an update is under way (EndUpdate first)
inline constexpr int NativeCannotDeleteFile = 27;        // move: a moved source file cannot be deleted (name)
inline constexpr int NativeInMemoryCreateOnly = 28;      // an in-memory archive can only be created (name)
inline constexpr int NativeBlankNameInMemory = 29;       // in-memory archive without a file name
inline constexpr int NativeRenameItemNotFound = 30;      // rename: no item of that name (name)
inline constexpr int NativeChangeItemNotFound = 31;      // attribute or comment change: no item matches (mask)
inline constexpr int NativeReadOnlyArchive = 32;         // update of an archive open read-only
inline constexpr int NativeCannotOpenSource = 33;        // add: a source file cannot be opened (name)
inline constexpr int NativeSourceSizeChanged = 34;       // add: a source's size changed while read (sizes)
inline constexpr int NativeInvalidArchiveFile = 35;      // repair: no local header found
inline constexpr int NativeRepairOutputLocked = 36;      // repair: the output file cannot be made (name)
inline constexpr int NativeRepairArchiveOpen = 37;       // repair: the archive must be closed first
inline constexpr int NativeIntAttrItemNotFound = 38;     // internal-attribute change: no item matches (mask)
inline constexpr int NativeCannotMakeFolderSpare39 = 39; // not raised ("Unable to create directory")
inline constexpr int NativeNoZip64EndRecord = 40;        // open: the Zip64 end record is missing
inline constexpr int NativeZip64Needed = 41;             // compress: the data needs Zip64, which is off (name)
inline constexpr int NativePasswordItemNotFound = 42;    // password check: no such item (name)
inline constexpr int NativeZip64Disabled = 43;           // write: the item needs Zip64, which is off (name)
inline constexpr int NativeRecoverDirFailed = 44;        // repair: the directory cannot be recovered
inline constexpr int NativeVolumeOpenFailed = 45;        // a volume cannot be opened, or its request was cancelled
inline constexpr int NativeWriteToStreamError = 46;      // a write to the archive stream failed
inline constexpr int NativeStubTooLarge = 47;            // the SFX stub does not fit on the first volume
inline constexpr int NativeOpenDamagedArchive = 48;      // open: the archive is damaged
inline constexpr int NativeSFXOnVolumes = 49;            // MakeSFX on a split or spanned archive
inline constexpr int NativeAlreadyHasSFX = 50;           // MakeSFX: the archive already has a stub
inline constexpr int NativeCustomStreamVolumes = 51;     // volumes asked for on a caller's stream
inline constexpr int NativeModifySpanning = 52;          // a spanned archive changed outside an update
inline constexpr int NativeFileNotFoundSpare53 = 53;     // not raised ("File ... not found")
inline constexpr int NativeFileNotFoundSpare54 = 54;     // not raised ("File ... not found")
inline constexpr int NativeDeflate64 = 55;               // the item uses Deflate64, which is not supported
inline constexpr int NativeMakeSFXError = 56;            // MakeSFX failed
inline constexpr int NativeArchiveDamaged = 57;          // a record or size does not fit the archive
inline constexpr int NativeSetItemHashList = 58;         // directory array: name index out of step on write
inline constexpr int NativeSetItemNameHashList = 59;     // directory array: name index out of step on rename
inline constexpr int NativeCannotDeleteFolder = 60;      // move: a moved source folder cannot be deleted (name)
inline constexpr int NativeNameTooLong = 61;             // a stored name or its extra area is too long (name)
inline constexpr int NativeMultiVolumeTransactions = 62; // a second update of a multi-volume archive
inline constexpr int NativeInitVectorSpare63 = 63;       // not raised ("Invalid InitVector index")
inline constexpr int NativeInitVectorSpare64 = 64;       // not raised ("Invalid InitVector index")
inline constexpr int NativeDiskFull = 65;                // the disk is full and the retry was refused
inline constexpr int NativeDiskFullSpare66 = 66;         // not raised ("Disk is full")
inline constexpr int NativeInvalidPassword = 67;         // the password is wrong and no other was given
