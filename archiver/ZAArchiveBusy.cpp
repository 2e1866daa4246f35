// The message of EZAArchiveBusy, shaped like every other archiver message.
#include "archiver/ZAArchiveBusy.h"

#include "archiver/ZAErrorCodes.h"

// The shared constructor: every refusal carries native code NativeReadOnlyArchive and starts with
// "archive busy: an update is in progress: ", so the public forms differ only in the text that
// follows.
EZAArchiveBusy::EZAArchiveBusy(const TComponent* Component, const std::string& Text)
    : EZAException(NativeReadOnlyArchive, Component, TZAMessageText{"archive busy: an update is in progress: " + Text}) {}

// The writer-side refusal: quotes ArchiveName and hands the text to the shared constructor.
EZAArchiveBusy::EZAArchiveBusy(const std::string& ArchiveName, const TComponent* Component)
    : EZAArchiveBusy(Component, "\"" + ArchiveName +
                                    "\" is being written, its update journal beside it; try again when the "
                                    "update has finished") {}

// The reader-side refusal has the same code and prefix; only its text says that other archivers'
// reads blocked the update and nothing was written.
EZAArchiveBusy EZAArchiveBusy::BeingRead(const std::string& ArchiveName, const TComponent* Component) {
  return EZAArchiveBusy(Component, "\"" + ArchiveName +
                                       "\" is being read by another archiver; nothing was written; try again when "
                                       "it has finished");
}
