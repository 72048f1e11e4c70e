// The load of other processes as the thread counts see it: the parsers of /proc, and spinning child
// processes counted while this process's own threads are not.
#include <gtest/gtest.h>
#include <omp.h>

#include <atomic>
#include <chrono>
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
