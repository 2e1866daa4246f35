// LoadDir: reads an archive's central directory into CDir.
//
// Steps: find the end record (the last valid one); follow a Zip64 locator standing
// right before it to the Zip64 end record; size and place the directory; read each
// central header with its name, extra blocks (Zip64, 'NU' Unicode name, 0x9901 AES,
// 0x7075 Unicode Path) and comment; then work out how much data stands in front of the archive (a
// self-extractor stub, or bytes prepended later) and correct the local-header
// offsets for it.
//
// An archive is untrusted input.  Before it is used, every count, size and offset
// is checked against the stream: the entry count against what the directory's
// size can hold (so no allocation follows a count that the file cannot back), the
// directory against the bytes before the end records, each entry against the
// directory's end, each extra block against its item's extra area.  64-bit values
// stay unsigned until they are known to fit.  A directory that fails these checks
// is broken: it goes to recovery when OpenCorruptedArchives is set, else it raises
// native 57.
//
// Single-file archives find the directory by its distance from the end record,
// never by its stored offset, so an archive with data put in front of it after it
// was written still opens.  The amount put in front is the real directory start
// less the stored one; bytes put in between two records moved only the items behind
// them, each found at its offset or that far past it under its own name.  Only when
// none of this leads to item 0's local header does the reader fall back to looking
// for it.
#include <algorithm>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "archiver/internal/directory/ZADirManager.h"
#include "archiver/internal/item/ZAItemInfo.h"
#include "archiver/internal/format/ZAExtraArea.h"
#include "archiver/internal/format/ZALocalRecord.h"
#include "archiver/ZAExcept.h"
#include "archiver/ZAOptions.h"
#include "archiver/internal/format/ZAStoredName.h"
#include "archiver/internal/format/ZAUnicodeExtra.h"
#include "archiver/internal/format/ZAUnicodePathExtra.h"
#include "archiver/internal/io/ZAUnreadableBytes.h"
#include "archiver/ZAUnsupported.h"
#include "platform/Streams.h"

#include <zlib.h>

namespace {

constexpr size_t AesExtraMinSize = 7;
constexpr int64_t SignatureSearchWindow = 10000;
constexpr int64_t MaxStreamValue = std::numeric_limits<int64_t>::max();

// Raised inside the reader for a directory its records cannot describe; LoadDir turns
// it into recovery or native 57.  What says how the records fail.
struct TBrokenDirectory {
  std::string What;
};

[[noreturn]] void Broken(std::string what) { throw TBrokenDirectory{std::move(what)}; }

// A 64-bit value of the file as a stream quantity; larger ones describe no stream.
int64_t CheckedStreamValue(uint64_t value) {
  if (value > static_cast<uint64_t>(MaxStreamValue)) Broken("a 64-bit size or offset larger than any file");
  return static_cast<int64_t>(value);
}

// Reads the directory front to back through one buffer, never past the bytes the
// directory is said to hold (Limit), and refills from the stream as needed.  The
// stream may be swapped between entries (the next volume).
class TDirectoryCursor {
 public:
  TDirectoryCursor(TStream* stream, int64_t position, uint64_t limit)
      : FStream(stream), FPosition(position), FLimit(limit) {}

  int64_t Position() const { return FPosition; }
  // True when the directory's bytes hold one more header, signature first.
  bool HoldsAnotherHeader() {
    if (FLimit < CentralDirRecordSize) return false;
    Fill(4);
    const uint32_t signature = TZAByteReader(FBuffer.data() + FBufferStart, 4).GetU32();
    return signature == ZipCentralDirSignature || signature == NativeCentralDirSignature;
  }
  int64_t VolumeRemaining() const { return FStream->Size() - FPosition; }
  // Up to count bytes at the cursor, never past the directory's stated end, left
  // to be taken.
  std::string_view Peek(size_t count) {
    count = static_cast<size_t>(std::min<uint64_t>(count, FLimit));
    Fill(count);
    return {FBuffer.data() + FBufferStart, count};
  }
  uint64_t Remaining() const { return FLimit; }
  // The CRC-32 of the bytes taken since the last call, which starts the next sum.
  uint32_t TakeSum() {
    SumTaken();
    FSumming = true;
    const uint32_t sum = static_cast<uint32_t>(FSum);
    FSum = crc32(0L, Z_NULL, 0);
    return sum;
  }
  void MoveTo(TStream* stream, int64_t position) {
    FStream = stream;
    FPosition = position;
    SumTaken();
    FBuffer.clear();
    FBufferStart = 0;
    FSummedTo = 0;
  }

  // count bytes at the cursor, or a broken directory when the directory or the
  // stream ends first.
  std::string_view Take(size_t count) {
    if (count > FLimit) Broken("an entry runs past the central directory's stated size");
    Fill(count);
    const std::string_view bytes(FBuffer.data() + FBufferStart, count);
    FBufferStart += count;
    FPosition += static_cast<int64_t>(count);
    FLimit -= count;
    return bytes;
  }

 private:
  static constexpr size_t ChunkSize = 64 * 1024;

  // Adds the bytes taken since the last sum to it, in one run: summed entry by
  // entry, the small pieces cost more than the rest of the reading.
  void SumTaken() {
    if (FSumming && FBufferStart > FSummedTo)
      FSum = crc32(FSum, reinterpret_cast<const Bytef*>(FBuffer.data() + FSummedTo), static_cast<uInt>(FBufferStart - FSummedTo));
    FSummedTo = FBufferStart;
  }

  void Fill(size_t count) {
    const size_t held = FBuffer.size() - FBufferStart;
    if (held >= count) return;
    SumTaken();
    FBuffer.erase(0, FBufferStart);
    FBufferStart = 0;
    FSummedTo = 0;
    const uint64_t wanted = std::min<uint64_t>(std::max(count, ChunkSize) - held, FLimit - held);
    FBuffer.resize(held + static_cast<size_t>(wanted));
    FStream->SetPosition(FPosition + static_cast<int64_t>(held));
    const int64_t got = ReadRetryingOnce(*FStream, FBuffer.data() + held, static_cast<int64_t>(wanted));
    FBuffer.resize(held + static_cast<size_t>(got));
    if (FBuffer.size() >= count) return;
    const int64_t stop = FPosition + static_cast<int64_t>(FBuffer.size());
    if (stop < FStream->Size()) Broken("its bytes at offset " + std::to_string(stop) + " could not be read");
    Broken("the central directory runs past the end of the file");
  }

  TStream* FStream;
  int64_t FPosition;
  uint64_t FLimit;
  std::string FBuffer;
  size_t FBufferStart = 0;
  bool FSumming = false;
  uLong FSum = 0;
  size_t FSummedTo = 0;  // FBuffer's bytes before this are in FSum (or were never summed)
};

// The name a reader gives an item: as SetItemName does, without the name index
// (which waits for the first look-up while a directory is read).
void RenameAsRead(TDirItem& item, const std::string& name) {
  item.Name = name;
  item.RawNameKept = false;
}

// Takes the values of a central Zip64 block, in their fixed order, for the fields
// that hold their escape value and whose bytes the block holds whole.
void ReadZip64Block(TDirItem& item, TZAExtraBlockView block) {
  TZAByteReader reader(block.data.data(), block.data.size());
  const TZAZipCentralDir& cd = item.CentralDir;
  TZAZip64ExtendedInfo& info = item.EditZip64ExtInfo();
  if (cd.unCompSize == Zip64Escape32 && reader.Remaining() >= 8) info.uncompSize = CheckedStreamValue(reader.GetU64());
  if (cd.compSize == Zip64Escape32 && reader.Remaining() >= 8) info.compSize = CheckedStreamValue(reader.GetU64());
  if (cd.relOffsetLH == Zip64Escape32 && reader.Remaining() >= 8) info.relOffsetLH = CheckedStreamValue(reader.GetU64());
  if (cd.diskNumberStart == Zip64Escape16 && reader.Remaining() >= 4) info.diskNumberStart = reader.GetU32();
  item.bHugeFile = true;
}

void ReadAesBlock(TDirItem& item, TZAExtraBlockView block) {
  if (IsNativeExtractVersion(item.CentralDir.extractVersion) || block.data.size() < AesExtraMinSize) return;
  TZAByteReader reader(block.data.data(), block.data.size());
  reader.Skip(4);  // vendor version and vendor id: read like version 2 whatever they say
  switch (reader.GetU8()) {
    case 1: item.ZAEncryptionAlgorithm = TZACryptoAlgorithm::caAES_128; break;
    case 2: item.ZAEncryptionAlgorithm = TZACryptoAlgorithm::caAES_192; break;
    case 3: item.ZAEncryptionAlgorithm = TZACryptoAlgorithm::caAES_256; break;
    default: break;
  }
  item.CompressionMethod = reader.GetU16();
}

// The name an Info-ZIP Unicode Path block gives an item whose stored bytes are raw:
// only for names stored without bit 11 (a UTF-8 name needs no help), only when no
// valid 'NU' block already named the item, and only from a block whose CRC still
// matches the stored bytes (any other is stale: the name was changed without it).
std::optional<std::string> UnicodePathName(const TDirItem& item, const std::string& raw) {
  if ((item.CentralDir.genPurposeFlag & FlagUtf8Name) != 0) return std::nullopt;
  for (const TZAExtraBlockView block : item.ExtraFields) {
    TUnicodeExtendedInfo unicodeName;
    if (block.headerID == UnicodeNameExtraID && unicodeName.Load(block.data.data(), block.data.size()))
      return std::nullopt;
  }
  for (const TZAExtraBlockView block : item.ExtraFields) {
    if (block.headerID != UnicodePathExtraID) continue;
    if (auto name = ReadUnicodePathExtra(block.data.data(), block.data.size(), raw)) return name;
  }
  return std::nullopt;
}

// A name made on DOS or Windows may put "\" between its parts ("dir\sub\f.txt"):
// it is read with "/" there, as every name is held, so that look-ups, masks and
// the extraction's path checks see its folders.  The stored bytes stay as they are.
void TakeBackslashesAsSeparators(TDirItem& item) {
  if (!HostSeparatesWithBackslash(item.CentralDir.versionMadeBy) || item.Name.find('\\') == std::string::npos)
    return;
  const std::string raw = item.RawName();
  std::replace(item.Name.begin(), item.Name.end(), '\\', '/');
  item.KeepRawName(raw);
}

bool IsCentralSignature(std::string_view bytes) {
  const uint32_t signature = TZAByteReader(bytes).GetU32();
  return signature == ZipCentralDirSignature || signature == NativeCentralDirSignature;
}

// Whether area is a run of whole extra blocks, as every writer makes one.
bool IsWholeBlocks(std::string_view area) {
  TZAByteReader reader(area);
  while (reader.Remaining() >= ExtraBlockHeaderSize) {
    reader.GetU16();
    if (!reader.Skip(reader.GetU16())) return false;
  }
  return reader.Remaining() == 0;
}

// A header whose extra area or comment is said to run over the next header's
// signature, or past the directory's end, has a length that damage made too
// large: unzip reads the header itself (and stops at the next one, which it no
// longer finds).  When what is left of the extra area in front of that point is
// whole blocks, the surplus is taken off the extra area, else off the comment,
// and the directory reads on from the next header.  Returns the bytes taken off
// (0 for a header whose lengths lead to a signature or the directory's end, or
// whose surplus neither field can give up).
uint64_t FitTailToNextHeader(TDirectoryCursor& cursor, TZAZipCentralDir& cd) {
  const size_t tail = size_t{cd.extraLength} + cd.commentLength;
  const std::string_view ahead = cursor.Peek(tail + 4);
  if (ahead.size() == tail || (ahead.size() == tail + 4 && IsCentralSignature(ahead.substr(tail)))) return 0;
  size_t next = std::min(ahead.size(), tail);
  for (size_t at = 0; at + 4 <= next; ++at) {
    if (ahead[at] == 'P' && IsCentralSignature(ahead.substr(at, 4))) {
      next = at;
      break;
    }
  }
  // The directory goes on past the header with bytes that are no header: noted
  // once the directory is read.
  if (next == tail) return 0;
  const size_t surplus = tail - next;
  if (cd.extraLength >= surplus && IsWholeBlocks(ahead.substr(0, cd.extraLength - surplus)))
    cd.extraLength = static_cast<uint16_t>(cd.extraLength - surplus);
  else if (cd.commentLength >= surplus && IsWholeBlocks(ahead.substr(0, cd.extraLength)))
    cd.commentLength = static_cast<uint16_t>(cd.commentLength - surplus);
  else
    return 0;
  return surplus;
}

// One central header with its name, extra blocks and comment, into item; with
// fitTail, lengths that run over the next header are fitted to it first
// (FitTailToNextHeader, whose surplus is returned).
uint64_t ReadCentralEntry(TDirectoryCursor& cursor, TDirItem& item, bool oemNames, bool zipFormatEnd, bool fitTail = false) {
  TZAByteReader header(cursor.Take(CentralDirRecordSize));
  ReadRecord(header, item.CentralDir);
  // A header without its signature means the directory is not where the end
  // record says: reading on would turn arbitrary bytes into items.
  if (item.CentralDir.signature != ZipCentralDirSignature && item.CentralDir.signature != NativeCentralDirSignature)
    Broken("a central header's signature is missing where the directory says one is");
  const TZAZipCentralDir& cd = item.CentralDir;
  if ((cd.genPurposeFlag & FlagEncrypted) != 0 && !IsNativeExtractVersion(cd.extractVersion))
    item.ZAEncryptionAlgorithm = TZACryptoAlgorithm::caPkzipClassic;
  item.CompressionMethod = cd.compMethod;

  // An escaped offset that no Zip64 value replaces stands for itself: far past the
  // end of an archive that needs no Zip64 records, it fails its item alone (unzip's
  // "bad zipfile offset"), where the offset 0 would lead to another item's record.
  if (cd.relOffsetLH == Zip64Escape32) item.EditZip64ExtInfo().relOffsetLH = Zip64Escape32;

  const std::string raw(cursor.Take(cd.nameLength));
  const uint64_t surplus = fitTail ? FitTailToNextHeader(cursor, item.CentralDir) : 0;
  const auto rename = [&item](const std::string& name) { RenameAsRead(item, name); };
  rename(DecodeStoredName(raw, cd.genPurposeFlag, oemNames, zipFormatEnd));
  if (cd.extraLength > 0) TZADirManager::ReadExtraBlocks(item, cursor.Take(cd.extraLength), TZADirManager::TZAExtraKind::Central, rename);
  TZADirManager::FinishItemName(item, raw, rename);
  item.SetComment(std::string(cursor.Take(cd.commentLength)));
  return surplus;
}

// The blocks of a windowed directory, read again where the first reading found
// them.  Each block's bytes carry the CRC-32 they had then: an archive changed
// under an open archiver cannot slip items past the open's checks.
class TCentralBlocks : public TZADirBlockSource {
 public:
  TCentralBlocks(TZADirManager& manager, bool oemNames, bool zipFormatEnd)
      : FManager(manager), FOemNames(oemNames), FZipFormatEnd(zipFormatEnd) {}

  void Begin(TDirectoryCursor& cursor) {
    cursor.TakeSum();
    FBlocks.push_back({cursor.Position(), 0, 0});
  }
  void End(TDirectoryCursor& cursor) {
    FBlocks.back().end = cursor.Position();
    FBlocks.back().sum = cursor.TakeSum();
  }

  void Reload(int first, int count, TDirItem* items) override {
    const std::size_t index = static_cast<std::size_t>(first / TZADirArray::ItemsPerBlock);
    if (index >= FBlocks.size()) throw std::logic_error("a block of the directory never read");
    const TBlock& block = FBlocks[index];
    TStream* stream = FManager.CompressedStream();
    const int64_t saved = stream->Position();
    bool same = false;
    try {
      TDirectoryCursor cursor(stream, block.start, static_cast<uint64_t>(block.end - block.start));
      cursor.TakeSum();
      for (int k = 0; k < count; ++k) {
        items[k] = TDirItem{};
        ReadCentralEntry(cursor, items[k], FOemNames, FZipFormatEnd);
      }
      same = cursor.Remaining() == 0 && cursor.TakeSum() == block.sum;
    } catch (const TBrokenDirectory&) {
    } catch (const EStreamError&) {
    }
    stream->SetPosition(saved);
    if (same) return;
    FManager.Host().DirBlockChanged();
    throw EZAException(NativeArchiveDamaged, nullptr);
  }

 private:
  struct TBlock {
    int64_t start;
    int64_t end;
    uint32_t sum;
  };
  TZADirManager& FManager;
  const bool FOemNames;
  const bool FZipFormatEnd;
  std::vector<TBlock> FBlocks;
};

}  // namespace

// ------------------------------------------------------------------ LoadDir

void TZADirManager::LoadDir() {
  ResetCentralDir();
  FSums.reset();
  StubSize = 0;
  FZip64 = false;
  StructureDamage.clear();
  DirRebuilt = false;
  Unreadable.clear();
  FOverlapped.clear();

  // An existing file of no bytes is an archive with no items yet.
  if (CompressedStream()->Size() == 0) return;

  TZAZipCentralDirEnd found;
  int64_t endOffset = -1;
  bool ok;
  if (FArc.DirIsZipFormat()) {
    ok = FindCentralDirEnd(found, endOffset, ZipCentralDirEndSignature);
  } else {
    ok = FindCentralDirEnd(found, endOffset, NativeCentralDirEndSignature) ||
         FindCentralDirEnd(found, endOffset, ZipCentralDirEndSignature);
  }
  if (!ok) {
    RecoverDir(0, "no end of central directory record that fits the file was found");
    return;
  }
  CentralDirEnd = found;
  const int64_t commentEnd = endOffset + static_cast<int64_t>(CentralDirEndRecordSize) + found.commentLength;
  if (commentEnd > CompressedStream()->Size())
    NoteDamage("the end record's comment runs " + std::to_string(commentEnd - CompressedStream()->Size()) +
               " bytes past the end of the file");
  if (FArc.DirRebuildAlways()) {
    RecoverDir(CentralDirEnd.signature, "the central directory was not used");
    return;
  }

  // A directory that cannot be read is rebuilt from the local headers when the
  // caller allows it, and always when the end record counts 0xFFFF entries
  // without Zip64 records: such a count is what a cut-off Zip64 archive leaves.
  // (Exactly 65,535 entries are read as such first: Python writes them so.)
  try {
    ReadDirectory(endOffset);
    // What the checks read again goes: nothing outside can hold an item yet.
    CDir.TrimHeldBlocks(-1);
  } catch (const TBrokenDirectory& broken) {
    FSums.reset();
    if (!FArc.DirOpenCorruptedArchives() && !EscapedCountWithoutZip64())
      throw EZAException(NativeArchiveDamaged, nullptr);
    RecoverDir(CentralDirEnd.signature, "the central directory cannot be read: " + broken.What);
  } catch (const EStreamError& failure) {
    FSums.reset();
    if (!FArc.DirOpenCorruptedArchives() && !EscapedCountWithoutZip64()) throw;
    RecoverDir(CentralDirEnd.signature, std::string("the central directory cannot be read: ") + failure.what());
  }
}

bool TZADirManager::EscapedCountWithoutZip64() const {
  return !FZip64 && CentralDirEnd.entriesCentralDir == Zip64Escape16;
}

// A count of 0xFFFF without Zip64 records is left by a cut-off Zip64 archive,
// whose directory is rebuilt; a caller who refuses damaged archives is refused one
// whose count is wrong.
bool TZADirManager::HeadersOverruleCount() const {
  return FArc.DirOpenCorruptedArchives() && !EscapedCountWithoutZip64();
}

// Everything after the end record was found.  Throws TBrokenDirectory for a
// directory that its records cannot describe.
void TZADirManager::ReadDirectory(int64_t endOffset) {
  FSums.reset();
  const bool multiVolume = FArc.DirSpanningMode() != TZASpanningMode::smNone;
  int64_t recordsStart = endOffset;  // where the directory must end (single file)
  ReadZip64Records(endOffset, recordsStart);

  uint32_t firstDisk = CentralDirEnd.startDiskNumber;
  if (firstDisk == Zip64Escape16) firstDisk = FZip64 ? Zip64CentralDirEnd.startDiskNumber : 0;
  uint32_t lastDisk = CentralDirEnd.diskNumber;
  if (lastDisk == Zip64Escape16) lastDisk = FZip64 ? Zip64CentralDirEndLocator.totalNumberOfDisks - 1 : 0;
  // The volumes of a spanned or split archive are found by the open routines, which
  // set the spanning mode; read as one file, such a directory would describe data
  // that lies in other files.
  if (!multiVolume && (lastDisk != 0 || firstDisk != 0))
    throw EZAUnsupported("multi-volume archives (spanning or splitting)", FArc.DirComponent());
  TZAVolumeNumberInfo volumeInfo;
  volumeInfo.SetLastVolumeNumber(static_cast<int32_t>(lastDisk));
  volumeInfo.SetVolumeNumber(static_cast<int32_t>(firstDisk));
  if (multiVolume) SwitchToVolume(volumeInfo);

  // Exactly 65,535 entries need no Zip64 records (Python writes them so): 0xFFFF
  // without a locator is that count, not a sign of damage.
  uint64_t dirSize = FZip64 ? Zip64CentralDirEnd.centralDirSize : CentralDirEnd.centralDirSize;
  uint64_t count = FZip64 ? Zip64CentralDirEnd.entriesCentralDir : CentralDirEnd.entriesCentralDir;
  // Two counts that disagree (the 16-bit one escaped or wrapped aside) tell nothing
  // of the entries: the directory's headers are read, as the peers read them.
  const bool countsDisagree = FZip64 && CentralDirEnd.entriesCentralDir != Zip64Escape16 &&
                              CentralDirEnd.entriesCentralDir != (Zip64CentralDirEnd.entriesCentralDir & 0xFFFF);
  if (countsDisagree) {
    NoteDamage("the Zip64 end record counts " + std::to_string(Zip64CentralDirEnd.entriesCentralDir) +
               " entries, the end record " + std::to_string(CentralDirEnd.entriesCentralDir));
    count = std::min<uint64_t>(count, CentralDirEnd.entriesCentralDir);
  }
  const uint64_t storedStart = FZip64 ? Zip64CentralDirEnd.offsetStartDir : CentralDirEnd.offsetStartDir;

  const uint64_t statedSize = dirSize;
  int64_t dirStart;
  if (!multiVolume) {
    if (dirSize > static_cast<uint64_t>(recordsStart))
      Broken("the central directory's stated size is larger than the bytes in front of its end record");
    dirStart = recordsStart - static_cast<int64_t>(dirSize);
    // An understated size, or bytes between the directory and its end record: where
    // the stored start holds a header before that point, the directory runs from
    // there (unzip reads it so, and says the archive is damaged).
    if (count > 0 && !HasCentralHeaderAt(dirStart) && storedStart < static_cast<uint64_t>(dirStart) &&
        HasCentralHeaderAt(static_cast<int64_t>(storedStart))) {
      dirStart = static_cast<int64_t>(storedStart);
      dirSize = static_cast<uint64_t>(recordsStart - dirStart);
    }
  } else {
    dirStart = CheckedStreamValue(storedStart);
    if (dirStart > CompressedStream()->Size()) Broken("the central directory's offset lies past the end of its volume");
  }
  // A 16-bit count is checked against the headers once they are read (ReadEntries),
  // where a caller who takes damaged archives takes one.
  const bool countBindsHeaders = (FZip64 && !countsDisagree) || multiVolume || !HeadersOverruleCount();
  if (countBindsHeaders &&
      (count > dirSize / CentralDirRecordSize || count > static_cast<uint64_t>(std::numeric_limits<int>::max())))
    Broken("the end record counts more entries than the central directory's size can hold");

  uint64_t unread = 0;
  const std::string damageBefore = StructureDamage;
  try {
    unread = ReadEntries(dirStart, dirSize, static_cast<int>(count), countsDisagree, volumeInfo, true);
  } catch (const TBrokenDirectory&) {
    // Headers fitted on a wrong guess (a signature inside an extra field): the
    // directory is read as it stands.
    if (CDir.Windowed() || multiVolume) throw;
    StructureDamage = damageBefore;
    CDir.Clear();
    unread = ReadEntries(dirStart, dirSize, static_cast<int>(count), countsDisagree, volumeInfo, false);
  }
  if (!multiVolume) NoteDirectoryExtent(dirStart, statedSize, dirSize - unread, unread);

  if (!FArc.DirOpenCorruptedArchives() && !multiVolume) CheckCompressedSizes();
  if (lastDisk == 0) FixPrependedData(dirStart, storedStart, recordsStart);
  if (!multiVolume) FindOverlappingRecords();
}

// Reads the locator before the end record and the Zip64 end record it leads to.
// recordsStart becomes the Zip64 end record's position, where the directory ends.
void TZADirManager::ReadZip64Records(int64_t endOffset, int64_t& recordsStart) {
  const int64_t locatorSize = static_cast<int64_t>(Zip64CentralDirEndLocatorRecordSize);
  if (endOffset < locatorSize) return;
  CompressedStream()->SetPosition(endOffset - locatorSize);
  if (!ReadRecord(*CompressedStream(), Zip64CentralDirEndLocator)) return;
  FZip64 = Zip64CentralDirEndLocator.signature == Zip64CentralDirEndLocatorSignature;
  if (!FZip64) return;

  const int64_t locatorStart = endOffset - locatorSize;
  const int64_t recordSize = static_cast<int64_t>(Zip64CentralDirEndRecordSize);
  if (locatorStart < recordSize) throw EZAException(NativeNoZip64EndRecord, nullptr);
  // Right before the locator, where every writer puts it: found there even when
  // data was put in front of the archive and the stored offset is off by that much.
  if (ReadZip64EndAt(locatorStart - recordSize)) {
    recordsStart = locatorStart - recordSize;
    // Data in front may leave the stored offset short of the record, never past it.
    if (Zip64CentralDirEndLocator.offsetStartDirEnd > static_cast<uint64_t>(recordsStart))
      NoteDamage("the Zip64 locator places the Zip64 end record at offset " +
                 std::to_string(Zip64CentralDirEndLocator.offsetStartDirEnd) + "; it lies at " +
                 std::to_string(recordsStart));
    return;
  }
  // Elsewhere (a record with extensible data): by its stored offset.
  const uint64_t stored = Zip64CentralDirEndLocator.offsetStartDirEnd;
  if (stored <= static_cast<uint64_t>(locatorStart - recordSize) && ReadZip64EndAt(static_cast<int64_t>(stored))) {
    recordsStart = static_cast<int64_t>(stored);
    return;
  }
  throw EZAException(NativeNoZip64EndRecord, nullptr);
}

bool TZADirManager::ReadZip64EndAt(int64_t position) {
  CompressedStream()->SetPosition(position);
  TZAZip64CentralDirEnd record;
  if (!ReadRecord(*CompressedStream(), record) || record.signature != Zip64CentralDirEndSignature) return false;
  Zip64CentralDirEnd = record;
  return true;
}

void TZADirManager::SwitchToVolume(TZAVolumeNumberInfo& info) {
  if (FIsCustomStream) return;
  FArc.DirOpenVolume(info);
}

// ------------------------------------------------------------------ entries

uint64_t TZADirManager::ReadEntries(int64_t dirStart, uint64_t dirSize, int count, bool countUntold,
                                    TZAVolumeNumberInfo& volumeInfo, bool fitTails) {
  const bool multiVolume = FArc.DirSpanningMode() != TZASpanningMode::smNone;
  const bool zipFormatEnd = CentralDirEnd.signature == ZipCentralDirEndSignature;
  const bool oemNames = FArc.DirOEMFileNames();
  TDirectoryCursor cursor(CompressedStream(), dirStart, dirSize);

  // The array grows with the headers actually read, never to the claimed count up
  // front: a count that bytes of zeros (a sparse file) seem to back would otherwise
  // reserve memory for entries that fail at their first byte.
  // Without Zip64 records the 16-bit count of a larger directory has wrapped: the
  // headers the directory holds are read, and their number must agree with the
  // count but for whole turns of 65,536.
  const bool countMayWrap = (!FZip64 || countUntold) && !multiVolume;
  // Room for the claimed count up to a bound, so that a large directory is not
  // moved at every growth step; past the bound, memory follows the headers read.
  constexpr int ReservedEntriesLimit = 1 << 18;
  CDir.Reserve(static_cast<int>(std::min<uint64_t>(
      {static_cast<uint64_t>(count), dirSize / CentralDirRecordSize, static_cast<uint64_t>(ReservedEntriesLimit)})));
  // Most opens never look a name up: the name index waits for the first that does.
  CDir.DeferNameIndex();
  // A large single-file directory is held in windows: each block of items, once
  // read, is let go of and read again from the archive when next asked for.
  // Its checks then use sums taken while it is read, not further readings.
  TCentralBlocks* windows = nullptr;
  if (!multiVolume && count >= WindowedEntriesMin) {
    auto blocks = std::make_unique<TCentralBlocks>(*this, oemNames, zipFormatEnd);
    windows = blocks.get();
    CDir.StartWindow(std::move(blocks));
    FSums.emplace(CompressedStream()->Size());
  }
  constexpr int blockItems = TZADirArray::ItemsPerBlock;
  int read = 0;
  // A caller who refuses damaged archives is refused one whose headers must be
  // fitted.  A windowed directory reads its blocks again exactly as they lie, and
  // such headers are rare enough to take a rebuild there.
  fitTails = fitTails && FArc.DirOpenCorruptedArchives() && !windows && !multiVolume && !countUntold;
  std::string fitted;  // the first header fitted to the next, and by how much
  // Such a count says nothing the headers do not: they are read as far as they go,
  // whether the count falls short of them or runs past them.
  const auto another = [&](int i) {
    return countMayWrap ? i < std::numeric_limits<int>::max() && cursor.HoldsAnotherHeader() : i < count;
  };
  for (int i = 0; another(i); ++i) {
    read = i + 1;
    if (multiVolume && cursor.VolumeRemaining() < static_cast<int64_t>(CentralDirRecordSize)) {
      volumeInfo.SetVolumeNumber(volumeInfo.VolumeNumber() + 1);
      SwitchToVolume(volumeInfo);
      cursor.MoveTo(CompressedStream(), 0);
    }
    if (i == 0) CentralDirOffset = cursor.Position();
    if (windows && i % blockItems == 0) windows->Begin(cursor);
    TDirItem& item = CDir.AppendAsRead();
    const uint64_t surplus = ReadCentralEntry(cursor, item, oemNames, zipFormatEnd, fitTails);
    if (surplus > 0 && fitted.empty())
      fitted = "the central header of \"" + item.Name + "\" gives its extra field and comment " +
               std::to_string(surplus) + " bytes more than lie before the next header";
    if (FSums) FSums->Add(item);
    if (windows && (i + 1) % blockItems == 0) {
      windows->End(cursor);
      CDir.ReleaseBlock(i);
    }
  }
  if (windows && read % blockItems != 0) {
    windows->End(cursor);
    CDir.ReleaseBlock(read - 1);
  }
  if (!countUntold && read != count && (read - count) % 65536 != 0) {
    const std::string counts =
        "the end record counts " + std::to_string(count) + " entries, the central directory holds " + std::to_string(read);
    // Headers that fill the directory's stated bytes exactly are the entries, as
    // unzip and Python read them: only the count is wrong.
    if (!countMayWrap || cursor.Remaining() != 0 || !HeadersOverruleCount()) Broken(counts);
    NoteDamage(counts);
  }
  if (!fitted.empty()) {
    // Fitted headers hold only when they lead to exactly the entries counted,
    // filling the directory to its end.
    if (read != count || cursor.Remaining() != 0) Broken(fitted);
    NoteDamage(fitted);
  }
  return cursor.Remaining();
}

void TZADirManager::NoteDamage(std::string what) {
  if (StructureDamage.empty()) StructureDamage = std::move(what);
}

// A single file's directory must fill the bytes from its first header to the end
// records, and be as large as the end record says.  An archive signature record
// (APPNOTE 4.3.13), which some writers put after the last header, counts as the
// directory's own.
void TZADirManager::NoteDirectoryExtent(int64_t dirStart, uint64_t statedSize, uint64_t headersSize, uint64_t unread) {
  constexpr uint32_t ArchiveSignatureRecord = 0x05054b50;
  if (unread >= 6) {
    uint8_t head[6];
    CompressedStream()->SetPosition(dirStart + static_cast<int64_t>(headersSize));
    if (CompressedStream()->Read(head, 6) == 6 && TZAByteReader(head, 4).GetU32() == ArchiveSignatureRecord) {
      const uint64_t size = 6 + TZAByteReader(head + 4, 2).GetU16();
      if (size == unread) {
        headersSize += unread;
        unread = 0;
      }
    }
  }
  if (unread > 0)
    NoteDamage(std::to_string(unread) + " bytes that are no central header lie between the central directory and "
               "its end record");
  else if (CDir.Count() > 0 && headersSize != statedSize)
    NoteDamage("the end record gives the central directory's size as " + std::to_string(statedSize) +
               " bytes; it holds " + std::to_string(headersSize));
}

// After the extra blocks: a raw Unix name or an Info-ZIP Unicode Path block may
// still name the item, whose stored bytes are raw.
void TZADirManager::FinishItemName(TDirItem& item, const std::string& raw, const TRename& rename) {
  const TZAZipCentralDir& cd = item.CentralDir;
  const bool extendedTime =
      std::any_of(item.ExtraFields.begin(), item.ExtraFields.end(),
                  [](const TZAExtraBlockView& b) { return b.headerID == ZA_EXTENDED_TIME_ID; });
  if (KeepsRawNameBytes(raw, cd.genPurposeFlag, cd.versionMadeBy, extendedTime)) rename(raw);
  if (auto unicodePath = UnicodePathName(item, raw)) rename(*unicodePath);
  // The bytes stay with the item, so that rewriting the directory keeps them.
  item.KeepRawName(raw);
  TakeBackslashesAsSeparators(item);
}

// The item's extra area.  A block whose size runs past the area is cut to the
// bytes left; a tail too short for a block header is dropped.
void TZADirManager::ReadExtraBlocks(TDirItem& item, std::string_view area, TZAExtraKind kind, const TRename& rename) {
  item.bHugeFile = false;
  TZAByteReader reader(area);
  // Each round takes at least the block header, so the loop ends with the area even
  // if a read should fail.  The size is read in a statement of its own: taken
  // together with Remaining() as arguments of one call, the compiler may ask for
  // Remaining() before the size is read and let the block claim two bytes too many.
  std::string blocks;  // each cut to the bytes left, so that they tile the area they make
  TZAByteWriter out(blocks);
  while (reader.Ok() && reader.Remaining() >= ExtraBlockHeaderSize) {
    const uint16_t id = reader.GetU16();
    const uint16_t declared = reader.GetU16();
    PutExtraBlock(out, id, reader.GetString(std::min<size_t>(declared, reader.Remaining())));
  }
  std::size_t earlier = item.ExtraFields.size();
  item.ExtraFields.AppendArea(std::span(reinterpret_cast<const uint8_t*>(blocks.data()), blocks.size()));
  for (const TZAExtraBlockView block : item.ExtraFields) {
    if (earlier > 0) {
      --earlier;
      continue;
    }
    const uint16_t id = block.headerID;
    if (id == Zip64ExtraID) {
      // A local block holds both sizes whatever the fields say: its values are the
      // local-record module's to read.
      if (kind == TZAExtraKind::Central) ReadZip64Block(item, block);
      item.bHugeFile = true;
    } else if (id == UnicodeNameExtraID) {
      TUnicodeExtendedInfo unicodeName;
      if (unicodeName.Load(block.data.data(), block.data.size())) rename(unicodeName.Name());
    } else if (id == AesExtraID) {
      ReadAesBlock(item, block);
    }
  }
}

// ------------------------------------------------------------------ sums

// The span of the item's record (see FindOverlappingRecords); false for an item that takes
// no part.
bool TZADirManager::TSums::SpanOf(const TDirItem& item, TSpan& span) const {
  const int64_t headerSize = static_cast<int64_t>(LocalHeaderRecordSize);
  const int64_t start = EffectiveLocalHeaderOffset(item);
  const uint64_t data = EffectiveCompressedSize(item);
  if (start < 0 || start > FStreamSize - headerSize || data > static_cast<uint64_t>(FStreamSize - headerSize - start))
    return false;
  span = {start, start + headerSize + static_cast<int64_t>(data)};
  return true;
}

void TZADirManager::TSums::Add(const TDirItem& item) {
  const uint64_t data = EffectiveCompressedSize(item);
  const uint64_t room = static_cast<uint64_t>(FStreamSize) - std::min(FCompressed, static_cast<uint64_t>(FStreamSize));
  FCompressedPastFile = FCompressedPastFile || data > room;
  if (!FCompressedPastFile) FCompressed += data;
  FFirstLocalHeader = std::min(FFirstLocalHeader, EffectiveLocalHeaderOffset(item));
  // Writers put the records in directory order: then one walk tells there is no
  // overlap, with nothing kept per entry.
  TSpan span;
  if (!FInOrder || !SpanOf(item, span)) return;
  FInOrder = span.start >= FPreviousStart && span.start >= FWalked;
  FPreviousStart = span.start;
  FWalked = std::max(FWalked, span.end);
}

TZADirManager::TSums TZADirManager::SumsOfItems() const {
  if (FSums) return *FSums;
  TSums sums(CompressedStream()->Size());
  CDir.VisitItems([&sums](int, const TDirItem& item) { sums.Add(item); });
  return sums;
}

// The compressed data of all items must fit in the file.
void TZADirManager::CheckCompressedSizes() const {
  if (SumsOfItems().CompressedPastFile()) throw EZAException(NativeArchiveDamaged, nullptr);
}

// Entries whose records overlap let one stretch of compressed data be inflated
// again and again: thousands of entries on one deflate stream are a bomb that
// unzip refuses as "overlapped components".  A record holds at least its fixed
// header and its compressed data; sorted by offset, none may begin before every
// record in front of it has ended.  Each record that overlaps another is noted, and
// its item is refused on its own (RecordOverlapsAnother); the other items read as
// usual, as unzip and 7-Zip read them.  An entry without a local header at its
// offset, whose local header gives another compressed size (such as one 40 bytes
// too large in the entry, which reaches into the next record), or whose data would
// run past the end of the file, takes no part: it fails on its own when read, before
// a byte of it is inflated, and its neighbours stay readable.
void TZADirManager::FindOverlappingRecords() {
  // Records in directory order tell without a list of spans (3 MB at the open's
  // peak for 200,000 entries).
  const TSums sums = SumsOfItems();
  if (sums.InOrderWithoutOverlap()) return;
  struct TRecord {
    TSums::TSpan span;
    int item;
  };
  std::vector<TRecord> records;
  records.reserve(static_cast<size_t>(CDir.Count()));
  CDir.VisitItems([&](int i, const TDirItem& item) {
    TSums::TSpan span;
    if (sums.SpanOf(item, span)) records.push_back({span, i});
  });
  std::sort(records.begin(), records.end(),
            [](const TRecord& a, const TRecord& b) { return a.span.start < b.span.start; });
  // Whether each record overlaps one before it (which reaches past its start) or the
  // next (which starts before its end).
  const auto overlapping = [&records] {
    std::vector<bool> marked(records.size(), false);
    int64_t covered = std::numeric_limits<int64_t>::min();
    for (size_t k = 0; k < records.size(); ++k) {
      const TSums::TSpan& span = records[k].span;
      marked[k] = span.start < covered || (k + 1 < records.size() && records[k + 1].span.start < span.end);
      covered = std::max(covered, span.end);
    }
    return marked;
  };
  std::vector<bool> marked = overlapping();
  if (std::find(marked.begin(), marked.end(), true) == marked.end()) return;
  // Only an archive that seems to overlap pays for reading local headers, and only
  // of the records concerned: leaving records out overlaps nothing new.
  size_t kept = 0;
  for (size_t k = 0; k < records.size(); ++k)
    if (!marked[k] || LocalHeaderConfirmsSpan(*std::as_const(CDir).GetItemPtr(records[k].item))) records[kept++] = records[k];
  records.resize(kept);
  marked = overlapping();
  std::string first;
  for (size_t k = 0; k < records.size(); ++k) {
    if (!marked[k]) continue;
    if (first.empty()) first = CDir.GetItemPtr(records[k].item)->Name;
    FOverlapped.push_back(records[k].span.start);
  }
  if (FOverlapped.empty()) return;
  std::sort(FOverlapped.begin(), FOverlapped.end());
  NoteDamage("the records of " + std::to_string(FOverlapped.size()) + " items overlap one another (\"" + first +
             "\" among them): they are refused, as a possible zip bomb");
  FOverlapped.erase(std::unique(FOverlapped.begin(), FOverlapped.end()), FOverlapped.end());
}

bool TZADirManager::RecordOverlapsAnother(int64_t localHeaderOffset) const {
  return std::binary_search(FOverlapped.begin(), FOverlapped.end(), localHeaderOffset);
}

// A local header at the item's offset whose compressed size (where it gives one)
// is the entry's: the record then spans what the entry says.  A header that defers
// its sizes to a data descriptor confirms an entry of its own name, or one whose
// size its descriptor gives; an entry of another name and size has a stray offset
// (it fails on its own when read, by its name), while entries that share one record
// to inflate it again and again share its size.
bool TZADirManager::LocalHeaderConfirmsSpan(const TDirItem& item) const {
  TZALocalRecord local;
  TStream& stream = *CompressedStream();
  if (!ReadLocalRecord(stream, EffectiveLocalHeaderOffset(item), local)) return false;
  if (!local.HasDataDescriptor())
    return !local.CompressedSize || *local.CompressedSize == EffectiveCompressedSize(item);
  const std::optional<std::string_view> name = CentralClaimsOf(item).Name;
  return !name || *name == local.Name || DescriptorGivesSize(stream, local, EffectiveCompressedSize(item));
}

// ------------------------------------------------------------------ data in front

// actualDirStart is where the directory really is, storedDirStart where the end
// records say it is; recordsStart is the position of the (Zip64) end record.
void TZADirManager::FixPrependedData(int64_t actualDirStart, uint64_t storedDirStart, int64_t recordsStart) {
  if (CDir.Count() == 0) {
    StubSize = recordsStart;
    return;
  }
  const bool storedKnown = FZip64 || storedDirStart != Zip64Escape32;
  if (storedKnown && storedDirStart <= static_cast<uint64_t>(actualDirStart)) {
    const int64_t shift = actualDirStart - static_cast<int64_t>(storedDirStart);
    const TDirItem& first = *std::as_const(CDir).GetItemPtr(0);
    if (HasLocalHeaderAt(EffectiveLocalHeaderOffset(first), shift)) {
      ApplyOffsetShift(shift);
      StubSize = FirstLocalHeaderOffset();
      return;
    }
    // Bytes put in between the records (not in front of them all) moved only the
    // items behind them, by as much as the directory: unzip reads each item at its
    // offset and that distance where its local header is found there.
    int moved = 0;
    if (shift > 0 && HasLocalHeaderNamed(first, 0)) moved = ShiftItemsFoundShifted(shift);
    if (moved > 0) {
      NoteDamage("the end record places the central directory at offset " + std::to_string(storedDirStart) +
                 "; it lies at " + std::to_string(actualDirStart) + ", and " + std::to_string(moved) +
                 " items lie as many bytes past the offsets the central directory gives them");
      StubSize = FirstLocalHeaderOffset();
      return;
    }
  }
  // Data put in front of an archive moves its directory and its items alike; a
  // directory found elsewhere than its offset says, with items that did not move
  // with it, is a wrong offset, never a stub.  An escaped offset without the Zip64
  // records that would hold it places the directory nowhere.
  if (!storedKnown || storedDirStart != static_cast<uint64_t>(actualDirStart))
    NoteDamage("the end record places the central directory at offset " + std::to_string(storedDirStart) +
               "; it lies at " + std::to_string(actualDirStart));
  // The directory's position tells nothing: look for item 0's local header from its
  // stored offset on.  Offsets move by the distance it was found at.
  FindStubSize(recordsStart);
  const int64_t storedOffset = EffectiveLocalHeaderOffset(*std::as_const(CDir).GetItemPtr(0));
  if (StubSize > storedOffset && !OffsetsIncludeStub()) {
    // Sound data in front moves the directory by as much as the items, and was
    // taken above: here the items moved alone.
    NoteDamage("the local headers lie " + std::to_string(StubSize - storedOffset) +
               " bytes past the offsets the central directory gives them");
    ApplyOffsetShift(StubSize - storedOffset);
  }
}

bool TZADirManager::HasCentralHeaderAt(int64_t offset) const {
  uint8_t signature[4];
  if (offset < 0 || offset > CompressedStream()->Size() - 4) return false;
  CompressedStream()->SetPosition(offset);
  if (CompressedStream()->Read(signature, 4) != 4) return false;
  const uint32_t value = TZAByteReader(signature, 4).GetU32();
  return value == ZipCentralDirSignature || value == NativeCentralDirSignature;
}

bool TZADirManager::HasLocalHeaderNamed(const TDirItem& item, int64_t shift) const {
  const int64_t offset = EffectiveLocalHeaderOffset(item);
  if (offset < 0 || offset > MaxStreamValue - shift) return false;
  TZALocalRecord local;
  return ReadLocalRecord(*CompressedStream(), offset + shift, local) && local.Name == item.RawName();
}

std::optional<std::string> TZADirManager::ItemNotWhereDirectorySays() const {
  std::optional<std::string> stray;
  // A record that overlaps another is already refused item by item, and a commit
  // leaves it where it lies without copying it: it is no reason to refuse the rest.
  CDir.VisitItems([&](int, const TDirItem& item) {
    if (!stray && !RecordOverlapsAnother(EffectiveLocalHeaderOffset(item)) && !HasLocalHeaderNamed(item, 0))
      stray = item.Name;
  });
  return stray;
}

std::optional<std::string> TZADirManager::RebuiltRecordsClash() const {
  // Each record from its header to the end of the data it claims.  Data claimed
  // past the end of the file (the last item of an archive cut inside it) clash
  // with whatever an update writes behind them: read again, the new items would
  // lie inside that claim, and unzip refuses a whole archive so made.
  const int64_t fileEnd = CompressedStream()->Size();
  std::vector<std::pair<TSums::TSpan, int>> spans;
  CDir.VisitItems([&](int i, const TDirItem& item) {
    const int64_t start = EffectiveLocalHeaderOffset(item);
    const int64_t room = MaxStreamValue - start - static_cast<int64_t>(LocalHeaderRecordSize);
    const uint64_t data = std::min(EffectiveCompressedSize(item), static_cast<uint64_t>(std::max<int64_t>(room, 0)));
    spans.push_back({{start, start + static_cast<int64_t>(LocalHeaderRecordSize) + static_cast<int64_t>(data)}, i});
  });
  for (const auto& [span, i] : spans)
    if (span.end > fileEnd) return "the data of \"" + CDir.GetItemPtr(i)->Name + "\" run past the end of the file";
  std::sort(spans.begin(), spans.end(), [](const auto& a, const auto& b) { return a.first.start < b.first.start; });
  size_t reaching = 0;  // the record that reaches furthest of those before k
  for (size_t k = 1; k < spans.size(); ++k) {
    if (spans[k].first.start < spans[reaching].first.end)
      return "the records of \"" + CDir.GetItemPtr(spans[reaching].second)->Name + "\" and \"" +
             CDir.GetItemPtr(spans[k].second)->Name + "\" overlap";
    if (spans[k].first.end > spans[reaching].first.end) reaching = k;
  }
  return std::nullopt;
}

int TZADirManager::ShiftItemsFoundShifted(int64_t shift) {
  CDir.EndWindow();
  FSums.reset();
  int moved = 0;
  for (int i = 0; i < CDir.Count(); ++i) {
    TDirItem& item = *CDir.GetItemPtr(i);
    if (!HasLocalHeaderNamed(item, shift)) continue;
    SetLocalHeaderOffset(item, EffectiveLocalHeaderOffset(item) + shift, item.CentralDir.relOffsetLH == Zip64Escape32);
    ++moved;
  }
  return moved;
}

bool TZADirManager::HasLocalHeaderAt(int64_t offset, int64_t shift) const {
  if (offset < 0 || offset > MaxStreamValue - shift) return false;
  TZALocalRecord local;
  return ReadLocalRecord(*CompressedStream(), offset + shift, local);
}

int64_t TZADirManager::FirstLocalHeaderOffset() const {
  return SumsOfItems().FirstLocalHeader();
}

void TZADirManager::FindStubSize(int64_t q) {
  if (CDir.Count() == 0) {
    StubSize = q;
    return;
  }
  const uint32_t signature = FArc.DirIsZipFormat() ? ZipLocalHeaderSignature : NativeLocalHeaderSignature;
  const uint8_t pattern[4] = {static_cast<uint8_t>(signature), static_cast<uint8_t>(signature >> 8),
                               static_cast<uint8_t>(signature >> 16), static_cast<uint8_t>(signature >> 24)};

  const int64_t streamSize = CompressedStream()->Size();
  int64_t p = EffectiveLocalHeaderOffset(*std::as_const(CDir).GetItemPtr(0));
  while (p >= 0 && p < streamSize) {
    if (!FindSignatureForward(p, pattern, 4)) return;
    if (IsValidLocalHeader(p)) {
      StubSize = p;
      return;
    }
    ++p;
  }
}

// A local header at h that item 0's central header describes (a header at 0 counts
// on its signature alone).
bool TZADirManager::IsValidLocalHeader(int64_t h) const {
  const int64_t saved = CompressedStream()->Position();
  TZALocalRecord record;
  const bool read = ReadLocalRecord(*CompressedStream(), h, record);
  CompressedStream()->SetPosition(saved);
  if (!read) return false;
  if (h == 0) return true;
  const TZALocalFileHeader& local = record.Header;
  const TZAZipCentralDir& cd = CDir.GetItemPtr(0)->CentralDir;
  return local.extractVersion == cd.extractVersion && local.compMethod == cd.compMethod &&
         local.lastModTime == cd.lastModTime && local.lastModDate == cd.lastModDate && local.crc32 == cd.crc32 &&
         local.compSize == cd.compSize && local.unCompSize == cd.unCompSize;
}

// The first occurrence of pattern at or after pos, read in windows that overlap by
// the pattern's length; the stream position is kept.
bool TZADirManager::FindSignatureForward(int64_t& pos, const uint8_t* pattern, int length) const {
  const int64_t saved = CompressedStream()->Position();
  const int64_t streamSize = CompressedStream()->Size();
  std::vector<uint8_t> window(static_cast<size_t>(SignatureSearchWindow));
  bool found = false;
  for (int64_t start = pos; start < streamSize && !found; start += SignatureSearchWindow - length) {
    CompressedStream()->SetPosition(start);
    const int64_t got = CompressedStream()->Read(window.data(), SignatureSearchWindow);
    if (got < length) break;
    const auto end = window.begin() + got;
    const auto hit = std::search(window.begin(), end, pattern, pattern + length);
    if (hit != end) {
      pos = start + (hit - window.begin());
      found = true;
    }
    if (got < SignatureSearchWindow) break;
  }
  CompressedStream()->SetPosition(saved);
  return found;
}

// Whether the stored offsets already count the data in front: decided by the first
// item holding data.
bool TZADirManager::OffsetsIncludeStub() const {
  std::optional<bool> included;
  CDir.VisitItems([&](int, const TDirItem& item) {
    if (!included && item.CentralDir.compSize > 0) included = EffectiveLocalHeaderOffset(item) >= StubSize;
  });
  return included.value_or(true);
}

void TZADirManager::ApplyStubOffset() { ApplyOffsetShift(StubSize); }

void TZADirManager::ApplyOffsetShift(int64_t shift) {
  if (shift <= 0) return;
  // Items read again from the archive would lose the shift: the directory is held whole.
  CDir.EndWindow();
  FSums.reset();
  for (int i = 0; i < CDir.Count(); ++i) {
    TDirItem& item = *CDir.GetItemPtr(i);
    const int64_t moved = EffectiveLocalHeaderOffset(item) > MaxStreamValue - shift ? MaxStreamValue : EffectiveLocalHeaderOffset(item) + shift;
    SetLocalHeaderOffset(item, moved, item.CentralDir.relOffsetLH == Zip64Escape32);
  }
}
