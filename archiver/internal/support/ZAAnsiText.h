// Text (UTF-8) to the bytes of a code page and back: passwords typed into the
// default dialog (the ANSI page, lossy), and an item's contents given or taken as a
// string (the text page, never lossy).
#pragma once

#include <string>

class TComponent;

// The ANSI-page bytes of Utf8; a character the page cannot hold becomes "?", as
// the system's own conversion gives it.  Invalid UTF-8 bytes also become "?".
std::string TextToAnsiBytes(const std::string& Utf8);

// The bytes an item given as Text holds.  Under a UTF-8 text page (a UTF-8 locale)
// they are Text as it stands; under another page, Text in that page, and a
// character the page cannot hold, or bytes that are no UTF-8, raise EZAException
// (native NativeUnknownError) naming the item and the character: the caller's text
// is never stored with "?" in its place.
std::string ItemTextBytes(const std::string& Text, const std::string& ItemName, const TComponent* Owner);

// The text of an item's bytes: as they stand under a UTF-8 text page, else
// decoded from the text page (which never fails).
std::string ItemBytesText(const std::string& Bytes);
