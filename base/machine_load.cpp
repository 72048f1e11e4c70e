// The load that other processes put on the machine; see machine_load.h.
#include "base/machine_load.h"

#include <dirent.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>

namespace navek {
namespace {

// This process's threads that are running or runnable now.
int own_running_threads() {
  DIR* d = opendir("/proc/self/task");
  if (!d) return 0;
  int n = 0;
  while (const dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    const std::string path = std::string("/proc/self/task/") + e->d_name + "/stat";
    n += stat_shows_running(read_system_file(path));
  }
  closedir(d);
  return n;
}

}  // namespace

int cpu_quota_of(const std::vector<GroupFolder>& folders, const FileText& read) {
  int fewest = 0;
  for (const GroupFolder& f : folders) {
    long long quota = -1, period = -1;
    if (f.v2) {
      // "<quota> <period>" in microseconds, or "max <period>" for none.
      const std::string text = read(f.path + "/cpu.max");
      const std::size_t blank = text.find(' ');
      if (blank == std::string::npos) continue;
      quota = whole_number(std::string_view(text).substr(0, blank));
      period = whole_number(std::string_view(text).substr(blank + 1));
    } else {
      quota = whole_number(read(f.path + "/cpu.cfs_quota_us"));  // -1 for none
      period = whole_number(read(f.path + "/cpu.cfs_period_us"));
    }
    if (quota <= 0 || period <= 0) continue;
    const long long n = std::clamp<long long>((quota + period - 1) / period, 1, 1 << 20);
    fewest = fewest == 0 ? static_cast<int>(n) : std::min(fewest, static_cast<int>(n));
  }
  return fewest;
}

int processors_of_cpu_quota() {
  // Which folders hold the quota does not change during a run; the quota itself may (an administrator
  // changing a container's limit), so it is read each time.
  static const std::vector<GroupFolder> folders = own_control_group_folders("cpu");
  return cpu_quota_of(folders, [](const std::string& path) { return read_system_file(path); });
}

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
    const int all = runnable_of_loadavg(read_system_file("/proc/loadavg"));
    const int own = own_running_threads();
    if (all < 0) return -1;
    const int others = std::max(0, all - own);
    fewest = fewest < 0 ? others : std::min(fewest, others);
    if (fewest == 0) break;
  }
  return fewest;
}

int threads_of_process() {
  DIR* d = opendir("/proc/self/task");
  if (!d) return -1;
  int n = 0;
  while (const dirent* e = readdir(d)) n += e->d_name[0] != '.';
  closedir(d);
  return n;
}

}  // namespace navek
