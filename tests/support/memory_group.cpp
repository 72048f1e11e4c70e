// Test support: a memory-limited control group for the runs of a test; see memory_group.h.
#include "tests/support/memory_group.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "base/control_group.h"
#include "base/resources.h"

namespace navek::test {

MemoryGroup::MemoryGroup(double limit_bytes) {
  if (geteuid() != 0) {
    why_not_ = "not root: a control group can be made by root only";
    return;
  }
  // The own group's folder: of the v1 memory hierarchy where there is one, else of the unified one.
  const std::vector<GroupFolder> folders = own_control_group_folders("memory");
  if (folders.empty()) {
    why_not_ = "no control-group file system holds this process's memory group";
    return;
  }
  const GroupFolder& own = folders.front();
  static int made = 0;
  const std::string path =
      own.path + "/navek-test-" + std::to_string(getpid()) + "-" + std::to_string(++made);
  if (mkdir(path.c_str(), 0755) != 0) {
    why_not_ = "cannot make a control group in " + own.path + ": " + std::strerror(errno);
    return;
  }
  path_ = path;
  const std::string limit = std::to_string(std::llround(limit_bytes));
  // Without room to swap, the limit is the memory the runs can have. v1's limit of memory and swap
  // together may never be below the plain one, so it follows it; a kernel that does not count swap has
  // neither file.
  if (own.v2) {
    if (access((path_ + "/memory.max").c_str(), F_OK) != 0) {
      why_not_ = "the memory controller is not enabled for the groups below " + own.path;
      return;
    }
    if (!set("memory.max", limit)) return;
    if (access((path_ + "/memory.swap.max").c_str(), F_OK) == 0 && !set("memory.swap.max", "0")) return;
  } else {
    if (!set("memory.limit_in_bytes", limit)) return;
    if (access((path_ + "/memory.memsw.limit_in_bytes").c_str(), F_OK) == 0 &&
        !set("memory.memsw.limit_in_bytes", limit))
      return;
  }
}

MemoryGroup::~MemoryGroup() {
  if (path_.empty()) return;
  // The kernel lets a group go once its last process has left; a process that has just ended may take
  // a moment to be counted out.
  for (int attempt = 0; attempt < 100 && rmdir(path_.c_str()) != 0 && errno == EBUSY; ++attempt)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

std::string MemoryGroup::entry_command() const {
  return "echo $$ > '" + path_ + "/cgroup.procs'";
}

bool MemoryGroup::set(const std::string& file, const std::string& value) {
  const std::string name = path_ + "/" + file;
  const int fd = open(name.c_str(), O_WRONLY | O_CLOEXEC);
  const bool written = fd >= 0 && write(fd, value.data(), value.size()) == static_cast<ssize_t>(value.size());
  if (!written) why_not_ = "cannot write " + name + ": " + std::strerror(errno);
  if (fd >= 0) close(fd);
  return written;
}

RefusalWords refusal_words() {
  const MemoryBound bound = refusing_bound();
  switch (bound.kind) {
    case MemoryBound::Kind::kControlGroup:
      return {"its control group's memory limit can give (",
              "available of the group's limit of " + bytes_text(bound.whole)};
    case MemoryBound::Kind::kAddressSpace:
      return {"the address-space limit (ulimit -v) leaves (", "available of its " + bytes_text(bound.whole)};
    case MemoryBound::Kind::kMachine:
      break;
  }
  return {"this machine can give (", "available of its " + bytes_text(physical_memory_bytes())};
}

}  // namespace navek::test
