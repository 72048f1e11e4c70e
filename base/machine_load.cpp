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

// Reads a /proc or control-group file whole, up to `limit` bytes (4 KiB holds the small ones, mountinfo a
// line per mount); empty when it cannot be read.
std::string read_text(const char* path, std::size_t limit = 4096) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  char buf[4096];
  while (text.size() < limit) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(sep, start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

bool has_item(std::string_view list, std::string_view item) {
  for (std::string_view x : split(list, ','))
    if (x == item) return true;
  return false;
}

// A path of mountinfo, whose blanks, tabs, line ends and backslashes are written as octal escapes.
std::string unescaped(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3' && s[i + 2] >= '0' &&
        s[i + 2] <= '7' && s[i + 3] >= '0' && s[i + 3] <= '7') {
      out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

// A whole non-negative decimal number with blanks around it; -1 for anything else ("max", "-1", "").
long long whole_number(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\n' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\t')) s.remove_suffix(1);
  if (s.empty() || s.size() > 18) return -1;
  long long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return -1;
    v = 10 * v + (c - '0');
  }
  return v;
}

// This process's threads that are running or runnable now.
int own_running_threads() {
  DIR* d = opendir("/proc/self/task");
  if (!d) return 0;
  int n = 0;
  while (const dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    const std::string path = std::string("/proc/self/task/") + e->d_name + "/stat";
    n += stat_shows_running(read_text(path.c_str()));
  }
  closedir(d);
  return n;
}

}  // namespace

std::vector<QuotaFolder> cpu_quota_folders(std::string_view proc_cgroup, std::string_view mountinfo) {
  // The groups of the process: "0::<path>" in the unified (v2) hierarchy, "<id>:<controllers>:<path>" in
  // a v1 hierarchy, of which the one with the cpu controller counts.
  std::string v2_group, v1_group;
  bool in_v2 = false, in_v1 = false;
  for (std::string_view line : split(proc_cgroup, '\n')) {
    const std::size_t a = line.find(':'), b = a == std::string_view::npos ? a : line.find(':', a + 1);
    if (b == std::string_view::npos) continue;
    const std::string_view id = line.substr(0, a), controllers = line.substr(a + 1, b - a - 1),
                           path = line.substr(b + 1);
    if (id == "0" && controllers.empty()) {
      in_v2 = true;
      v2_group = path;
    } else if (has_item(controllers, "cpu")) {
      in_v1 = true;
      v1_group = path;
    }
  }
  // Where each hierarchy is mounted: "<id> <parent> <dev> <root> <mount point> <options> [optional
  // fields] - <type> <source> <super options>"; the mount shows the hierarchy from <root> down (a
  // container sees its own group as the root).
  // Of several mounts of a hierarchy, the one that shows most of the group's ancestors (the shortest
  // root holding the group) counts.
  struct Mount {
    std::string root, point;
    bool found = false;
  } best[2];  // v1, v2
  for (std::string_view line : split(mountinfo, '\n')) {
    const std::vector<std::string_view> f = split(line, ' ');
    std::size_t dash = 6;
    while (dash < f.size() && f[dash] != "-") ++dash;
    if (dash + 3 >= f.size()) continue;
    const bool v2 = f[dash + 1] == "cgroup2";
    if (!(v2 ? in_v2 : in_v1 && f[dash + 1] == "cgroup" && has_item(f[dash + 3], "cpu"))) continue;
    const std::string root = unescaped(f[3]), mount = unescaped(f[4]);
    const std::string& group = v2 ? v2_group : v1_group;
    const bool holds =
        root == "/" || group == root ||
        (group.size() > root.size() && group.compare(0, root.size(), root) == 0 && group[root.size()] == '/');
    if (!holds) continue;  // the group lies outside what this mount shows
    Mount& m = best[v2 ? 1 : 0];
    if (!m.found || root.size() < m.root.size()) m = {root, mount, true};
  }
  std::vector<QuotaFolder> folders;
  for (int h = 0; h < 2; ++h) {
    if (!best[h].found) continue;
    const std::string& group = h == 1 ? v2_group : v1_group;
    std::string below = best[h].root == "/" ? group : group.substr(best[h].root.size());  // below the root
    // The group's folder, then each folder above it up to the mount point.
    while (!below.empty() && below.back() == '/') below.pop_back();
    for (;;) {
      folders.push_back({best[h].point + below, h == 1});
      const std::size_t up = below.rfind('/');
      if (below.empty() || up == std::string::npos) break;
      below.erase(up);
    }
  }
  return folders;
}

int cpu_quota_of(const std::vector<QuotaFolder>& folders,
                 const std::function<std::string(const std::string&)>& read) {
  int fewest = 0;
  for (const QuotaFolder& f : folders) {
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
  static const std::vector<QuotaFolder> folders =
      cpu_quota_folders(read_text("/proc/self/cgroup", 1 << 16), read_text("/proc/self/mountinfo", 1 << 22));
  return cpu_quota_of(folders, [](const std::string& path) { return read_text(path.c_str()); });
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
    const int all = runnable_of_loadavg(read_text("/proc/loadavg"));
    const int own = own_running_threads();
    if (all < 0) return -1;
    const int others = std::max(0, all - own);
    fewest = fewest < 0 ? others : std::min(fewest, others);
    if (fewest == 0) break;
  }
  return fewest;
}

}  // namespace navek
