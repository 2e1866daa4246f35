// The process-wide archiver lock.  Recursive: event handlers and dialogs run while
// it is held and may call the archiver again.
#pragma once

#include <mutex>

namespace platform {

std::recursive_mutex& ArchiverLock();

}  // namespace platform
