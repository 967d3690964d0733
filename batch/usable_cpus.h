// How many processors this process may run its threads on: its affinity,
// not the machine's core count, so that a process pinned to a few of them
// (taskset, a container's cpuset, a job scheduler) starts no more workers
// than it can run at once. One file per platform beside this header.
#pragma once

// At least 1.
int UsableCpus();
