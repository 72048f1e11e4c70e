// The folders of the control groups a process runs in, found from fixtures of /proc/self/cgroup and
// /proc/self/mountinfo for the memory controller: its own v1 hierarchy beside the others, the unified
// hierarchy, containers that see their own group as the root. (The CPU quota's cases, with the files
// read in the folders, are in test_machine_load.cpp.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/control_group.h"

namespace navek {
namespace {

// A hybrid machine: every v1 controller its own hierarchy, the unified one beside them without any.
const std::string kHybridMounts =
    "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
    "32 23 0:29 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
    "33 32 0:30 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n"
    "34 32 0:31 / /sys/fs/cgroup/cpuacct rw,relatime - cgroup cgroup rw,cpuacct\n"
    "35 32 0:32 / /sys/fs/cgroup/cpuset rw,relatime - cgroup cgroup rw,cpuset\n"
    "36 32 0:33 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n"
    "41 32 0:38 / /sys/fs/cgroup/systemd rw,relatime - cgroup cgroup rw,name=systemd\n"
    "42 32 0:39 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n";
// The memory controller sits at /process_api/abc and the other v1 controllers at the root. The
// entry with an empty controller list is the unified hierarchy, whose group here is also the root.
const std::string kHybridGroups =
    "9:name=systemd:/\n4:memory:/process_api/abc\n3:cpuset:/\n2:cpuacct:/\n1:cpu:/\n0::/\n";
// Only a cgroup2 line names a control-group mount. The ext4 root line sits beside it to show that
// other file systems are passed over.
const std::string kV2Mount =
    "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
    "30 23 0:26 / /sys/fs/cgroup rw,nosuid,nodev,noexec,relatime shared:4 - cgroup2 cgroup2 "
    "rw,nsdelegate,memory_recursiveprot\n";

TEST(ControlGroup, FindsTheFoldersOfTheMemoryController) {
  struct Case {
    const char* name;
    const char* controller;
    std::string cgroup, mountinfo;
    // The folders are expected in order: from the process's own group up to the mount point of the
    // v1 hierarchy, then the unified hierarchy's folders, each with its v2 flag.
    std::vector<GroupFolder> folders;
  };
  // The cpu case expects only /sys/fs/cgroup/cpu, not cpuacct, so a controller matches by whole
  // name. The batch job has no entry with an empty controller list, so no unified folder follows
  // even though it is mounted. In the v1 container, the mount's root /docker/abc equals the
  // group's path, so the group is the mount point itself with nothing above it.
  const Case cases[] = {
      {"v1, the memory controller its own hierarchy: the group and every group above it",
       "memory",
       kHybridGroups,
       kHybridMounts,
       {{"/sys/fs/cgroup/memory/process_api/abc", false},
        {"/sys/fs/cgroup/memory/process_api", false},
        {"/sys/fs/cgroup/memory", false},
        {"/sys/fs/cgroup/unified", true}}},
      {"the same machine for the cpu controller: its own hierarchy, not the memory's",
       "cpu",
       kHybridGroups,
       kHybridMounts,
       {{"/sys/fs/cgroup/cpu", false}, {"/sys/fs/cgroup/unified", true}}},
      {"a batch job's nested v1 groups",
       "memory",
       "11:memory:/slurm/uid_1000/job_42/step_0\n",
       kHybridMounts,
       {{"/sys/fs/cgroup/memory/slurm/uid_1000/job_42/step_0", false},
        {"/sys/fs/cgroup/memory/slurm/uid_1000/job_42", false},
        {"/sys/fs/cgroup/memory/slurm/uid_1000", false},
        {"/sys/fs/cgroup/memory/slurm", false},
        {"/sys/fs/cgroup/memory", false}}},
      {"v2: the unified hierarchy holds every controller",
       "memory",
       "0::/user.slice/job\n",
       kV2Mount,
       {{"/sys/fs/cgroup/user.slice/job", true},
        {"/sys/fs/cgroup/user.slice", true},
        {"/sys/fs/cgroup", true}}},
      {"v2 in a container with its own namespace: its group is the root",
       "memory",
       "0::/\n",
       kV2Mount,
       {{"/sys/fs/cgroup", true}}},
      {"v1 in a container: the mount's root is the container's group",
       "memory",
       "4:memory:/docker/abc\n3:cpu,cpuacct:/docker/abc\n",
       "700 600 0:33 /docker/abc /sys/fs/cgroup/memory ro,nosuid master:15 - cgroup cgroup rw,memory\n"
       "701 600 0:34 /docker/abc /sys/fs/cgroup/cpu,cpuacct ro,nosuid master:16 - cgroup cgroup "
       "rw,cpu,cpuacct\n",
       {{"/sys/fs/cgroup/memory", false}}},
      {"v1 memory controller not mounted: the unified hierarchy only",
       "memory",
       "4:memory:/job\n0::/job\n",
       "42 32 0:39 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n",
       {{"/sys/fs/cgroup/unified/job", true}, {"/sys/fs/cgroup/unified", true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<GroupFolder> found = control_group_folders(c.controller, c.cgroup, c.mountinfo);
    // An assertion, so that a case of the wrong length stops here before the loop indexes past
    // either vector.
    ASSERT_EQ(found.size(), c.folders.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
      EXPECT_EQ(found[i].path, c.folders[i].path);
      // The path is printed so that a wrong v2 flag shows which folder it belongs to.
      EXPECT_EQ(found[i].v2, c.folders[i].v2) << found[i].path;
    }
  }
  // This process's own: whatever the machine, the folders lie in a control-group file system.
  for (const GroupFolder& f : own_control_group_folders("memory")) EXPECT_EQ(f.path.front(), '/');
}

// whole_number gives -1 for any text that is not one non-negative integer fitting in long long.
// Blanks and a newline around the digits are allowed.
TEST(ControlGroup, ReadsWholeNumbers) {
  struct Case {
    const char* text;
    long long value;
  };
  // 9223372036854775807 is the largest long long and is accepted, while one more overflows and
  // gives -1. Text that is "max", negative, empty or holds two numbers also gives -1.
  const Case cases[] = {{"100000\n", 100000},
                        {" 0 ", 0},
                        {"9223372036854771712\n", 9223372036854771712LL},
                        {"9223372036854775807", 9223372036854775807LL},
                        {"9223372036854775808", -1},
                        {"max\n", -1},
                        {"-1\n", -1},
                        {"12 34", -1},
                        {"", -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(whole_number(c.text), c.value);
  }
}

}  // namespace
}  // namespace navek
