// The archiver's plain properties: each reads or writes a setting the archiver
// holds behind its face (TZAArchiverState), or tells a fact of the open archive.
#include <algorithm>
#include <charconv>

#include "archiver/ZABaseArchiver.h"
#include "archiver/ZAFileSystem.h"
#include "archiver/internal/codec/ZACompressor.h"
#include "archiver/internal/directory/ZADirManager.h"
#include "archiver/state/ZAArchiverState.h"

bool TZABaseArchiver::Active() const { return FState->FActive; }

// This is a count, not a flag: InUpdate stays true until FUpdateCount drops back to zero.
bool TZABaseArchiver::InUpdate() const { return FState->FUpdateCount > 0; }

// Unlike the settings around it, this reads the open archive's record (FOpenArchive), not FState.
const TZAVolumeNumberInfo& TZABaseArchiver::VolumeNumberInfo() const { return FOpenArchive->FVolumeNumberInfo; }

bool TZABaseArchiver::OpenCorruptedArchives() const { return FState->FOpenCorruptedArchives; }
void TZABaseArchiver::SetOpenCorruptedArchives(bool Value) { FState->FOpenCorruptedArchives = Value; }

bool TZABaseArchiver::ExtractCorruptedFiles() const { return FState->FExtractCorruptedFiles; }
void TZABaseArchiver::SetExtractCorruptedFiles(bool Value) { FState->FExtractCorruptedFiles = Value; }

const std::string& TZABaseArchiver::FileName() const { return FState->FFileName; }
void TZABaseArchiver::SetFileName(const std::string& Value) { FState->FFileName = Value; }
const std::string& TZABaseArchiver::BaseDir() const { return FState->FBaseDir; }
void TZABaseArchiver::SetBaseDir(const std::string& Value) { FState->FBaseDir = Value; }
const std::string& TZABaseArchiver::TempDir() const { return FState->FTempDir; }
void TZABaseArchiver::SetTempDir(const std::string& Value) { FState->FTempDir = Value; }

TZASpanningMode TZABaseArchiver::SpanningMode() const { return FState->FSpanningMode; }
TZASpanningOptions& TZABaseArchiver::SpanningOptions() { return FState->FSpanningOptions; }
const TZASpanningOptions& TZABaseArchiver::SpanningOptions() const { return FState->FSpanningOptions; }

const std::string& TZABaseArchiver::SFXStub() const { return FState->FSFXStub; }
void TZABaseArchiver::SetSFXStub(const std::string& Value) { FState->FSFXStub = Value; }

TZAOptions& TZABaseArchiver::Options() { return FState->FOptions; }
const TZAOptions& TZABaseArchiver::Options() const { return FState->FOptions; }

TZAMaskList& TZABaseArchiver::FileMasks() { return FState->FFileMasks; }
void TZABaseArchiver::SetFileMasks(const TZAMaskList& Value) { FState->FFileMasks = Value; }
TZAMaskList& TZABaseArchiver::ExclusionMasks() { return FState->FExclusionMasks; }
void TZABaseArchiver::SetExclusionMasks(const TZAMaskList& Value) { FState->FExclusionMasks = Value; }
TZAMaskList& TZABaseArchiver::NoCompressionMasks() { return FState->FNoCompressionMasks; }
void TZABaseArchiver::SetNoCompressionMasks(const TZAMaskList& Value) { FState->FNoCompressionMasks = Value; }

bool TZABaseArchiver::InMemory() const { return FState->FInMemory; }

// Only the pointer is kept; nullptr makes FileSystem() fall back to the disk file system.
void TZABaseArchiver::SetFileSystem(TZAFileSystem* Value) { FState->FFileSystem = Value; }

int TZABaseArchiver::ThreadCount() const { return FState->FThreadCount; }
// Negative counts clamp to zero, for example -3 becomes 0, and larger values are stored as given.
void TZABaseArchiver::SetThreadCount(int Value) { FState->FThreadCount = Value < 0 ? 0 : Value; }

std::chrono::milliseconds TZABaseArchiver::BusyTimeout() const { return FState->FBusyTimeout; }
void TZABaseArchiver::SetBusyTimeout(std::chrono::milliseconds Value) {
  // Negative timeouts clamp to zero, and positive ones are kept unchanged.
  FState->FBusyTimeout = std::max(Value, std::chrono::milliseconds::zero());
}

bool TZipArchiver::UnicodeFilenames() const { return FState->FUnicodeFilenames; }
void TZipArchiver::SetUnicodeFilenames(bool Value) { FState->FUnicodeFilenames = Value; }

// Asks the current file system, so with a custom one it checks that system and not the disk. It
// needs no open archive.
bool TZABaseArchiver::Exists() const { return FileSystem().FileExists(FState->FFileName); }

int64_t TZABaseArchiver::Size() const {
  // Throws when no archive is open, unlike Comment, which returns an empty string instead.
  CheckActive();
  // A new archive over another file: nothing of it is written yet.
  return FState->FReplacePending ? DMHandle->StubSize : ArchiveStream()->Size();
}

int TZABaseArchiver::FileCount() const {
  CheckActive();
  // Counts the entries of the in-memory central directory and does not read the stream.
  return DMHandle->CDir.FileCount();
}

std::string TZABaseArchiver::Comment() const {
  // An empty string means the archiver is closed, has no directory handle, or the archive has no
  // comment; the three cases cannot be told apart.
  return FState->FActive && DMHandle ? DMHandle->ArchiveComment : std::string();
}

// Level and mode are kept in step: each setter derives the other value and then refreshes the
// compression method.
void TZABaseArchiver::SetCompressionLevel(TZACompressionLevel Value) {
  FCompressionLevel = Value;
  FCompressionMode = LevelToMode(Value);
  UpdateCompressionMethod();
}

void TZABaseArchiver::SetCompressionMode(uint8_t Value) {
  // The value is unsigned, so only modes 0 through 9 pass; 10 or more throws before any field
  // changes.
  if (Value >= 10) throw EZAException(NativeInvalidCompressionMode, this);
  FCompressionMode = Value;
  FCompressionLevel = ModeToLevel(Value);
  UpdateCompressionMethod();
}

std::string TZABaseArchiver::CurrentVersion() const {
  // to_chars ignores the locale, so the decimal separator is always ".".
  char buf[16];
  // With fixed format and precision 2, 6.0 becomes "6.00"; a trailing space is then appended,
  // giving "6.00 ". Sixteen bytes leave room to spare.
  const auto res = std::to_chars(buf, buf + sizeof buf, 6.0, std::chars_format::fixed, 2);
  return std::string(buf, res.ptr) + " ";
}

// Any value is accepted and dropped, so CurrentVersion keeps returning the same text.
void TZABaseArchiver::SetCurrentVersion(const std::string&) {}

void TZABaseArchiver::SetSpanningMode(TZASpanningMode Value) {
  // The spanning mode can change only while no archive is open; an active archiver throws and
  // keeps its current mode.
  if (FState->FActive) throw EZAException(NativeUnknownError, this, TZAMessageText{"Cannot set spanning mode on open archive"});
  FState->FSpanningMode = Value;
}

void TZABaseArchiver::SetSpanningOptions(const TZASpanningOptions& Value) {
  // Assign fills the object held in FState, so a reference taken earlier from SpanningOptions()
  // sees the new values.
  FState->FSpanningOptions.Assign(Value);
}

void TZABaseArchiver::SetOptions(const TZAOptions& Value) { FState->FOptions.Assign(Value); }

TZAFileSystem& TZABaseArchiver::FileSystem() const {
  // With no file system set, every file operation goes to the disk singleton.
  return FState->FFileSystem != nullptr ? *FState->FFileSystem : TZADiskFileSystem::Instance();
}
