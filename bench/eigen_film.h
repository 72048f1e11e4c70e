// Benchmark support for the eigenmode solver: a permalloy film of cells 5 x 5 x 3 nm, magnetized out of
// its plane by a field of 15 kOe (an exact equilibrium), with a hand-built tensor of self-demagnetization,
// point-dipole coupling and nearest-neighbour exchange; a scratch folder; peak memory; and a session that
// runs one command in-process on such a film.
#pragma once

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "interpreter/handlers.h"
#include "tests/eigen/hand_state.h"

namespace navek::bench {

// Film of nx x ny cells, all magnetic.
inline void film(RunState& st, int nx, int ny) {
  test::make_grid(st, nx - 1, ny - 1, 0, 5, 5, 3, {{1.3e8, 800}});
  st.sample.masque.fill(1);
  test::make_tensor(st, true);
  st.dyn.gyro = 0.017588;
  test::magnetize(st, {0, 0, 1});
  test::effective_field(st, {0, 0, 15000});
}

// Film sizes by cell count.
inline void film_of(RunState& st, long ncell) {
  switch (ncell) {
    case 500:
      return film(st, 25, 20);
    case 1000:
      return film(st, 40, 25);
    case 2000:
      return film(st, 50, 40);
    default:
      return film(st, static_cast<int>(ncell), 1);
  }
}

inline double peak_mb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

// A scratch folder that is the working folder while it lives.
class Scratch {
 public:
  Scratch() : old_(std::filesystem::current_path()) {
    std::string t = (std::filesystem::temp_directory_path() / "navek-bench-XXXXXX").string();
    if (!mkdtemp(t.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = t;
    std::filesystem::current_path(dir_);
  }
  ~Scratch() {
    std::filesystem::current_path(old_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path old_, dir_;
};

// A session on the parameter lines `params` with standard output into the file "stdout.txt".
struct InProcess {
  explicit InProcess(const std::string& params)
      : out(std::make_unique<io::TextOut>("stdout.txt", io::Writing::kStandardOutput)),
        s(std::make_unique<Session>(io::ListReader::from_text(params), *out)) {}
  ~InProcess() {
    s->units.close_all();
    out->close();
  }
  std::unique_ptr<io::TextOut> out;
  std::unique_ptr<Session> s;
};

// Times the command `cmd` on the parameter lines `params`, each iteration on a fresh film of `ncell` cells in
// a fresh scratch folder (the film is built outside the timing); `after` looks at the run's state before
// the run is closed, and `closed` after it (standard output is then complete in "stdout.txt").
template <class After, class Closed>
void time_command(benchmark::State& state, Handler cmd, const std::string& params, long ncell, After after,
                  Closed closed) {
  for (auto _ : state) {
    state.PauseTiming();
    auto scratch = std::make_unique<Scratch>();
    auto run = std::make_unique<InProcess>(params);
    film_of(run->s->st, ncell);
    state.ResumeTiming();
    cmd(*run->s);
    state.PauseTiming();
    after(run->s->st);
    run.reset();
    closed();
    scratch.reset();
    state.ResumeTiming();
  }
  state.counters["peak_MB"] = peak_mb();
}

inline void time_command(benchmark::State& state, Handler cmd, const std::string& params, long ncell) {
  time_command(
      state, cmd, params, ncell, [](const RunState&) {}, [] {});
}

}  // namespace navek::bench
