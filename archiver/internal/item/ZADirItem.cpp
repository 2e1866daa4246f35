// A directory item's rarely used parts and its source stream.
#include "archiver/internal/item/ZADirItem.h"

#include <utility>

const std::string& TDirItem::Comment() const {
  // A static empty string lets items without a rare record return a reference that stays valid.
  static const std::string none;
  const TRare* rare = FRare.get();
  return rare ? rare->Comment : none;
}

void TDirItem::SetComment(std::string text) {
  // An empty comment on an item without a rare record makes none; on an item that has one it only
  // clears the field.
  if (text.empty() && !FRare.get()) return;
  FRare.Ensure().Comment = std::move(text);
}

const TZAZip64ExtendedInfo& TDirItem::Zip64ExtInfo() const {
  static const TZAZip64ExtendedInfo none;
  const TRare* rare = FRare.get();
  return rare ? rare->Zip64 : none;
}

void TDirItem::KeepRawName(const std::string& bytes) {
  // While the bytes equal Name, RawName() returns Name itself, so it follows later changes to
  // Name.
  FRawNameIsName = bytes == Name;
  if (!FRawNameIsName) {
    FRare.Ensure().RawName = bytes;
  } else if (FRare.get()) {
    // Swapping with an empty string frees the stored copy's buffer, which clear() would keep.
    std::string().swap(FRare.Ensure().RawName);
  }
  RawNameKept = true;
}

const std::string& TDirItem::RawName() const {
  static const std::string none;
  if (FRawNameIsName) return Name;
  const TRare* rare = FRare.get();
  return rare ? rare->RawName : none;
}

const TZAItemWork& TDirItem::Work() const {
  static const TZAItemWork none;
  const TZAItemWork* work = FWork.get();
  return work ? *work : none;
}

void TDirItem::SetSourceStream(TStream* stream, bool own) {
  // A null stream only lets go of the current one, and makes no Work record for an item that has
  // none.
  if (!stream) {
    ReleaseStream();
    return;
  }
  TZAItemWork& work = EditWork();
  if (own) {
    work.Stream.reset(stream);
  } else {
    // The caller's stream: held, never freed from here.
    work.Stream = std::shared_ptr<TStream>(stream, [](TStream*) {});
  }
  work.bDestroyStream = own;
}

void TDirItem::SetSourceStream(std::unique_ptr<TStream> stream) {
  TZAItemWork& work = EditWork();
  work.Stream = std::move(stream);
  // An empty pointer leaves the item without a source and not owning one, though the Work record
  // is still made.
  work.bDestroyStream = work.Stream != nullptr;
}

void TDirItem::ReleaseStream() {
  // Without a Work record there is no stream to release, and none is made.
  if (!FWork.get()) return;
  TZAItemWork& work = EditWork();
  work.Stream.reset();
  work.bDestroyStream = false;
}

