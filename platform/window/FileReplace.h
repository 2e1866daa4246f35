// Writing a file under a temporary name beside its final place and putting it there
// whole, so that a failed or stopped run never leaves a half-written file under the
// final name nor loses the file that was there before.
//
//   std::string temp;
//   if (int error = platform::CreateUniqueFile(folder + "/.x-", ".tmp", temp)) ...
//   ... write temp ...
//   if (int error = platform::PutFileInPlace(temp, final)) ... (temp is still there: delete it)
//
// Every routine returns 0 on success, else the errno; SystemErrorText says it in words.
#pragma once

#include <string>

namespace platform {

// The system's own words for an errno value ("Permission denied").
std::string SystemErrorText(int Error);

// Creates a new empty file named Prefix + six random characters + Suffix, never one
// that exists already, with the permissions a new file gets (0666 less the umask).
// Path is set on success.
int CreateUniqueFile(const std::string& Prefix, const std::string& Suffix, std::string& Path);

// Whether Target may be replaced: 0 when it is missing, a file its owner may write,
// or a link (the link itself is replaced).  EISDIR for a folder and EACCES for a
// write-protected file, which the tool must not replace behind its owner's back.
int CheckReplaceable(const std::string& Target);

// Puts Source in Target's place with one rename(2) (both in one folder), after the
// check of CheckReplaceable; on failure nothing has changed.
int PutFileInPlace(const std::string& Source, const std::string& Target);

// Why the file cannot be opened for reading: 0 when it can.
int ReadProblem(const std::string& Path);

}  // namespace platform
