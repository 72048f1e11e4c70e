// The load that other processes put on the machine; see machine_load.h.
#include "base/machine_load.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>

namespace navek {
namespace {

// Reads a small /proc file whole (at most 4 KiB); empty when it cannot be read.
std::string read_small(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char buf[4096];
  const ssize_t n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// This process's threads that are running or runnable now.
int own_running_threads() {
  DIR* d = opendir("/proc/self/task");
  if (!d) return 0;
  int n = 0;
  while (const dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    const std::string path = std::string("/proc/self/task/") + e->d_name + "/stat";
    n += stat_shows_running(read_small(path.c_str()));
  }
  closedir(d);
  return n;
}

}  // namespace

int runnable_of_loadavg(std::string_view text) {
  // Fields: three load averages, then "running/total", then the last process id.
  std::size_t pos = 0;
  for (int field = 0; field < 3; ++field) {
    pos = text.find(' ', pos);
    if (pos == std::string_view::npos) return -1;
    ++pos;
  }
  const std::size_t slash = text.find('/', pos);
  if (slash == std::string_view::npos || slash == pos) return -1;
  int v = 0;
  for (std::size_t i = pos; i < slash; ++i) {
    if (text[i] < '0' || text[i] > '9' || v > 1000000) return -1;
    v = 10 * v + (text[i] - '0');
  }
  return v;
}

bool stat_shows_running(std::string_view text) {
  // "tid (name) S ...": the name may hold blanks and parentheses, the state follows the last ')'.
  const std::size_t close = text.rfind(')');
  return close != std::string_view::npos && close + 2 < text.size() && text[close + 2] == 'R';
}

int processors_of_process() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(online) : 1;
}

int other_runnable_tasks() {
  constexpr int kSamples = 4;
  int fewest = -1;
  for (int s = 0; s < kSamples; ++s) {
    // Waiting without sleeping: on a busy machine a thread that sleeps waits for a processor again.
    if (s > 0) {
      const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(250);
      while (std::chrono::steady_clock::now() < until) {
      }
    }
    // The count of all tasks first: an own thread that stops running (a spinning team falling asleep)
    // before it is counted then counts as another's task, which the smallest sample corrects. Own
    // threads do not start running meanwhile: this thread is the only one with work.
    const int all = runnable_of_loadavg(read_small("/proc/loadavg"));
    const int own = own_running_threads();
    if (all < 0) return -1;
    const int others = std::max(0, all - own);
    fewest = fewest < 0 ? others : std::min(fewest, others);
    if (fewest == 0) break;
  }
  return fewest;
}

}  // namespace navek
