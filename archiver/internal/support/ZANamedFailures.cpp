// Failures that name the archive and the item they are about (see ZANamedFailures.h).
#include "archiver/internal/support/ZANamedFailures.h"

#include "archiver/ZAErrorCodes.h"

namespace {

std::string Quoted(const std::string& Text) { return "\"" + Text + "\""; }

std::string ArchiveAndItem(const std::string& Archive, const std::string& Item) {
  return Quoted(Archive) + ", item " + Quoted(Item);
}

}  // namespace

EZAException DamagedRecord(const std::string& Archive, const std::string& Item, const std::string& What) {
  // The table's text adds "Open failed", which is not what happened here.
  return EZAException(NativeArchiveDamaged, nullptr,
                      TZAMessageText{"Archive is damaged: " + ArchiveAndItem(Archive, Item) + ": " + What});
}

EZAException FailedItemData(const TComponent* Owner, const std::string& Archive, const std::string& Item,
                            const std::string& What) {
  return EZAException(NativeBadItemData, Owner,
                      TZAMessageText{EZAException::TextOf(NativeBadItemData, {}) + ": " +
                                     ArchiveAndItem(Archive, Item) + ": " + What});
}

EZAException SpannedArchiveRefused(const TComponent* Owner, const std::string& Archive, const std::string& Operation) {
  // The table's text goes on to advise BeginUpdate/EndUpdate, which is no help here.
  return EZAException(NativeModifySpanning, Owner,
                      TZAMessageText{"Multi-spanned archive is not allowed for modification: " + Quoted(Archive) +
                                     " is part of a split or spanned archive, and " + Operation +
                                     " takes single-file archives only"});
}

EZAException NoItemFound(const std::string& Archive, const std::string& Why) {
  return EZAException(NativeInvalidArchiveFile, nullptr,
                      TZAMessageText{EZAException::TextOf(NativeInvalidArchiveFile, {}) + " " + Quoted(Archive) +
                                     " " + Why});
}
