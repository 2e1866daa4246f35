// The ledger of a new multi-volume set (see ZAVolumeLedger.h).
#include "archiver/internal/io/ZAVolumeLedger.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <vector>

#include "archiver/ZAFileSystem.h"

namespace {

// Only its writer reads or writes a ledger.
constexpr int LedgerPerms = 0600;

struct TLedgerRecord {
  char Kind = 0;
  platform::FileState State;
  std::string Name;
};

// The next space-ended decimal field of Text from Pos on; false when there is none.
bool ReadNumber(const std::string& Text, size_t& Pos, uint64_t& Value) {
  const size_t end = Text.find(' ', Pos);
  if (end == std::string::npos) return false;
  const auto [stop, error] = std::from_chars(Text.data() + Pos, Text.data() + end, Value);
  if (error != std::errc() || stop != Text.data() + end) return false;
  Pos = end + 1;
  return true;
}

// The whole records of Text; a record a kill cut short is dropped (the file it
// was to name was not made yet).
std::vector<TLedgerRecord> ParseRecords(const std::string& Text) {
  std::vector<TLedgerRecord> records;
  size_t pos = 0;
  while (pos < Text.size()) {
    const size_t end = Text.find('\0', pos);
    if (end == std::string::npos) break;
    const std::string record = Text.substr(pos, end - pos);
    pos = end + 1;
    TLedgerRecord r;
    size_t field = 2;
    if (record.size() < 2 || record[1] != ' ' || !ReadNumber(record, field, r.State.device) ||
        !ReadNumber(record, field, r.State.inode))
      continue;
    r.Kind = record[0];
    r.Name = record.substr(field);
    records.push_back(std::move(r));
  }
  return records;
}

std::string ReadAll(TStream& Stream) {
  std::string text(static_cast<size_t>(std::max<int64_t>(Stream.Size(), 0)), '\0');
  Stream.SetPosition(0);
  text.resize(static_cast<size_t>(std::max<int64_t>(Stream.Read(text.data(), static_cast<int64_t>(text.size())), 0)));
  return text;
}

// The file at Name is the one State describes.
bool StandsAt(TZAFileSystem& FileSystem, const std::string& Name, const platform::FileState& State) {
  platform::FileState now;
  return FileSystem.NamedFileState(Name, now) && now.device == State.device && now.inode == State.inode;
}

}  // namespace

std::string TZAVolumeLedger::NameFor(const std::string& ArchiveName) { return ArchiveName + "-volumes"; }

bool TZAVolumeLedger::RemoveLeftovers(TZAFileSystem& FileSystem, const std::string& ArchiveName) {
  const std::string name = NameFor(ArchiveName);
  if (!FileSystem.FileExists(name)) return true;
  std::unique_ptr<TStream> file;
  try {
    file = FileSystem.OpenFile(name, fmOpenRead | fmShareDenyNone);
  } catch (const EStreamError&) {
    return true;
  }
  if (!FileSystem.LockExclusive(*file, false)) return false;
  platform::FileState locked;
  // Made anew since it was opened: a live writer's.
  if (!FileSystem.OpenFileState(*file, locked) || !StandsAt(FileSystem, name, locked)) return false;
  const std::vector<TLedgerRecord> records = ParseRecords(ReadAll(*file));
  bool whole = false;
  for (const TLedgerRecord& r : records) whole = whole || (r.Kind == 'L' && StandsAt(FileSystem, r.Name, r.State));
  for (const TLedgerRecord& r : records) {
    // A volume on its way to its name, held by nobody now.
    FileSystem.RemoveStalePublish(r.Name);
    if (!whole && r.Kind == 'V' && StandsAt(FileSystem, r.Name, r.State)) FileSystem.DeleteFile(r.Name);
  }
  // Not flushed with its folder: a ledger that a crash of the machine brings back
  // finds its volumes gone, or its set whole, and goes again.
  FileSystem.DeleteFile(name);
  return true;
}

TZAVolumeLedger::TZAVolumeLedger(TZAFileSystem& FileSystem, const std::string& ArchiveName)
    : FFileSystem(FileSystem), FName(NameFor(ArchiveName)) {
  // Locked before it has its name: nobody ever finds it unheld while its writer lives.
  FFile = FFileSystem.CreateFileToPublish(FName);
  if (!FFileSystem.LockExclusive(FFile->Stream(), false) || !FFile->Publish(FName, LedgerPerms) ||
      !FFileSystem.LockExclusive(FFile->Stream(), false))
    throw EFCreateError("Cannot create the volume ledger \"" + FName + "\"");
}

TZAVolumeLedger::~TZAVolumeLedger() = default;

void TZAVolumeLedger::WillMake(const std::string& Name) { Append('N', platform::FileState{}, Name); }

void TZAVolumeLedger::Made(const std::string& Name, const platform::FileState& State) { Append('V', State, Name); }

void TZAVolumeLedger::Finishes(const std::string& ArchiveName, const platform::FileState& State) {
  Append('L', State, ArchiveName);
}

void TZAVolumeLedger::Remove() {
  if (!FFile) return;
  FFileSystem.DeleteFile(FName);
  FFile.reset();
}

void TZAVolumeLedger::Append(char Kind, const platform::FileState& State, const std::string& Name) {
  const std::string record = std::string(1, Kind) + ' ' + std::to_string(State.device) + ' ' +
                             std::to_string(State.inode) + ' ' + Name + '\0';
  TStream& file = FFile->Stream();
  file.SetPosition(file.Size());
  file.WriteBuffer(record.data(), static_cast<int64_t>(record.size()));
}
