// TZADirManager: one open archive's directory, and the reader and writer of the
// central directory and its end records.
//
// The manager holds the live item array CDir, the rollback copy RBCDir that an
// update takes, the end records as last read or written, and the archive comment,
// bound to the archive stream.  It owns the on-disk layout of the central
// directory, the end record, the Zip64 end record and the Zip64 locator:
//
//   [items' local records ...][central headers][Zip64 end][Zip64 locator][end][comment]
//                             ^ CentralDirOffset            (only when needed)
//
// The Zip64 end record and locator are written when the directory holds 65,535
// or more entries or ends at or after offset 0xFFFFFFFF, whatever Zip64Mode says.
//
// The manager never owns the stream.  It reaches its archiver only through the
// narrow TZADirHost interface below, which TZABaseArchiver implements; tests plug
// in a small host of their own.
//
// Everything read from an archive is untrusted: every count, size and offset is
// checked against the stream before it is used (see LoadDir).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "archiver/internal/directory/ZADirArray.h"
#include "archiver/internal/directory/ZADirHost.h"
#include "archiver/internal/format/ZALocalRecord.h"
#include "archiver/internal/format/ZARecords.h"
#include "archiver/internal/io/ZAUnreadableBytes.h"
#include "archiver/ZATypes.h"

class TStream;
class TComponent;
class TZAFileSystem;
class TZAVolumeNumberInfo;

// A comment (the archive's or an item's) is counted in a 16-bit field: a longer one
// is refused with native 46, its message saying so, before anything is changed.
void CheckCommentLength(const std::string& Comment, const TComponent* Component);

class TZADirManager {
 public:
  // The manager of stream (not owned) for arc.  With bCreate, the archiver's
  // volume information is set to the first volume and, when arc has an SFXStub,
  // the stub is copied into the emptied stream (native 47 when it does not fit
  // the first volume; a stub that cannot be opened raises EFOpenError) - or, with
  // stubLater, only measured (StubSize), the stream left as it is until
  // WriteSFXStub.
  TZADirManager(TStream* stream, bool bCreate, TZADirHost& arc, bool stubLater = false);
  ~TZADirManager();
  TZADirManager(const TZADirManager&) = delete;
  TZADirManager& operator=(const TZADirManager&) = delete;

  // Empties CDir and zeroes CentralDirEnd but for the format's end signature.
  void ResetCentralDir();
  // Empties the stream and copies arc's SFXStub (if any) into it; StubSize is its
  // size.  A stream error passes on.
  void WriteSFXStub();

  // Finds the last valid end record with `signature` in the final
  // min(size, 65,600) bytes of the stream.  True: rec, offset (its stream
  // position) and ArchiveComment are filled.  False: rec zeroed, offset -1,
  // ArchiveComment empty.  Never reads outside the stream or its scan buffer.
  bool FindCentralDirEnd(TZAZipCentralDirEnd& rec, int64_t& offset, uint32_t signature);
  // FindCentralDirEnd into CentralDirEnd with the format's signature.  True when
  // found, and always True when the host's OpenCorruptedArchives is set.
  bool HasCentralDirEnd();

  // Writes the central directory of CDir, the Zip64 end record and locator when
  // needed, the end record and ArchiveComment, to CompressedStream().
  //  - recreateCDirEnd True: appended at the end of the stream.
  //  - False: written over the old directory, but only when the old directory's
  //    start lies at or after the end of the last item's data (checked against
  //    the local headers) and inside the stream; otherwise appended.
  // Before anything is cut or written, lengths that do not fit their 16-bit fields
  // are refused, the stream untouched: native 46 ("Write to stream error") for the
  // archive comment and an item's extra area or comment, 61 ("File name is too
  // long") for an item's name.  A short write of
  // an entry raises native 46; a short write of the end records raises
  // EStreamError.  Leaves in CDir the items' name/extra/comment lengths and bit 11.
  void SaveDir(bool recreateCDirEnd);

  // Reads the archive's directory into CDir (see ZADirReader.cpp for the steps).
  // Requires: the manager was made on the archive stream (any position); for a
  // multi-volume archive the stream is the volume holding the end record.
  // An empty stream is an archive without items.  The directory is rebuilt from
  // the local headers (RecoverDir) when there is no end record, when the entries
  // cannot be read and OpenCorruptedArchives is set, and when an end record that
  // counts 0xFFFF entries without Zip64 records leads to no readable directory.
  // Raises EZAException without component: 40 (Zip64 locator without its Zip64
  // end record), 57 (a directory that its records cannot describe: counts, sizes
  // or offsets outside the stream, compressed sizes larger than the file, with
  // OpenCorruptedArchives clear), 35 and 44 from the rebuild; 45 of the volume layer passes through; EZAUnsupported
  // when a single-file open meets the end record of a multi-volume archive.
  // Without OpenCorruptedArchives a stream failure passes through.
  void LoadDir();

  // True when item 0 exists and has flag bit 0 (encrypted) set.
  bool IsEncrypted() const;
  // True when item 0 exists and its stored 32-bit local-header offset is not 0.
  bool IsSFXArchive() const;
  // Moves every item's effective local-header offset on by StubSize, taking the
  // Zip64 form where the result no longer fits 32 bits.
  void ApplyStubOffset();

  // The stream the manager works on now: borrowed from its archiver for the time
  // of one call (so a commit's write buffer or the next volume is seen at once),
  // or the caller's stream the manager was made on.
  TStream* CompressedStream() const { return FIsCustomStream ? FCustomStream : FArc.DirArchiveStream(); }
  // The archiver this manager reads for.
  TZADirHost& Host() const { return FArc; }
  bool IsCustomStream() const { return FIsCustomStream; }

  // For a repair, which takes every item the archive holds: each item of a directory
  // read from the archive whose offset does not lead to a local header of its name
  // takes the one of that name the scan of the local headers finds nearest (items
  // shifted by bytes inserted before them), and each header the scan finds that no
  // item takes, and that lies inside no item's record, is appended as an item of
  // its own, as a rebuilt directory would make it.  Returns the index of the first
  // item found by the scan alone: 0 for a rebuilt directory, which is that scan.
  int JoinLocalHeaders();

  // The name a local header gives its item, as a directory rebuilt from it would:
  // its bytes decoded, or what a Unicode-name block of its extra area says.
  std::string LocalItemName(const TZALocalRecord& local) const;

  // The live directory, in central-directory order, and the rollback copy.
  TZADirArray RBCDir;
  TZADirArray CDir;
  // The archive comment (bytes).
  std::string ArchiveComment;
  TZAZip64CentralDirEndLocator Zip64CentralDirEndLocator{};
  TZAZip64CentralDirEnd Zip64CentralDirEnd{};
  // Its signature tells the archive's format: 0x06054b50 zip, 0x06054141 native.
  TZAZipCentralDirEnd CentralDirEnd{};
  // Bytes in front of the first local header (a self-extractor stub or other data).
  int64_t StubSize = 0;
  // The reader found a Zip64 locator before the end record.
  bool FZip64 = false;
  bool Aborted = false;
  // Stream position of the first central header, set by SaveDir and LoadDir.
  int64_t CentralDirOffset = 0;
  // What LoadDir found wrong with the archive's structure and read past all the
  // same (empty for a sound archive), and whether that took a directory rebuilt
  // from the local headers.  A test of the archive reports it; SaveDir clears both,
  // since the directory on disk is then one written here.
  std::string StructureDamage;
  bool DirRebuilt = false;
  // The bytes the reads of the whole archive (the search for the end record, the
  // scan of the local headers) could not read and stepped over, in stream order.
  // Cleared by LoadDir.
  std::vector<TZAByteRange> Unreadable;
  // Whether the record at this local-header offset overlaps another item's record
  // (see FindOverlappingRecords): such an item is refused on its own when read or
  // copied, the rest of the archive reads as usual.  Cleared with StructureDamage.
  bool RecordOverlapsAnother(int64_t localHeaderOffset) const;
  // For an archive whose open read past damage: the name of the first item whose
  // local header does not lie, under its name, where the directory places it;
  // nothing when every item's does.  Reads every local header.
  std::optional<std::string> ItemNotWhereDirectorySays() const;
  // For a directory rebuilt from the local headers: two records that overlap (an
  // archive stored in an item, or a size the damage changed), or a record whose
  // data run past the end of the file (an archive cut inside its last item), which
  // keep it from being written back as it is; nothing when none do.  Written back,
  // they would be refused when read again, and unzip refuses a whole archive so made.
  std::optional<std::string> RebuiltRecordsClash() const;

  // From this many entries on, a single-file directory is read in windows (see
  // TZADirArray): blocks of items are let go of and read again when asked for.
  static constexpr int WindowedEntriesMin = 4 * TZADirArray::ItemsPerBlock;

  // --- item readers shared by the central directory and recovery ---
  // Gives the item being read a name.
  using TRename = std::function<void(const std::string&)>;
  // Which header an extra area comes from: its Zip64 block is laid out differently.
  enum class TZAExtraKind { Central, Local };
  static void ReadExtraBlocks(TDirItem& item, std::string_view area, TZAExtraKind kind, const TRename& rename);
  static void FinishItemName(TDirItem& item, const std::string& raw, const TRename& rename);

 private:
  // The SFXStub opened, and its size checked against the first volume's.
  std::unique_ptr<TStream> OpenSFXStub() const;
  bool IsValidCentralDirEnd(int64_t offset, int64_t streamSize, const uint8_t* record) const;
  uint32_t FormatEndSignature() const;

  // --- writer (ZADirWriter.cpp) ---
  struct TEntryPlans;
  // Where the entries went: the volume and position of the first, their bytes in
  // all, and how many lie on the volume the directory ends on.
  struct TDirPlacement {
    int startVolume = 0;
    int64_t start = 0;
    int64_t size = 0;
    int lastVolume = 0;
    int64_t entriesOnLastVolume = 0;
  };
  TEntryPlans PlanEntries() const;
  void ApplyPlans(const TEntryPlans& plans);
  TDirPlacement WriteCentralEntries(const TEntryPlans& plans);
  void WriteEndRecords(const TDirPlacement& placement);
  int64_t FindOverwritePosition();
  bool ReadZip64RecordsBefore(int64_t endOffset, TZAZip64CentralDirEnd& zip64) const;
  int64_t EndOfLastItem() const;

  // --- reader (ZADirReader.cpp) ---
  // What the open's checks need of all items, summed one item at a time.
  class TSums {
   public:
    struct TSpan {
      int64_t start;
      int64_t end;
    };
    explicit TSums(int64_t streamSize) : FStreamSize(streamSize) {}
    void Add(const TDirItem& item);
    bool CompressedPastFile() const { return FCompressedPastFile; }
    // The records lie in directory order, none overlapping the ones before.
    bool InOrderWithoutOverlap() const { return FInOrder; }
    int64_t FirstLocalHeader() const { return FFirstLocalHeader; }
    bool SpanOf(const TDirItem& item, TSpan& span) const;

   private:
    int64_t FStreamSize;
    uint64_t FCompressed = 0;
    bool FCompressedPastFile = false;
    int64_t FFirstLocalHeader = INT64_MAX;
    bool FInOrder = true;
    int64_t FPreviousStart = INT64_MIN;
    int64_t FWalked = INT64_MIN;
  };
  // The sums taken while a windowed directory was read, else a walk over the items.
  TSums SumsOfItems() const;
  std::optional<TSums> FSums;
  void ReadDirectory(int64_t endOffset);
  void ReadZip64Records(int64_t endOffset, int64_t& recordsStart);
  bool ReadZip64EndAt(int64_t position);
  void SwitchToVolume(TZAVolumeNumberInfo& info);
  // Reads the entries; returns the directory's bytes left behind the last one.
  // countUntold: count is only the least there are, and every header the
  // directory holds is read.
  // fitTails: a header whose extra area or comment runs over the next header is
  // fitted to it (see FitTailToNextHeader in ZADirReader.cpp).
  uint64_t ReadEntries(int64_t dirStart, uint64_t dirSize, int count, bool countUntold,
                       TZAVolumeNumberInfo& volumeInfo, bool fitTails);
  void NoteDirectoryExtent(int64_t dirStart, uint64_t statedSize, uint64_t headersSize, uint64_t unread);
  void CheckCompressedSizes() const;
  void FindOverlappingRecords();
  bool EscapedCountWithoutZip64() const;
  // The headers a directory holds are its entries, whatever the end record counts.
  bool HeadersOverruleCount() const;
  void FixPrependedData(int64_t actualDirStart, uint64_t storedDirStart, int64_t recordsStart);
  bool HasCentralHeaderAt(int64_t offset) const;
  bool HasLocalHeaderAt(int64_t offset, int64_t shift) const;
  // A local header of item's name at its offset plus shift.
  bool HasLocalHeaderNamed(const TDirItem& item, int64_t shift) const;
  // Moves by shift the items whose local header is found there; returns how many.
  int ShiftItemsFoundShifted(int64_t shift);
  bool LocalHeaderConfirmsSpan(const TDirItem& item) const;
  int64_t FirstLocalHeaderOffset() const;
  void FindStubSize(int64_t q);
  bool IsValidLocalHeader(int64_t h) const;
  bool FindSignatureForward(int64_t& pos, const uint8_t* pattern, int length) const;
  bool OffsetsIncludeStub() const;
  void ApplyOffsetShift(int64_t shift);
  // Reads the end of the stream from start into buffer, stepping over bytes that
  // cannot be read (noted in Unreadable); the index in buffer after the last of them.
  int64_t ReadTail(int64_t start, std::vector<uint8_t>& buffer);
  // Notes the first fault the reader read past (a rebuild notes its own).
  void NoteDamage(std::string what);
  // --- recovery (ZADirRecovery.cpp) ---
  // Rebuilds CDir from the local headers when the directory cannot be read;
  // foundSignature is the end record's signature (0 when none was found), which
  // decides whether names may be in the OEM page; why says what made it needed.
  // Raises native 44 for a multi-volume archive, 35 when no item is found.
  // Afterwards CentralDirOffset is the end of the last item found, StubSize is 0,
  // DirRebuilt is set and StructureDamage tells why.
  void RecoverDir(uint32_t foundSignature, const std::string& why);
  // What a central header read before its directory broke says of its item that
  // the local header cannot: the system that made it (which decides how readers
  // take its name's bytes) and its attributes (a Unix mode among them).
  struct TCentralFacts {
    std::string RawName;
    uint16_t VersionMadeBy = 0;
    uint16_t Utf8Flag = 0;
    uint16_t InternalAttr = 0;
    uint32_t ExternalAttr = 0;
  };
  // The facts of the central headers read whole so far, by local-header offset.
  using TCentralFactsByOffset = std::unordered_map<int64_t, TCentralFacts>;
  TCentralFactsByOffset CentralFactsReadSoFar() const;
  void RebuildDirFromLocalHeaders(uint32_t foundSignature, const TCentralFactsByOffset& readBefore);
  void AppendRebuiltItem(const TZALocalRecord& local, bool zipFormatEnd,
                         const std::optional<TZADataDescriptorValues>& descriptor,
                         const TCentralFacts* facts = nullptr);
  TDirItem RebuiltItem(const TZALocalRecord& local, bool zipFormatEnd,
                       const std::optional<TZADataDescriptorValues>& descriptor,
                       const TCentralFacts* facts = nullptr) const;

  // Local-header offsets of the records that overlap another's, sorted.
  std::vector<int64_t> FOverlapped;

  // Set only for a manager made on a stream that is not its archiver's.
  TStream* FCustomStream;
  bool FCreate;
  bool FIsCustomStream;
  TZADirHost& FArc;
};
