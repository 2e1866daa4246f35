// The processors this process may run on.
#pragma once

namespace platform {

// How many CPUs the process's affinity mask allows (sched_getaffinity), so that
// `taskset -c 0` or a container's CPU set gives one; at least 1.
int UsableProcessorCount();

}  // namespace platform
