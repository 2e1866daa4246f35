// The process-wide archiver lock.
#include "platform/Lock.h"

namespace platform {

std::recursive_mutex& ArchiverLock() {
  // Never destroyed: an archiver released during static destruction may still
  // take it.
  static auto* lock = new std::recursive_mutex;
  return *lock;
}

}  // namespace platform
