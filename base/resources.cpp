// Memory and disk checks; see resources.h.
#include "base/resources.h"

#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string_view>

#include "base/error.h"

namespace navek {

double physical_memory_bytes() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long size = sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || size <= 0) return 0.0;
  return static_cast<double>(pages) * static_cast<double>(size);
}

double resident_memory_bytes() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0.0;
  long total = 0, resident = 0;
  const int got = std::fscanf(f, "%ld %ld", &total, &resident);
  std::fclose(f);
  const long size = sysconf(_SC_PAGE_SIZE);
  if (got != 2 || resident < 0 || size <= 0) return 0.0;
  return static_cast<double>(resident) * static_cast<double>(size);
}

namespace {

// The kernel's estimate of what new allocations can get without swapping: free memory and the caches it
// can give back. Other processes' memory is not available, whatever the machine's size.
double machine_available_bytes() {
  if (std::FILE* f = std::fopen("/proc/meminfo", "r")) {
    char key[64];
    double kb = 0.0;
    char unit[16];
    while (std::fscanf(f, "%63s %lf %15s", key, &kb, unit) == 3)
      if (std::string(key) == "MemAvailable:") {
        std::fclose(f);
        return kb * 1024.0;
      }
    std::fclose(f);
  }
  const double physical = physical_memory_bytes();
  return physical > 0.0 ? std::max(0.0, physical - resident_memory_bytes()) : 0.0;
}

double (*g_address_space_reserve)() = nullptr;

}  // namespace

void set_address_space_reserve(double (*reserve)()) {
  g_address_space_reserve = reserve;
}

double mapped_address_space_bytes() {
  double mapped = 0.0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    long pages = 0;
    if (std::fscanf(f, "%ld", &pages) == 1 && pages > 0)
      mapped = static_cast<double>(pages) * static_cast<double>(sysconf(_SC_PAGE_SIZE));
    std::fclose(f);
  }
  return mapped;
}

double address_space_limit_bytes() {
  struct rlimit rl {};
  if (getrlimit(RLIMIT_AS, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return HUGE_VAL;
  return static_cast<double>(rl.rlim_cur);
}

double address_space_left_bytes(bool less_reserve) {
  const double limit = address_space_limit_bytes();
  if (std::isinf(limit)) return HUGE_VAL;
  const double reserve = less_reserve && g_address_space_reserve ? g_address_space_reserve() : 0.0;
  return std::max(0.0, limit - mapped_address_space_bytes() - reserve);
}

namespace {

// The value of `key` in the "key value" lines of a memory.stat text; -1 when it is not there.
long long stat_value(std::string_view stat, std::string_view key) {
  for (std::size_t at = 0; at < stat.size();) {
    const std::size_t end = std::min(stat.find('\n', at), stat.size());
    const std::string_view line = stat.substr(at, end - at);
    if (line.size() > key.size() && line.compare(0, key.size(), key) == 0 && line[key.size()] == ' ')
      return whole_number(line.substr(key.size() + 1));
    at = end + 1;
  }
  return -1;
}

// A v1 group without a limit shows the largest count of pages times the page size (9223372036854771712
// with pages of 4 KiB, less with larger pages); no memory comes near 2^62 bytes, so anything beyond is
// that "no limit".
constexpr double kNoMemoryLimit = 4611686018427387904.0;

}  // namespace

GroupMemory control_group_memory(const std::vector<GroupFolder>& folders, const FileText& read) {
  GroupMemory least;
  for (const GroupFolder& f : folders) {
    // v2 writes "max" for no limit; v1's memory.stat gives the totals of the group and the groups below
    // it under "total_", as its usage counts them.
    const long long limit = whole_number(read(f.path + (f.v2 ? "/memory.max" : "/memory.limit_in_bytes")));
    if (limit < 0 || static_cast<double>(limit) >= kNoMemoryLimit) continue;
    const long long usage =
        whole_number(read(f.path + (f.v2 ? "/memory.current" : "/memory.usage_in_bytes")));
    const std::string stat = read(f.path + "/memory.stat");
    const long long inactive = stat_value(stat, f.v2 ? "inactive_file" : "total_inactive_file");
    const long long active = stat_value(stat, f.v2 ? "active_file" : "total_active_file");
    // The file cache is free for the asking: a group that has just read a large file holds it until it
    // needs the memory. Without the counts the working set cannot be told, and the limit alone bounds.
    double working = 0.0;
    if (usage >= 0 && inactive >= 0 && active >= 0)
      working = std::max(
          0.0, static_cast<double>(usage) - static_cast<double>(inactive) - static_cast<double>(active));
    const double room = std::max(0.0, static_cast<double>(limit) - working);
    if (room < least.room) least = {room, static_cast<double>(limit)};
  }
  return least;
}

namespace {

GroupMemory own_group_memory() {
  // Which folders hold the limits does not change during a run; the limits and what the groups hold
  // do, so they are read at each check. memory.stat outgrows the 4 KiB of the small files.
  static const std::vector<GroupFolder> folders = own_control_group_folders("memory");
  return control_group_memory(folders,
                              [](const std::string& path) { return read_system_file(path, 1 << 16); });
}

}  // namespace

double available_memory_bytes() {
  return refusing_bound().left;
}

std::string bytes_text(double bytes) {
  static const char* const units[] = {"bytes", "kB", "MB", "GB", "TB", "PB", "EB"};
  if (!std::isfinite(bytes)) return "more bytes than can be counted";
  int u = 0;
  while (bytes >= 999.5 && u < 6) {
    bytes /= 1000.0;
    ++u;
  }
  char buf[64];
  if (bytes >= 999.5)
    std::snprintf(buf, sizeof buf, "%.3g bytes", bytes * 1e18);
  else
    std::snprintf(buf, sizeof buf, "%.3g %s", bytes, units[u]);
  return buf;
}

namespace {
// "about 1.2 GB", or the text of an amount beyond any count.
std::string about(double bytes) {
  return (std::isfinite(bytes) ? "about " : "") + bytes_text(bytes);
}
}  // namespace

void require_memory(double bytes, const std::string& what) {
  const double limit = memory_limit_bytes();
  if (std::isinf(limit)) return;  // the system does not tell: nothing can be refused
  // A NaN or infinite estimate comes from sizes beyond any range: it cannot fit either.
  if (bytes <= limit) return;
  refuse_memory(bytes, limit, what);
}

double memory_limit_bytes() {
  return physical_memory_bytes() > 0.0 ? available_memory_bytes() : HUGE_VAL;
}

MemoryBound refusing_bound() {
  const GroupMemory group = own_group_memory();
  const double machine = machine_available_bytes();
  const double space = address_space_left_bytes();
  if (group.room < std::min(machine, space))
    return {MemoryBound::Kind::kControlGroup, group.limit, group.room};
  if (space < machine) return {MemoryBound::Kind::kAddressSpace, address_space_limit_bytes(), space};
  return {MemoryBound::Kind::kMachine, physical_memory_bytes(), machine};
}

void refuse_memory(double bytes, double limit, const std::string& what, bool more_than) {
  // The limit may have been read long before (a count that stops once it passes it): which bound gave it
  // is read again now.
  fail(memory_refusal(bytes, limit, what, more_than, refusing_bound()));
}

std::string memory_refusal(double bytes, double limit, const std::string& what, bool more_than,
                           const MemoryBound& bound) {
  std::string text = what + " needs " + (more_than ? "more than " + bytes_text(bytes) : about(bytes)) +
                     " of memory, more than ";
  const std::string available = bytes_text(limit) + " available of ";
  switch (bound.kind) {
    case MemoryBound::Kind::kMachine:
      text += "this machine can give (" + available + "its ";
      break;
    case MemoryBound::Kind::kAddressSpace:
      text += "the address-space limit (ulimit -v) leaves (" + available + "its ";
      break;
    case MemoryBound::Kind::kControlGroup:
      text += "its control group's memory limit can give (" + available + "the group's limit of ";
      break;
  }
  text += bytes_text(bound.whole);
  // What the run has taken of that whole: memory it holds, or under the address-space limit the address
  // space it has mapped (libraries, stacks, buffers not yet touched), which the limit counts.
  if (bound.kind == MemoryBound::Kind::kAddressSpace) {
    const double mapped = mapped_address_space_bytes();
    if (mapped >= 0.01 * bound.whole) text += "; the run has mapped " + bytes_text(mapped) + " already";
  } else {
    const double held = resident_memory_bytes();
    if (held >= 0.01 * bound.whole) text += "; the run holds " + bytes_text(held) + " already";
  }
  return text + ")";
}

void require_disk_space(const std::string& path, double bytes, double files, const std::string& what) {
  const std::size_t slash = path.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  struct statvfs fs {};
  if (statvfs(dir.c_str(), &fs) != 0) return;
  const double free_bytes = static_cast<double>(fs.f_bavail) * static_cast<double>(fs.f_frsize);
  if (!(bytes <= free_bytes))
    fail(what + " would write " + about(bytes) + ", more than the " + bytes_text(free_bytes) +
         " free on the disk that receives it");
  // File systems without a fixed inode table report no inodes at all.
  if (fs.f_files > 0 && !(files <= static_cast<double>(fs.f_favail))) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.3g", files);
    fail(what + " would create " + buf + " files, more than the " + std::to_string(fs.f_favail) +
         " the disk that receives them can still hold");
  }
}

}  // namespace navek
