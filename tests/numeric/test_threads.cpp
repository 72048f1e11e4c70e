// Thread counts of the run: the rule that sizes a team to the processors other processes leave free,
// and the counts a user fixed, which are never changed.
#include <gtest/gtest.h>
#include <omp.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "base/machine_load.h"
#include "numeric/threads.h"

namespace navek::numeric {
namespace {

TEST(ThreadCounts, TheFreeProcessorsWithinOneAndTheCeiling) {
  struct Case {
    int ceiling, processors, others, threads, quota = 0;
  };
  const Case cases[] = {
      {8, 8, 0, 8},   // idle: every processor
      {8, 8, 4, 4},   // one busy process per two processors
      {8, 8, 8, 1},   // every processor busy: one thread, never none
      {8, 8, 20, 1},  // more busy processes than processors
      {4, 8, 0, 4},   // never more than the ceiling
      {4, 8, 5, 3},   //
      {16, 8, 0, 8},  // a ceiling above the processors: the processors
      {8, 8, -1, 8},  // no count of others: as idle
      {0, 8, 0, 1},   // a ceiling below one counts as one
      // A control group's CPU quota bounds the free processors.
      {8, 8, 0, 1, 1},   // a quota of one processor on an idle machine
      {8, 8, 0, 2, 2},   //
      {8, 8, 4, 2, 2},   // four processors free, two granted
      {8, 8, 7, 1, 2},   // one processor free
      {8, 8, 0, 8, 16},  // a quota above the processors
      {4, 8, 0, 4, 6},   // and above the ceiling
      {8, 8, -1, 3, 3},  // no count of others: the quota
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.ceiling) + " " + std::to_string(c.processors) + " " +
                 std::to_string(c.others) + " " + std::to_string(c.quota));
    EXPECT_EQ(threads_for_load(c.ceiling, c.processors, c.others, c.quota), c.threads);
  }
}

// A variable of the environment set for the scope of the object (restored after).
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (const char* v = std::getenv(name)) {
      had_ = true;
      old_ = v;
    }
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedVariable() {
    if (had_)
      setenv(name_, old_.c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  bool had_ = false;
  std::string old_;
};

TEST(ThreadCounts, ACountTheUserFixedStays) {
  const int saved = omp_get_max_threads();
  {
    ScopedVariable fixed("OMP_NUM_THREADS", "3");
    omp_set_num_threads(3);
    fit_threads_to_load();
    EXPECT_EQ(omp_get_max_threads(), 3);
  }
  {
    // Not fixed: the count follows the free processors, at least one and at most the ceiling.
    ScopedVariable free("OMP_NUM_THREADS", nullptr);
    omp_set_num_threads(1);
    const int before = other_runnable_tasks();
    fit_threads_to_load();
    const int after = other_runnable_tasks();
    const int n = omp_get_max_threads();
    EXPECT_GE(n, 1);
    EXPECT_LE(n, thread_ceiling());
    // On a machine idle before and after, the team grew from the one thread it had (unless a CPU
    // quota holds the process to one or two processors).
    const int quota = processors_of_cpu_quota();
    if (before == 0 && after == 0 && std::min(thread_ceiling(), processors_of_process()) > 2 &&
        (quota == 0 || quota > 2)) {
      EXPECT_GT(n, 1);
    }
  }
  omp_set_num_threads(saved);
}

// The BLAS threads a user's variables ask for, read as the library reads them: OPENBLAS_NUM_THREADS
// before GOTO_NUM_THREADS before OMP_NUM_THREADS, each by atoi (a list gives its first value; 0, a
// negative count or letters give none), no more than the processors nor the library's own maximum.
TEST(ThreadCounts, TheBlasCountAsTheLibraryTakesIt) {
  struct Case {
    const char *openblas, *goto_blas, *omp;
    int processors, max_threads, count;
  };
  const Case cases[] = {
      {nullptr, nullptr, nullptr, 8, 64, 8},    // none set: every processor
      {"4", nullptr, nullptr, 8, 64, 4},        //
      {nullptr, "3", "6", 8, 64, 3},            // GOTO_NUM_THREADS before OMP_NUM_THREADS
      {"2", "3", "6", 8, 64, 2},                // OPENBLAS_NUM_THREADS first
      {nullptr, nullptr, "4,2", 8, 64, 4},      // a list: its first value
      {"0", nullptr, "5", 8, 64, 5},            // 0 asks for nothing: the next variable counts
      {"-3", "x", "", 8, 64, 8},                // neither do negative counts, letters and empty values
      {"16", nullptr, nullptr, 8, 64, 8},       // no more than the processors
      {nullptr, nullptr, nullptr, 96, 64, 64},  // nor the library's maximum
      {nullptr, nullptr, nullptr, 96, 0, 96},   // a maximum not known
      {nullptr, nullptr, nullptr, 0, 64, 1},    // at least one
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.openblas ? c.openblas : "-") + " " + (c.goto_blas ? c.goto_blas : "-") + " " +
                 (c.omp ? c.omp : "-") + " " + std::to_string(c.processors));
    EXPECT_EQ(blas_count_of(c.openblas, c.goto_blas, c.omp, c.processors, c.max_threads), c.count);
  }
}

// The BLAS library must find its thread count held at one when its initialiser runs, before main, in any
// environment: the executable's getenv answers its variable with "1" until main, and every other name, and
// every name from main on, as the C library's getenv does. The environment is only read, never changed.
TEST(BlasPoolHeld, TheLibraryVariableReadsOneUntilMainAndEveryOtherAsGiven) {
  struct Case {
    const char* name;
    std::vector<std::string> env;
  };
  const Case cases[] = {
      {"an empty environment", {}},
      {"a library's variable alone", {"OMP_NUM_THREADS=8"}},
      {"the library's own variable", {"PATH=/bin", "OPENBLAS_NUM_THREADS=4", "_=/usr/bin/navek"}},
      {"libraries' variables only", {"OMP_NUM_THREADS=2", "OPENBLAS_VERBOSE=2", "MALLOC_ARENA_MAX=2"}},
      {"an empty value and a repeated name",
       {"GOTO_NUM_THREADS=", "A=1", "A=2", "AB=3", "OPENBLAS_NUM_THREADS"}},
  };
  // Names asked for, given or not; "" and "A=1" are never found.
  const char* const names[] = {"OPENBLAS_NUM_THREADS",
                               "OMP_NUM_THREADS",
                               "GOTO_NUM_THREADS",
                               "PATH",
                               "A",
                               "AB",
                               "B",
                               "OPENBLAS_VERBOSE",
                               "OPENBLAS",
                               "",
                               "A=1"};
  // The value in the first entry "<name>=...", as the C library finds it: a pointer into that entry.
  auto first_value = [](std::vector<std::string>& env, const std::string& name) -> const char* {
    if (name.empty()) return nullptr;
    for (std::string& e : env)
      if (e.compare(0, name.size(), name) == 0 && e.size() > name.size() && e[name.size()] == '=')
        return e.data() + name.size() + 1;
    return nullptr;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> text = c.env;
    std::vector<char*> envp;
    for (std::string& e : text) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::vector<char*> pointers = envp;
    for (const char* name : names) {
      SCOPED_TRACE(name);
      const char* expected = first_value(text, name);
      EXPECT_EQ(environment_value(envp.data(), name, false), expected);
      if (std::string(name) == "OPENBLAS_NUM_THREADS")
        EXPECT_STREQ(environment_value(envp.data(), name, true), "1");
      else
        EXPECT_EQ(environment_value(envp.data(), name, true), expected);
    }
    EXPECT_EQ(envp, pointers);
    EXPECT_EQ(text, c.env);
  }
  // The C library's environment, read the same way once released.
  setenv("NAVEK_TEST_VARIABLE", "7", 1);
  EXPECT_STREQ(environment_value(environ, "NAVEK_TEST_VARIABLE"), "7");
  EXPECT_EQ(environment_value(environ, "NAVEK_TEST_VARIABLE"), std::getenv("NAVEK_TEST_VARIABLE"));
  unsetenv("NAVEK_TEST_VARIABLE");
  EXPECT_EQ(environment_value(environ, "NAVEK_TEST_VARIABLE"), nullptr);
  EXPECT_EQ(environment_value(nullptr, "PATH"), nullptr);
}

}  // namespace
}  // namespace navek::numeric
