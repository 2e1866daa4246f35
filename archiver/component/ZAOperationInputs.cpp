// What the archiver gives an operation it runs: the context (its events, the
// running operation's cancel token, the file system, the options) and the settings
// its properties hold, copied once; and the settings a repair's output takes.
#include "archiver/ZABaseArchiver.h"
#include "archiver/ZAFileSystem.h"
#include "archiver/operations/ZAArchiverSettings.h"
#include "archiver/operations/ZAOperationContext.h"
#include "archiver/state/ZAArchiverState.h"

TZAOperationContext TZABaseArchiver::OperationContext(TZAEventSink& Events) {
  return TZAOperationContext{Events, FState->FCancel, FileSystem(), FState->FOptions};
}

TZAArchiverSettings TZABaseArchiver::Settings() const {
  TZAArchiverSettings settings;
  settings.ArchiveName = FState->FFileName;
  settings.ZipFormat = FState->isZIPFormat;
  settings.SpanningMode = FState->FSpanningMode;
  settings.Zip64Mode = FZip64Mode;
  settings.UnicodeFilenames = FState->FUnicodeFilenames;
  settings.CryptoAlgorithm = FZACryptoAlgorithm;
  settings.Password = FPassword;
  settings.CompressionAlgorithm = FCompressionAlgorithm;
  settings.CompressionMethod = FCompressionMethod;
  settings.CompressionMode = FCompressionMode;
  settings.CompressionLevel = FCompressionLevel;
  settings.TempDir = FState->FTempDir;
  settings.ExtractCorrupted = FState->FExtractCorruptedFiles;
  settings.InMemory = FState->FInMemory;
  settings.SFXStub = FState->FSFXStub;
  settings.OpenCorruptedArchives = FState->FOpenCorruptedArchives;
  settings.BusyTimeout = FState->FBusyTimeout;
  return settings;
}

void TZABaseArchiver::WriteNewItemsAs(const TZAArchiverSettings& Settings) {
  FState->isZIPFormat = Settings.ZipFormat;
  FState->FUnicodeFilenames = Settings.UnicodeFilenames;
  FZACryptoAlgorithm = Settings.CryptoAlgorithm;
  FPassword = Settings.Password;
  FCompressionAlgorithm = Settings.CompressionAlgorithm;
  FCompressionMethod = Settings.CompressionMethod;
  FCompressionMode = Settings.CompressionMode;
  FCompressionLevel = Settings.CompressionLevel;
  FState->FTempDir = Settings.TempDir;
}
