// Failures that name the archive and the item they are about, where the table's text
// of their native code names neither (or gives advice that does not fit): each keeps
// its code, and its message says what failed and where.
#pragma once

#include <string>

#include "archiver/ZAExcept.h"

// Native 57 for a record of Archive that does not hold what its directory says:
//   Archive is damaged: "src.zip", item "b.txt": <What>
EZAException DamagedRecord(const std::string& Archive, const std::string& Item, const std::string& What);

// Native 8 for an item of Archive (another archive than the archiver's own) whose
// data fail their check:
//   Invalid size or check sum ...: "src.zip", item "b.txt": <What>
EZAException FailedItemData(const TComponent* Owner, const std::string& Archive, const std::string& Item,
                            const std::string& What);

// Native 52 for Archive, a part of a split or spanned archive, which Operation
// (RepairArchive, MergeWith) does not take.
EZAException SpannedArchiveRefused(const TComponent* Owner, const std::string& Archive, const std::string& Operation);

// Native 35 for Archive, in which no item can be found (Why says where it was
// looked for).
EZAException NoItemFound(const std::string& Archive, const std::string& Why);
