// Whether the tool may put a new file in a file's place, whether a file can be
// read, and the system's words for an errno value.  (The new file itself is made
// and put in place by platform::CreateUnpublishedFileFor and PublishFile.)
//
// Every routine returns 0 on success, else the errno; SystemErrorText says it in words.
#pragma once

#include <string>

namespace platform {

// The system's own words for an errno value ("Permission denied").
std::string SystemErrorText(int Error);

// Whether Target may be replaced: 0 when it is missing, a file its owner may write,
// or a link (the link itself is replaced).  EISDIR for a folder and EACCES for a
// write-protected file, which the tool must not replace behind its owner's back.
int CheckReplaceable(const std::string& Target);

// Why the file cannot be opened for reading: 0 when it can.
int ReadProblem(const std::string& Path);

}  // namespace platform
