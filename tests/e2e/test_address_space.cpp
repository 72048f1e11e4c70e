// Runs under an address-space limit (ulimit -v, as a grid engine's per-job limit or a shared login machine
// sets it), with the thread variables as a user leaves them. The BLAS library once started a pool of
// threads before main, each thread mapping a work buffer of 128 MiB, and tried again for ever when one
// did not fit: every run below the pool's size hung before its first line, and a dense solve whose
// matrix fitted but whose buffers did not hung in its first BLAS call. Each run here must end, within a
// generous guard, with its results or with the memory error of the command that cannot fit.
#include <gtest/gtest.h>
#include <omp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "base/machine_load.h"
#include "tests/support/run_navek.h"

namespace navek::test {
namespace {

// Every run ends well within this (a run that hangs is killed then, and the test fails).
constexpr int kGuardSeconds = 120;

// Runs navek in `dir` on `script` with its address space limited to `limit_mb` megabytes (of 2^20
// bytes) and the environment given by `env` ("" for the user's default: no thread variable; "-i ..."
// for only the variables that follow). Status 124 or 137 means the guard ended a run that did not end.
RunResult run_limited(const TempDir& dir, const std::string& script, int limit_mb, const std::string& env) {
  write_file(dir / "input.dat", script);
  const std::string cmd = "cd '" + dir.path().string() + "' && ulimit -v " + std::to_string(limit_mb * 1024) +
                          " && env -u OMP_NUM_THREADS -u OPENBLAS_NUM_THREADS -u GOTO_NUM_THREADS " + env +
                          " timeout -s KILL " + std::to_string(kGuardSeconds) + " '" + NAVEK_EXE +
                          "' > navek.stdout 2> navek.stderr";
  const int raw = std::system(cmd.c_str());
  RunResult r;
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.out = read_file(dir / "navek.stdout");
  r.err = read_file(dir / "navek.stderr");
  return r;
}

// Permalloy in 5 nm cells (lengths in nm), 1000 Oe along x.
const std::string kPermalloy = "LOAD_MAT\n1\n1.3e8 800\nSET_CELL\n5 5 5\nSET_GYRO\n0.017588\n";
// A film of 20 x 20 cells with its tensor and field (line 22 follows).
const std::string kFilm = kPermalloy +
                          "MASQUE_CREATE\n100 100 5\nADD_SHAPE\n3\n100 100 5 0 0 0 1\nTENSOR_CREATE\n0\n"
                          "INIT_M\n4\nADD_EXT_FIELD\n1\n1000 0 0\nCALC_FIELD\n";

// A small run that calls no BLAS: it needs far less than the pool the library used to start.
TEST(AddressSpaceLimits, ASmallRunBelowTheBlasPoolEnds) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "an address space limit leaves no room for the address sanitizer";
#endif
  const std::string script =
      kFilm + "SET_BETA\n0.5\nSET_TIMESTEP\n0.0002\nRELAX\n1 1e-6 0\nM_SAVE\n1 m.txt\nEND\n";
  struct Case {
    int limit_mb;
    std::string env;
  };
  // Below the buffer and stack (136 MiB) of a pool of two threads, the smallest the library started on
  // a machine of more than one processor; with OMP_NUM_THREADS set, the library's pool once started all
  // the same and the run, when it got to its end, never exited.
  // An empty environment (env -i, a workflow tool's, a service manager's), or one that holds only the
  // variables a library reads as it starts, once left the library's pool unheld: the run hung before its
  // first line.
  const Case cases[] = {{150, ""},
                        {800, "OMP_NUM_THREADS=8"},
                        {150, "OMP_NUM_THREADS=2"},
                        {150, "OPENBLAS_NUM_THREADS=4"},
                        {150, "-i"},
                        {800, "-i OMP_NUM_THREADS=8"},
                        {150, "-i OPENBLAS_NUM_THREADS=4"},
                        {150, "-i OMP_NUM_THREADS=2 OPENBLAS_VERBOSE=1 MALLOC_ARENA_MAX=2"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.limit_mb) + " MB " + c.env);
    TempDir dir;
    const RunResult r = run_limited(dir, script, c.limit_mb, c.env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    ASSERT_FALSE(r.out_lines().empty());
    EXPECT_EQ(r.out_lines().back(), " M_SAVE ok");
    EXPECT_TRUE(std::filesystem::exists(dir / "m.txt"));
  }
}

// The solves, under limits from where the sample's own arrays do not fit up to where the solve has all
// it needs: each run ends with the modes, or with one error line that the command cannot fit (where the
// matrix fits but the BLAS library's work buffer does not: the error names the buffer). The dense solve
// takes the BLAS threads whose buffers fit; a count the user fixed and the limit lowers is said in a
// warning, with the count the user set (read after the library started on one thread).
TEST(AddressSpaceLimits, SolvesEndWithTheirModesOrTheMemoryError) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "an address space limit leaves no room for the address sanitizer";
#endif
  struct Case {
    const char* name;
    std::string script;
    std::string env;
    const char* ok;
    int blas_fixed;  // the BLAS threads the variables ask for, 0 for none
  };
  const std::string dense = kFilm + "SOLVE_MATRIX\n10\nEND\n";
  const Case cases[] = {
      {"dense solve", dense, "", " SOLVE_MATRIX ok", 0},
      {"dense solve, BLAS threads fixed", dense, "OPENBLAS_NUM_THREADS=3", " SOLVE_MATRIX ok", 3},
      // An empty environment, and the library's variable alone: the count main reads is the one given.
      {"dense solve, empty environment", dense, "-i", " SOLVE_MATRIX ok", 0},
      {"dense solve, the BLAS variable alone", dense, "-i OPENBLAS_NUM_THREADS=3", " SOLVE_MATRIX ok", 3},
      // More threads than the machine may have: their stacks take room that the buffers need, and the
      // transforms of the small film run on fewer of them, so that the run time lets the others go and
      // makes them again at the next larger team.
      {"dense solve, 24 threads fixed", dense, "OMP_NUM_THREADS=24", " SOLVE_MATRIX ok", 24},
      // The products of the dense Arnoldi matrix call the BLAS on the threads of a team.
      {"Arnoldi, dense matrix", kFilm + "SOLVE_MATRIX_AR\n1\n4 20\nEND\n", "", " SOLVE_MATRIX_AR ok", 0},
      {"Arnoldi, dense matrix, 24 threads fixed", kFilm + "SOLVE_MATRIX_AR\n1\n4 20\nEND\n",
       "OMP_NUM_THREADS=24", " SOLVE_MATRIX_AR ok", 0},
      {"Arnoldi, sparse matrix", kFilm + "SOLVE_MATRIX_AR\n2\n4 20\n20\nEND\n", "", " SOLVE_MATRIX_AR ok", 0},
  };
  // The address space refuses and says so, or a control group that leaves less (a build machine held to a
  // memory limit).
  const std::regex refusal(
      "NAVEK error: [A-Z_]+ \\(input\\.dat line [0-9]+\\): .* needs (about|more than) [0-9.]+ [kMG]?B of "
      "memory, more than (the address-space limit \\(ulimit -v\\) leaves \\(.* available of its [0-9.]+ "
      "[kMG]?B"
      "(; the run has mapped [0-9.]+ [kMG]?B already)?|its control group's memory limit can give \\(.*)\\)");
  const std::regex lowered(
      "NAVEK warning: SOLVE_MATRIX \\(input\\.dat line 22\\): the dense solve runs on ([0-9]+) BLAS "
      "threads?, not the ([0-9]+) that the thread variables ask for: .*");
  const std::regex team(
      "NAVEK warning: [A-Z_]+ \\(input\\.dat line [0-9]+\\): the program's loops run on [0-9]+ threads?, "
      "not the 24 that OMP_NUM_THREADS asks for: the address-space limit \\(ulimit -v\\) leaves room for "
      "the stacks of no more");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int refused = 0, buffer_refused = 0, lowered_count = 0;
    bool solved = false;
    // From where the run cannot hold its arrays, in steps finer than a work buffer, to the first limit
    // under which the solve ends with its modes.
    for (int limit = 100; limit <= 2000 && !solved; limit += 25) {
      SCOPED_TRACE(std::to_string(limit) + " MB");
      TempDir dir;
      const RunResult r = run_limited(dir, c.script, limit, c.env);
      // Below what the loader needs to map the program's libraries, nothing runs at all.
      if (r.status == 127 && !refused &&
          r.err.find("error while loading shared libraries") != std::string::npos)
        continue;
      ASSERT_TRUE(r.status == 0 || r.status == 1) << "status " << r.status << ": " << r.err;
      std::vector<std::string> err = split_lines(r.err);
      if (r.status == 1) {
        // One error, after the warning of a team held to fewer threads at most.
        ASSERT_FALSE(err.empty());
        EXPECT_TRUE(std::regex_match(err.back(), refusal)) << r.err;
        buffer_refused += err.back().find("with the work buffer of the BLAS library") != std::string::npos;
        err.pop_back();
        ++refused;
      } else {
        solved = true;
        EXPECT_EQ(r.out_lines().back(), c.ok);
        EXPECT_TRUE(std::filesystem::exists(dir / "eig.dat"));
      }
      for (const std::string& line : err) {
        std::smatch m;
        if (std::regex_match(line, m, lowered)) {
          ++lowered_count;
          EXPECT_LT(std::stoi(m[1]), std::stoi(m[2]));
          // The count the user set, as the library takes it (no more than the processors).
          EXPECT_EQ(std::stoi(m[2]), std::min(c.blas_fixed, processors_of_process()));
        } else {
          EXPECT_TRUE(std::regex_match(line, team)) << line;
        }
      }
    }
    EXPECT_TRUE(solved);
    EXPECT_GT(refused, 0);
    EXPECT_GT(buffer_refused, 0);
    // Just above the limit that leaves room for one buffer there is none for more: the BLAS count the
    // user fixed is lowered (on a machine of one processor nothing is).
    EXPECT_EQ(lowered_count, c.blas_fixed > 0 && processors_of_process() > 1 ? 1 : 0);
  }
}

// What main finds, in a program started as navek starts (the same getenv and libraries): the BLAS library
// on one thread, no thread but the main one, and exactly the environment given, in its order, whatever
// it holds, under an address-space limit below the library's pool too. Before, an environment with no
// entry to lend the library's variable left its pool of a thread per processor started.
TEST(BlasPoolAtStart, MainFindsOneThreadAndTheEnvironmentGiven) {
  struct Case {
    const char* name;
    std::vector<std::string> env;
  };
  const Case cases[] = {
      {"empty", {}},
      {"OpenMP's variable alone", {"OMP_NUM_THREADS=8"}},
      {"the BLAS library's variable alone", {"OPENBLAS_NUM_THREADS=4"}},
      {"libraries' variables alone", {"OMP_NUM_THREADS=2", "OPENBLAS_VERBOSE=1", "MALLOC_ARENA_MAX=2"}},
      {"a shell's", {"PATH=/usr/bin:/bin", "HOME=/home/user", "OPENBLAS_NUM_THREADS=2", "_=/usr/bin/navek"}},
      {"odd entries", {"GOTO_NUM_THREADS=", "A=1", "B=x=y"}},
  };
  for (const Case& c : cases) {
    for (const int limit_mb : {0, 150}) {
#ifdef __SANITIZE_ADDRESS__
      if (limit_mb) continue;  // no room for the address sanitizer
#endif
      SCOPED_TRACE(std::string(c.name) + (limit_mb ? ", under 150 MB" : ""));
      TempDir dir;
      std::string cmd = "cd '" + dir.path().string() + "' && ";
      if (limit_mb) cmd += "ulimit -v " + std::to_string(limit_mb * 1024) + " && ";
      cmd += "timeout -s KILL " + std::to_string(kGuardSeconds) + " env -i";
      for (const std::string& e : c.env) cmd += " '" + e + "'";
      cmd += " '" NAVEK_START_PROBE "' > probe.out 2> probe.err";
      const int raw = std::system(cmd.c_str());
      ASSERT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << read_file(dir / "probe.err");
      // The OpenMP run time read its variable as it was given (the processors without it).
      int omp = omp_get_num_procs();
      const char* blas_variable = nullptr;
      for (const std::string& e : c.env) {
        if (e.rfind("OMP_NUM_THREADS=", 0) == 0) omp = std::atoi(e.c_str() + 16);
        if (!blas_variable && e.rfind("OPENBLAS_NUM_THREADS=", 0) == 0) blas_variable = e.c_str() + 21;
      }
      std::vector<std::string> expected = {"blas 1", "tasks 1", "omp " + std::to_string(omp)};
      for (const std::string& e : c.env) expected.push_back("env " + e);
      expected.push_back(std::string("OPENBLAS_NUM_THREADS ") +
                         (blas_variable ? blas_variable : "(not set)"));
      EXPECT_EQ(split_lines(read_file(dir / "probe.out")), expected);
      EXPECT_EQ(read_file(dir / "probe.err"), "");
    }
  }
}

}  // namespace
}  // namespace navek::test
