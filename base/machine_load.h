// How busy the machine is with work other than this process: the processors this process may run on,
// and the tasks of other processes that are running or waiting for a processor at this moment. The
// thread counts of the run follow these (numeric/threads.h): a team of threads waits at every barrier
// for its slowest member, so on a machine whose processors other jobs keep busy a team larger than the
// processors left free runs many times slower than one thread.
#pragma once

#include <string_view>

namespace navek {

// Processors this process may run on (its affinity mask; the online processors when that is unknown).
int processors_of_process();

// Tasks of other processes that are runnable now: the kernel's count of running and runnable tasks
// less this process's own running threads (its team may be spinning at a barrier). The smallest of a
// few samples taken within about a millisecond, so that a task that runs for an instant (a daemon
// waking) does not count, while a job that computes does. -1 when the system does not tell.
int other_runnable_tasks();

// The pieces, for tests: the runnable count of /proc/loadavg ("0.50 0.40 0.30 3/412 9876" gives 3, -1
// when unreadable) and whether a /proc/<pid>/task/<tid>/stat line shows a running thread (state R).
int runnable_of_loadavg(std::string_view text);
bool stat_shows_running(std::string_view text);

}  // namespace navek
