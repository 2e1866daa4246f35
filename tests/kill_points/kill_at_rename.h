// The rename(2) of this test program, which can end the process at the rename of
// a chosen file: a kill at that very system call, whatever the machine's load.
#pragma once

#include <string>

// From here on the process ends (_exit(0)) at the first rename whose source name
// ends with Suffix, before it is done.
void KillAtRenameOf(const std::string& Suffix);
