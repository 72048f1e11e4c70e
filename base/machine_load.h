// How busy the machine is with work other than this process: the processors this process may run on,
// the share of them that its control group's CPU quota grants, and the tasks of other processes that
// are running or waiting for a processor at this moment. The thread counts of the run follow these
// (numeric/threads.h): a team of threads waits at every barrier for its slowest member, so on a machine
// whose processors other jobs keep busy, or in a container held to a quota, a team larger than the
// processors it really has runs many times slower than one thread.
#pragma once

#include <string_view>
#include <vector>

#include "base/control_group.h"

namespace navek {

// Processors this process may run on (its affinity mask; the online processors when that is unknown).
int processors_of_process();

// The processors that the CPU quota of this process's control group grants (a container run with a CPU
// limit, a cluster's pod limits, a batch scheduler): the smallest quota of its group and of every group
// above it, cgroup v2 "cpu.max" or cgroup v1 "cpu.cfs_quota_us" / "cpu.cfs_period_us", rounded up to
// whole processors, at least 1. 0 when no quota applies or the system does not tell. The affinity mask
// and /proc/loadavg say nothing of a quota: a process held to one processor still sees them all.
int processors_of_cpu_quota();

// Tasks of other processes that are runnable now: the kernel's count of running and runnable tasks
// less this process's own running threads (its team may be spinning at a barrier). The smallest of a
// few samples taken within about a millisecond, so that a task that runs for an instant (a daemon
// waking) does not count, while a job that computes does. -1 when the system does not tell.
int other_runnable_tasks();

// Threads of this process now, this one included (the entries of /proc/self/task); -1 when the system
// does not tell.
int threads_of_process();

// The pieces, for tests: the runnable count of /proc/loadavg ("0.50 0.40 0.30 3/412 9876" gives 3, -1
// when unreadable) and whether a /proc/<pid>/task/<tid>/stat line shows a running thread (state R).
int runnable_of_loadavg(std::string_view text);
bool stat_shows_running(std::string_view text);

// The quota that `read` finds in the folders of the process's groups (base/control_group.h), for tests.
int cpu_quota_of(const std::vector<GroupFolder>& folders, const FileText& read);

}  // namespace navek
