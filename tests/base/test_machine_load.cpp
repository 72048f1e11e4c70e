// The load of other processes as the thread counts see it: the parsers of /proc, and spinning child
// processes counted while this process's own threads are not.
#include <gtest/gtest.h>
#include <omp.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/machine_load.h"
#include "tests/support/busy_processes.h"

namespace navek {
namespace {

TEST(MachineLoad, ParsesTheProcFiles) {
  struct Case {
    const char* text;
    int runnable;
  };
  const Case loadavg[] = {{"0.50 0.40 0.30 3/412 9876\n", 3},
                          {"12.01 11.64 9.47 17/1600 8119", 17},
                          {"0.00 0.00 0.00 0/0 1", 0},
                          {"0.50 0.40 0.30 /412 9876", -1},
                          {"0.50 0.40", -1},
                          {"", -1},
                          {"a b c x/2 1", -1}};
  for (const Case& c : loadavg) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(runnable_of_loadavg(c.text), c.runnable);
  }
  EXPECT_TRUE(stat_shows_running("1234 (navek) R 1 1234 1234 0 -1"));
  EXPECT_FALSE(stat_shows_running("1234 (navek) S 1 1234 1234 0 -1"));
  // A thread name may hold blanks and parentheses: the state follows the last one.
  EXPECT_TRUE(stat_shows_running("77 (a) S (b)) R 1 2"));
  EXPECT_FALSE(stat_shows_running("77 (R) S 1 2"));
  EXPECT_FALSE(stat_shows_running(""));
  EXPECT_GE(processors_of_process(), 1);
}

// The CPU quota of the control group, read from fixtures of the files' text: the folders from
// /proc/self/cgroup and /proc/self/mountinfo (v1 and v2, nested groups, a container that sees its own
// group as the root), and the smallest quota of the folders in whole processors, rounded up.
TEST(MachineLoad, ReadsTheCpuQuotaOfTheControlGroup) {
  const std::string v2_mount =
      "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
      "30 23 0:26 / /sys/fs/cgroup rw,nosuid,nodev,noexec,relatime shared:4 - cgroup2 cgroup2 "
      "rw,nsdelegate,memory_recursiveprot\n";
  const std::string v1_mounts =
      "31 22 0:28 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
      "33 31 0:30 / /sys/fs/cgroup/cpuacct rw,relatime - cgroup cgroup rw,cpuacct\n"
      "32 31 0:29 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n"
      "35 31 0:32 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n"
      "41 31 0:38 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n";
  // A container without its own cgroup namespace: the mount shows the hierarchy from its group down.
  const std::string docker_v1 =
      "612 600 0:33 /docker/abc /sys/fs/cgroup/cpu,cpuacct ro,nosuid master:12 - cgroup cgroup "
      "rw,cpu,cpuacct\n";
  using Files = std::map<std::string, std::string>;
  struct Case {
    const char* name;
    std::string cgroup, mountinfo;
    std::vector<std::string> folders;
    Files files;
    int processors;
  };
  const Case cases[] = {
      {"v2, nested groups: the smallest quota, rounded up",
       "0::/user.slice/job/step\n",
       v2_mount,
       {"/sys/fs/cgroup/user.slice/job/step", "/sys/fs/cgroup/user.slice/job", "/sys/fs/cgroup/user.slice",
        "/sys/fs/cgroup"},
       {{"/sys/fs/cgroup/user.slice/job/step/cpu.max", "max 100000\n"},
        {"/sys/fs/cgroup/user.slice/job/cpu.max", "150000 100000\n"},
        {"/sys/fs/cgroup/user.slice/cpu.max", "400000 100000\n"}},
       2},
      {"v2, no limit anywhere",
       "0::/user.slice/job\n",
       v2_mount,
       {"/sys/fs/cgroup/user.slice/job", "/sys/fs/cgroup/user.slice", "/sys/fs/cgroup"},
       {{"/sys/fs/cgroup/user.slice/job/cpu.max", "max 100000\n"},
        {"/sys/fs/cgroup/user.slice/cpu.max", "max 100000\n"}},
       0},
      {"v2, a limit above the processors is the limit",
       "0::/big\n",
       v2_mount,
       {"/sys/fs/cgroup/big", "/sys/fs/cgroup"},
       {{"/sys/fs/cgroup/big/cpu.max", "1600000 100000\n"}},
       16},
      {"v2 inside a container with its own namespace: its group is the root",
       "0::/\n",
       v2_mount,
       {"/sys/fs/cgroup"},
       {{"/sys/fs/cgroup/cpu.max", "50000 100000\n"}},
       1},
      {"v1, the cpu hierarchy of a hybrid machine, nested groups",
       "12:cpuacct:/a\n11:cpu:/a/b\n4:memory:/a\n0::/a\n",
       v1_mounts,
       {"/sys/fs/cgroup/cpu/a/b", "/sys/fs/cgroup/cpu/a", "/sys/fs/cgroup/cpu", "/sys/fs/cgroup/unified/a",
        "/sys/fs/cgroup/unified"},
       {{"/sys/fs/cgroup/cpu/a/b/cpu.cfs_quota_us", "-1\n"},
        {"/sys/fs/cgroup/cpu/a/b/cpu.cfs_period_us", "100000\n"},
        {"/sys/fs/cgroup/cpu/a/cpu.cfs_quota_us", "250000\n"},
        {"/sys/fs/cgroup/cpu/a/cpu.cfs_period_us", "100000\n"},
        {"/sys/fs/cgroup/cpu/cpu.cfs_quota_us", "-1\n"},
        {"/sys/fs/cgroup/cpu/cpu.cfs_period_us", "100000\n"}},
       3},
      {"v1, no limit",
       "11:cpu:/\n0::/\n",
       v1_mounts,
       {"/sys/fs/cgroup/cpu", "/sys/fs/cgroup/unified"},
       {{"/sys/fs/cgroup/cpu/cpu.cfs_quota_us", "-1\n"},
        {"/sys/fs/cgroup/cpu/cpu.cfs_period_us", "100000\n"}},
       0},
      {"v1 in a container: the mount's root is the group",
       "5:cpu,cpuacct:/docker/abc\n",
       docker_v1,
       {"/sys/fs/cgroup/cpu,cpuacct"},
       {{"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "200000\n"},
        {"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n"}},
       2},
      {"a group outside what the mount shows, and a mount point with a blank",
       "5:cpu,cpuacct:/other\n0::/x\n",
       docker_v1 + "50 22 0:26 / /mnt/my\\040groups rw - cgroup2 none rw\n",
       {"/mnt/my groups/x", "/mnt/my groups"},
       {{"/mnt/my groups/x/cpu.max", "100000 100000"}},
       1},
      {"nothing readable", "", "", {}, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<GroupFolder> folders = control_group_folders("cpu", c.cgroup, c.mountinfo);
    std::vector<std::string> paths;
    for (const GroupFolder& f : folders) paths.push_back(f.path);
    EXPECT_EQ(paths, c.folders);
    const Files& files = c.files;
    EXPECT_EQ(cpu_quota_of(folders,
                           [&](const std::string& p) {
                             const auto it = files.find(p);
                             return it == files.end() ? std::string() : it->second;
                           }),
              c.processors);
  }
  EXPECT_GE(processors_of_cpu_quota(), 0);
}

// Processes that compute are counted whatever else the machine runs; this process's own threads,
// spinning as a team waiting at a barrier does, are not.
TEST(MachineLoad, CountsOtherProcessesNotOwnThreads) {
  if (other_runnable_tasks() < 0) GTEST_SKIP() << "the system does not tell its runnable tasks";
  {
    test::BusyProcesses busy(3);
    ASSERT_EQ(busy.count(), 3);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_GE(other_runnable_tasks(), 3);
  }

  // Own threads spinning: the count of others does not grow by them (the machine's other load, which
  // this test does not control, is measured before and after, and the smaller is the bound).
  const int before = other_runnable_tasks();
  std::atomic<bool> stop{false};
  std::vector<std::thread> own;
  for (int i = 0; i < 4; ++i)
    own.emplace_back([&] {
      while (!stop.load()) {
      }
    });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const int during = other_runnable_tasks();
  stop = true;
  for (std::thread& t : own) t.join();
  const int after = other_runnable_tasks();
  EXPECT_LT(during, std::max(before, after) + 4);
}

}  // namespace
}  // namespace navek
