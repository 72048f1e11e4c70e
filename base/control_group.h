// The control groups (cgroups) this process runs in: a container (`docker run --cpus --memory`), a pod's
// limits or a batch scheduler's job hold the process to the limits of its group and of every group
// above it, while the machine-wide files of /proc still show the whole host. Here are the folders of the
// control-group file system that hold those limits, for one controller ("cpu", "memory"); what the files
// in them mean is read by the checks that use them (the CPU quota in base/machine_load.h, the memory
// limit in base/resources.h).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace navek {

// A folder of the control-group file system that holds a group's settings.
struct GroupFolder {
  std::string path;
  bool v2;  // the unified hierarchy's files (cpu.max, memory.max, ...), else the v1 controller's
};

// The folders of the process's group and of every group above it, the process's own first, found from
// the text of /proc/self/cgroup and /proc/self/mountinfo: in the unified hierarchy (cgroup v2) and in
// the v1 hierarchy that carries `controller`. Inside a container the mount may show the hierarchy from
// the container's own group down; the groups above it are then out of sight and not listed.
std::vector<GroupFolder> control_group_folders(std::string_view controller, std::string_view proc_cgroup,
                                               std::string_view mountinfo);

// The same for this process, from its own /proc files.
std::vector<GroupFolder> own_control_group_folders(std::string_view controller);

// What a reader of the groups' files is given: the text of a file, "" when it cannot be read. The
// checks take it as an argument, so that tests can give the texts of other machines.
using FileText = std::function<std::string(const std::string&)>;

// The text of a small file of /proc or of the control-group file system, up to about `limit` bytes
// (4 KiB holds the small ones); "" when it cannot be read.
std::string read_system_file(const std::string& path, std::size_t limit = 4096);

// A whole non-negative decimal number with blanks around it, as the groups' files write their values;
// -1 for anything else ("max", "-1", "", a number beyond 2^63).
long long whole_number(std::string_view text);

}  // namespace navek
