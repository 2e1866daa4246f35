// Stored-name encoding and decoding (see ZAStoredName.h).
#include "archiver/internal/format/ZAStoredName.h"

#include "archiver/ZAExcept.h"
#include "archiver/internal/format/ZAByteBuffer.h"
#include "archiver/internal/format/ZARecords.h"
#include "platform/CodePages.h"
#include "platform/DosTime.h"

namespace {

bool HasHighByte(const std::string& bytes) {
  for (const char c : bytes) {
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  }
  return false;
}

}  // namespace

bool IsRawDiskName(const std::string& Name) { return !platform::IsValidUtf8(Name); }

std::string StoredNameBytesForHost(const std::string& Name, bool OEMFileNames,
                                   uint16_t VersionMadeBy, bool& Utf8, const TComponent* Component) {
  std::string stored = StoredNameBytes(Name, OEMFileNames, Utf8, Component);
  if (HostOf(VersionMadeBy) == ZA_HOST_UNIX && !Utf8 && HasHighByte(stored) &&
      platform::IsValidUtf8(Name)) {
    stored = Name;
    Utf8 = true;
  }
  return stored;
}

bool KeepsRawNameBytes(const std::string& Raw, uint16_t GenPurposeFlag, uint16_t VersionMadeBy,
                       bool HasExtendedTime) {
  return HostOf(VersionMadeBy) == ZA_HOST_UNIX && HasExtendedTime &&
         (GenPurposeFlag & ZA_FLAG_UTF8) == 0 && !platform::IsValidUtf8(Raw);
}

TZANameEncoding NameToAnsiOrUtf8(const std::string& Name, bool OEMFileNames, std::string& Stored) {
  // The check is made against the page that is written: a character present in
  // ANSI but not in OEM would otherwise reach the archive as a look-alike.
  const int page = OEMFileNames ? platform::OemCodePage() : platform::AnsiCodePage();
  std::string bytes;
  TZANameEncoding encoding = TZANameEncoding::neCodePage;
  // Code-page bytes that happen to form UTF-8 ("谢" is D0 BB in GBK, "ßéé" is
  // E1 82 82 in OEM 437) would be read back as UTF-8 by the reading rule for
  // Linux tools' names, so such a name is written as UTF-8 with bit 11 instead.
  if (!platform::EncodeCodePage(Name, page, bytes) ||
      (HasHighByte(bytes) && platform::IsValidUtf8(bytes))) {
    bytes = Name;
    if (platform::IsValidUtf8(Name)) encoding = TZANameEncoding::neUtf8;
  }
  if (bytes.size() > ZA_MAX_STORED_NAME) return TZANameEncoding::neTooLong;
  Stored = std::move(bytes);
  return encoding;
}

std::string StoredNameBytes(const std::string& Name, bool OEMFileNames, bool& Utf8,
                            const TComponent* Component) {
  std::string stored;
  const TZANameEncoding encoding = NameToAnsiOrUtf8(Name, OEMFileNames, stored);
  if (encoding == TZANameEncoding::neTooLong) throw EZAException(NativeNameTooLong, Component, Name);
  Utf8 = encoding == TZANameEncoding::neUtf8;
  return stored;
}

std::string DecodeStoredName(const std::string& Raw, uint16_t GenPurposeFlag, bool OEMFileNames,
                             bool IsZipFormat, bool GuessUtf8) {
  const bool flaggedUtf8 = (GenPurposeFlag & ZA_FLAG_UTF8) != 0;
  if (flaggedUtf8 && platform::IsValidUtf8(Raw)) return Raw;
  // The UTF-8 test looks at the bytes as stored: run through the OEM page first,
  // UTF-8 written without bit 11 would no longer be recognised.
  if (GuessUtf8 && HasHighByte(Raw) && platform::IsValidUtf8(Raw)) return Raw;
  // Decoding straight from OEM gives every OEM character, where going through
  // the ANSI page first would lose those that page lacks.
  if (IsZipFormat && OEMFileNames && !flaggedUtf8) return OemBytesToText(Raw);
  return AnsiBytesToText(Raw);
}

bool RawNameToString(const std::string& Raw, std::string& Name) {
  if (HasHighByte(Raw) && platform::IsValidUtf8(Raw)) {
    Name = Raw;
    return true;
  }
  Name = AnsiBytesToText(Raw);
  return false;
}

std::string OemBytesToText(const std::string& Raw) {
  return platform::DecodeCodePage(Raw, platform::OemCodePage());
}

std::string AnsiBytesToText(const std::string& Raw) {
  return platform::DecodeCodePage(Raw, platform::AnsiCodePage());
}
