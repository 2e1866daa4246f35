// The global allocator of this test program (see starved_workers.h).  Its own file:
// seen inline beside the code it serves, the pairing of operator new with free()
// looks mismatched to the compiler.
#include "tests/worker_memory/starved_workers.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <new>
#include <thread>

namespace {

std::atomic<bool> OthersStarved{false};
std::thread::id Fed;

}  // namespace

void StarveOtherThreads() {
  Fed = std::this_thread::get_id();
  OthersStarved = true;
}

void* operator new(std::size_t Size) {
  if (OthersStarved.load(std::memory_order_relaxed) && std::this_thread::get_id() != Fed) throw std::bad_alloc();
  if (void* block = std::malloc(Size == 0 ? 1 : Size)) return block;
  throw std::bad_alloc();
}

// glibc's own calloc, under the name it keeps for programs that replace theirs.
extern "C" void* __libc_calloc(std::size_t Count, std::size_t Size);

// The C library's own allocations too (a thread's first object with a destructor
// registers it through calloc, and a failure there ends the process): glibc calls
// calloc through its symbol, so this one serves the library as well.
extern "C" void* calloc(std::size_t Count, std::size_t Size) {
  if (OthersStarved.load(std::memory_order_relaxed) && std::this_thread::get_id() != Fed) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_calloc(Count, Size);
}

void operator delete(void* Block) noexcept { std::free(Block); }
void operator delete(void* Block, std::size_t) noexcept { std::free(Block); }
