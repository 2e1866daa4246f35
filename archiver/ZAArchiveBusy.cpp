// The message of EZAArchiveBusy, shaped like every other archiver message.
#include "archiver/ZAArchiveBusy.h"

#include "archiver/ZAErrorCodes.h"

EZAArchiveBusy::EZAArchiveBusy(const std::string& ArchiveName, const TComponent* Component)
    : EZAException(NativeReadOnlyArchive, Component,
                   TZAMessageText{"archive busy: an update is in progress: \"" + ArchiveName +
                                  "\" is being written, its update journal beside it; try again when the "
                                  "update has finished"}) {}
