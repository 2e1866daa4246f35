// Where an extracted item may land: a stored name turned into a path that stays
// inside the destination folder.
//
// Stored names come from an untrusted archive.  A name is made relative (leading
// "/" and a drive prefix such as "C:" dropped), empty and "." components are
// collapsed, and a name with a ".." component, or with a NUL byte, is refused.
// Only a name that an OnExtractFile handler chose itself may be a full path.
#pragma once

#include <string>

struct TZAExtractTarget {
  std::string DestDir;  // the destination folder with a trailing "/"; empty for a full path
  std::string Name;     // the safe name under DestDir (or the full path); a folder keeps its "/"
  std::string Path() const { return DestDir + Name; }
};

// Builds the target of name under destDir.  fullPathAllowed is true only for a
// name returned by an OnExtractFile handler: such a name beginning with "/" is
// taken as it stands and destDir is dropped.  Returns false when the name would
// leave destDir or cannot name a file; target is then filled with destDir and the
// name as given, for the error message.
bool MakeExtractTarget(const std::string& destDir, const std::string& name,
                       bool fullPathAllowed, TZAExtractTarget& target);
