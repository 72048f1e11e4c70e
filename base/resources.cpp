// Memory and disk checks; see resources.h.
#include "base/resources.h"

#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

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

}  // namespace

double address_space_left_bytes() {
  struct rlimit rl {};
  if (getrlimit(RLIMIT_AS, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return HUGE_VAL;
  double mapped = 0.0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    long pages = 0;
    if (std::fscanf(f, "%ld", &pages) == 1 && pages > 0)
      mapped = static_cast<double>(pages) * static_cast<double>(sysconf(_SC_PAGE_SIZE));
    std::fclose(f);
  }
  return std::max(0.0, static_cast<double>(rl.rlim_cur) - mapped);
}

double available_memory_bytes() {
  return std::min(machine_available_bytes(), address_space_left_bytes());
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

void refuse_memory(double bytes, double limit, const std::string& what, bool more_than) {
  const double physical = physical_memory_bytes();
  std::string text = what + " needs " + (more_than ? "more than " + bytes_text(bytes) : about(bytes)) +
                     " of memory, more than this machine can give (" + bytes_text(limit) +
                     " available of its " + bytes_text(physical);
  const double held = resident_memory_bytes();
  if (held >= 0.01 * physical) text += "; the run holds " + bytes_text(held) + " already";
  fail(text + ")");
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
