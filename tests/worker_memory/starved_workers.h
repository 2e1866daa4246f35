// The allocator of this test program: the global operator new, which can be made to
// fail on every thread but one.
#pragma once

// From here on this thread alone may allocate: operator new throws std::bad_alloc on
// every other thread, and calloc (the C library's own road too) gives nothing.
void StarveOtherThreads();
