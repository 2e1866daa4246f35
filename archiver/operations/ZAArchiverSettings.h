// TZAArchiverSettings: what the archiver's properties say for one operation.
//
// The archiver copies them into this value once, as it starts an operation or a
// step of one (TZABaseArchiver::Settings); the operation reads the value and never
// the archiver, so a handler that changes a property while it runs changes the next
// operation, not this one.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "archiver/ZATypes.h"

struct TZAArchiverSettings {
  // The archive's name, as messages and the disk-full question give it.
  std::string ArchiveName;
  // Zip records, not the native format's.
  bool ZipFormat = true;
  TZASpanningMode SpanningMode = TZASpanningMode::smNone;
  TZip64Mode Zip64Mode = zmDisabled;
  // New items get the Unicode-name extra field.
  bool UnicodeFilenames = false;
  // What new items are packed and sealed with.
  TZACryptoAlgorithm CryptoAlgorithm{};
  std::string Password;
  TZACompressionAlgorithm CompressionAlgorithm{};
  uint16_t CompressionMethod = 8;
  uint8_t CompressionMode = 1;
  TZACompressionLevel CompressionLevel{};
  // Where temporary files are made (empty: the system's folder).
  std::string TempDir;
  // A failed item raises nothing; a damaged local header's CRC-32 is overlooked.
  bool ExtractCorrupted = false;
  // The archive lives in memory, not in the file ArchiveName.
  bool InMemory = false;
  // The program a self-extracting copy starts with.
  std::string SFXStub;
  // An archive without a sound end record is opened all the same, its directory
  // read past the damage or rebuilt from the local headers.
  bool OpenCorruptedArchives = true;
  // How long an open waits for another writer's commit to end.
  std::chrono::milliseconds BusyTimeout{5000};
};
