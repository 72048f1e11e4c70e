// The folders of the process's control groups; see control_group.h.
#include "base/control_group.h"

#include <fcntl.h>
#include <unistd.h>

#include <climits>

namespace navek {
namespace {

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

}  // namespace

std::string read_system_file(const std::string& path, std::size_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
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

long long whole_number(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\n' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\t')) s.remove_suffix(1);
  if (s.empty()) return -1;
  long long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9' || v > (LLONG_MAX - (c - '0')) / 10) return -1;
    v = 10 * v + (c - '0');
  }
  return v;
}

std::vector<GroupFolder> control_group_folders(std::string_view controller, std::string_view proc_cgroup,
                                               std::string_view mountinfo) {
  // The groups of the process: "0::<path>" in the unified (v2) hierarchy, "<id>:<controllers>:<path>" in
  // a v1 hierarchy, of which the one with the controller counts.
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
    } else if (has_item(controllers, controller)) {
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
    if (!(v2 ? in_v2 : in_v1 && f[dash + 1] == "cgroup" && has_item(f[dash + 3], controller))) continue;
    const std::string root = unescaped(f[3]), mount = unescaped(f[4]);
    const std::string& group = v2 ? v2_group : v1_group;
    const bool holds =
        root == "/" || group == root ||
        (group.size() > root.size() && group.compare(0, root.size(), root) == 0 && group[root.size()] == '/');
    if (!holds) continue;  // the group lies outside what this mount shows
    Mount& m = best[v2 ? 1 : 0];
    if (!m.found || root.size() < m.root.size()) m = {root, mount, true};
  }
  std::vector<GroupFolder> folders;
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

std::vector<GroupFolder> own_control_group_folders(std::string_view controller) {
  return control_group_folders(controller, read_system_file("/proc/self/cgroup", 1 << 16),
                               read_system_file("/proc/self/mountinfo", 1 << 22));
}

}  // namespace navek
