// Whole runs of the program on a machine that other jobs keep busy. Five scripts, each spending most of
// its time in one command: EXEC (500 Runge-Kutta steps of a 200 x 50 film of 10,000 cells), RELAX by
// Runge-Kutta on the same film, TENSOR_CREATE of a 800 x 200 film, SOLVE_MATRIX of a 1000-cell film and
// SOLVE_MATRIX_AR (sparse, 10 modes) of a 2000-cell film, all permalloy in cells of 5 x 5 x 3 nm. Each
// runs as a process of the built program (its wall time is the figure) beside no other job, beside one
// busy process per two processors and beside one per processor (child processes of this benchmark that
// only spin, started before the run and killed after it), in the settings:
//   0  default: no thread variable set, as a user runs the program;
//   1  one thread: OMP_NUM_THREADS=1 and OPENBLAS_NUM_THREADS=1;
//   2  fixed at every processor: OMP_NUM_THREADS and OPENBLAS_NUM_THREADS set to the processor count,
//      the counts the program used whatever the load before it fitted them to it (idle machine only);
//   3  the program named by NAVEK_BENCH_BEFORE (another build, for a comparison), default settings
//      (idle machine only; skipped when the variable is not set).
// A default run beside busy processes should take no longer than one thread beside the same load, and on
// an idle machine no longer than the counts fixed at every processor.
//
// BM_Quota runs the same scripts inside a control group with a CPU quota of one and of two processors
// (as a container run with a CPU limit), in the default setting and on one thread: the default should
// take no longer than one thread, and with two processors at least 10 % less. The benchmark makes the
// groups itself where it may (as root, on a writable cgroup file system, v1 or v2) and otherwise skips
// these rows, saying why.
//
// Run: ./bench_busy --benchmark_repetitions=7 --benchmark_enable_random_interleaving=true (a run spreads by
// 10 to 20 % on a machine shared with other jobs: a median of several)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/machine_load.h"
#include "tests/support/busy_processes.h"

namespace navek {
namespace {

const std::string kPermalloy = "LOAD_MAT\n1\n1.3e8 800\nSET_CELL\n5 5 3\nSET_GYRO\n0.017588\n";

// A film of lx x ly nm (one layer of 3 nm), all magnetic, with its tensor.
std::string film(int lx, int ly) {
  const std::string size = std::to_string(lx) + " " + std::to_string(ly) + " 3";
  return kPermalloy + "MASQUE_CREATE\n" + size + "\nADD_SHAPE\n3\n" + size + " 0 0 0 1\nTENSOR_CREATE\n0\n";
}

struct Workload {
  const char* name;
  std::string script;
};

const std::vector<Workload>& workloads() {
  static const std::vector<Workload> w = {
      {"EXEC", film(1000, 250) +
                   "INIT_M\n4\nADD_EXT_FIELD\n1\n1000 0 0\nSET_BETA\n0.01\nSET_TIMESTEP\n0.0001\n"
                   "EXEC\n0.05 0 trace.dat\nEND\n"},
      {"RELAX", film(1000, 250) +
                    "INIT_M\n4\nADD_EXT_FIELD\n1\n0 1000 0\nSET_BETA\n0.5\nSET_TIMESTEP\n0.0002\n"
                    "RELAX\n1 1e-6 0\nEND\n"},
      {"TENSOR_CREATE", kPermalloy + "MASQUE_CREATE\n4000 1000 3\nTENSOR_CREATE\n0\nEND\n"},
      {"SOLVE_MATRIX",
       film(200, 125) + "INIT_M\n4\nADD_EXT_FIELD\n1\n1000 0 0\nCALC_FIELD\nSOLVE_MATRIX\n-1\nEND\n"},
      {"SOLVE_MATRIX_AR",
       film(250, 200) + "INIT_M\n4\nADD_EXT_FIELD\n1\n1000 0 0\nCALC_FIELD\nSOLVE_MATRIX_AR\n2\n10 40\n20\n"
                        "END\n"},
  };
  return w;
}

// A control group with a CPU quota, made for the runs of BM_Quota and removed afterwards.
class QuotaGroup {
 public:
  // A group whose quota is `processors` processors (periods of 100 ms), or the reason why none can be made.
  explicit QuotaGroup(int processors) {
    if (geteuid() != 0) {
      why_ = "not root: a control group with a CPU quota needs root";
      return;
    }
    // The hierarchy with the cpu controller, mounted from its root: v1 "cgroup ... cpu", else v2.
    std::ifstream mounts("/proc/self/mountinfo");
    std::string line, v1, v2;
    while (std::getline(mounts, line)) {
      std::istringstream in(line);
      std::vector<std::string> f;
      for (std::string w; in >> w;) f.push_back(w);
      std::size_t dash = 6;
      while (dash < f.size() && f[dash] != "-") ++dash;
      if (dash + 3 >= f.size() || f[3] != "/") continue;
      if (f[dash + 1] == "cgroup" && ("," + f[dash + 3] + ",").find(",cpu,") != std::string::npos &&
          v1.empty())
        v1 = f[4];
      if (f[dash + 1] == "cgroup2" && v2.empty()) v2 = f[4];
    }
    if (!v1.empty()) {
      dir_ = v1 + "/navek-bench-" + std::to_string(getpid()) + "-" + std::to_string(processors);
      if (!make() || !put("cpu.cfs_period_us", "100000") ||
          !put("cpu.cfs_quota_us", std::to_string(processors * 100000)))
        return;
    } else if (!v2.empty()) {
      std::ifstream controllers(v2 + "/cgroup.subtree_control");
      std::string enabled;
      std::getline(controllers, enabled);
      if ((" " + enabled + " ").find(" cpu ") == std::string::npos) {
        why_ = "the cpu controller is not enabled below " + v2 + " (cgroup.subtree_control)";
        return;
      }
      dir_ = v2 + "/navek-bench-" + std::to_string(getpid()) + "-" + std::to_string(processors);
      if (!make() || !put("cpu.max", std::to_string(processors * 100000) + " 100000")) return;
    } else {
      why_ = "no control-group file system with the cpu controller is mounted";
      return;
    }
    procs_ = dir_ + "/cgroup.procs";
  }
  ~QuotaGroup() {
    if (!dir_.empty()) rmdir(dir_.c_str());
  }
  QuotaGroup(const QuotaGroup&) = delete;
  QuotaGroup& operator=(const QuotaGroup&) = delete;
  bool ok() const { return !procs_.empty(); }
  const std::string& why() const { return why_; }
  // The file that a process writes its id to, to enter the group.
  const std::string& procs() const { return procs_; }

 private:
  bool make() {
    if (mkdir(dir_.c_str(), 0755) == 0) return true;
    why_ = "cannot make the control group " + dir_ + ": " + std::strerror(errno);
    dir_.clear();
    return false;
  }
  bool put(const std::string& file, const std::string& value) {
    std::ofstream f(dir_ + "/" + file);
    f << value << "\n";
    f.close();
    if (f) return true;
    why_ = "cannot write " + dir_ + "/" + file;
    return false;
  }
  std::string dir_, procs_, why_;
};

// Runs `exe` in `dir` with the thread variables of `setting`, inside the control group whose cgroup.procs
// is `group` (none when empty); returns the exit status.
int run_program(const std::string& exe, const std::filesystem::path& dir, int setting,
                const std::string& group = "") {
  const pid_t pid = fork();
  if (pid == 0) {
    if (!group.empty()) {
      const int fd = open(group.c_str(), O_WRONLY);
      const std::string id = std::to_string(getpid());
      if (fd < 0 || write(fd, id.data(), id.size()) != static_cast<ssize_t>(id.size())) _exit(97);
      close(fd);
    }
    if (chdir(dir.c_str()) != 0) _exit(99);
    if (!freopen("/dev/null", "w", stdout) || !freopen("stderr.txt", "w", stderr)) _exit(99);
    for (const char* v : {"OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "GOTO_NUM_THREADS", "OMP_WAIT_POLICY",
                          "GOMP_SPINCOUNT", "OMP_DYNAMIC", "OMP_THREAD_LIMIT"})
      unsetenv(v);
    if (setting == 1 || setting == 2) {
      const std::string n = setting == 1 ? "1" : std::to_string(processors_of_process());
      setenv("OMP_NUM_THREADS", n.c_str(), 1);
      setenv("OPENBLAS_NUM_THREADS", n.c_str(), 1);
    }
    execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
    _exit(98);
  }
  int raw = 0;
  if (pid < 0 || waitpid(pid, &raw, 0) != pid) return -1;
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// Times the runs of the workload `w` in the `setting` (above) beside `busy` busy processes, inside the
// control group whose cgroup.procs is `group` (none when empty).
void time_runs(benchmark::State& state, const Workload& w, int setting, int busy, const std::string& group) {
  std::string exe = NAVEK_EXE;
  if (setting == 3) {
    const char* before = std::getenv("NAVEK_BENCH_BEFORE");
    if (!before || !*before) {
      state.SkipWithError("NAVEK_BENCH_BEFORE is not set");
      return;
    }
    exe = before;
  }
  std::string t = (std::filesystem::temp_directory_path() / "navek-bench-busy-XXXXXX").string();
  if (!mkdtemp(t.data())) {
    state.SkipWithError("no scratch folder");
    return;
  }
  const std::filesystem::path dir = t;
  std::ofstream(dir / "input.dat") << w.script;
  for (auto _ : state) {
    test::BusyProcesses competitors(busy);
    // Let them take their processors before the run starts.
    if (busy > 0) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto start = std::chrono::steady_clock::now();
    const int status = run_program(exe, dir, setting, group);
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    if (status != 0) state.SkipWithError("the run failed (see stderr.txt of its folder)");
  }
  std::filesystem::remove_all(dir);
  state.SetLabel(w.name);
}

// state.range(0): the workload; range(1): the load (0 none, 1 one busy process per two processors, 2 one
// per processor); range(2): the setting (above).
void BM_Busy(benchmark::State& state) {
  const int procs = processors_of_process();
  const int busy = state.range(1) == 0 ? 0 : state.range(1) == 1 ? procs / 2 : procs;
  time_runs(state, workloads()[static_cast<std::size_t>(state.range(0))], static_cast<int>(state.range(2)),
            busy, "");
  state.counters["busy"] = busy;
}

// state.range(0): the workload; range(1): the quota in processors; range(2): the setting (0 default,
// 1 one thread, 3 the build named by NAVEK_BENCH_BEFORE).
void BM_Quota(benchmark::State& state) {
  const QuotaGroup group(static_cast<int>(state.range(1)));
  if (!group.ok()) {
    state.SkipWithError(("no CPU quota: " + group.why()).c_str());
    return;
  }
  time_runs(state, workloads()[static_cast<std::size_t>(state.range(0))], static_cast<int>(state.range(2)), 0,
            group.procs());
  state.counters["quota"] = static_cast<double>(state.range(1));
}

void QuotaArguments(benchmark::internal::Benchmark* b) {
  for (int w = 0; w < 5; ++w)
    for (int q : {1, 2})
      for (int s : {0, 1, 3}) b->Args({w, q, s});
}

void Arguments(benchmark::internal::Benchmark* b) {
  for (int w = 0; w < 5; ++w) {
    for (int s : {0, 1, 2, 3}) b->Args({w, 0, s});
    for (int load : {1, 2})
      for (int s : {0, 1}) b->Args({w, load, s});
  }
}

BENCHMARK(BM_Busy)->Apply(Arguments)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_Quota)->Apply(QuotaArguments)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace
}  // namespace navek

BENCHMARK_MAIN();
