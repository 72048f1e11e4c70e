// Test support of the mode analysis tests: a run state with a hand-made mode set, Ghostscript checks
// and golden-file comparison. The runs themselves go through the in-process harness.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <complex>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "interpreter/handlers.h"
#include "state/session.h"
#include "tests/support/golden.h"
#include "tests/support/in_process.h"
#include "tests/support/output_files.h"
#include "tests/support/run_navek.h"

namespace navek::test {

using cplx = std::complex<double>;

// Grid nx, ny, nz with the mask given per cell (i fastest; empty means every cell material 1), one
// material of MS 800, magnetization `mdir` * MS in every magnetic cell, block numbering of single cells
// (i slowest, k fastest), and a mode set of `nmodes` zero modes with frequencies 1, 2, ... and
// left modes equal to the right ones.
inline void make_grid(RunState& st, int nx, int ny, int nz, const std::vector<int>& mask = {},
                      std::array<double, 3> mdir = {0, 0, 1}) {
  SampleState& sm = st.sample;
  sm.nx = nx;
  sm.ny = ny;
  sm.nz = nz;
  sm.dx = sm.dy = sm.dz = 5;
  sm.cell_defined = true;
  sm.nmat = 1;
  sm.ms.allocate(Range{1, 1});
  sm.a.allocate(Range{1, 1});
  sm.ms(1) = 800;
  sm.a(1) = 1.3e8;
  sm.masque.allocate(Range{0, nx}, Range{0, ny}, Range{0, nz});
  std::size_t idx = 0;
  for (int k = 0; k <= nz; ++k)
    for (int j = 0; j <= ny; ++j)
      for (int i = 0; i <= nx; ++i, ++idx) sm.masque(i, j, k) = mask.empty() ? 1 : mask.at(idx);
  DynamicsState& d = st.dyn;
  d.m.allocate(Range{0, nx}, Range{0, ny}, Range{0, nz}, Range{1, 3});
  d.h.allocate(Range{0, nx}, Range{0, ny}, Range{0, nz}, Range{1, 3});
  d.hinit.allocate(Range{0, nx}, Range{0, ny}, Range{0, nz}, Range{1, 3});
  d.hrf.allocate(Range{0, nx}, Range{0, ny}, Range{0, nz}, Range{1, 3});
  for (int k = 0; k <= nz; ++k)
    for (int j = 0; j <= ny; ++j)
      for (int i = 0; i <= nx; ++i)
        if (sm.masque(i, j, k) != 0)
          for (int c = 1; c <= 3; ++c) d.m(i, j, k, c) = mdir[static_cast<std::size_t>(c - 1)] * sm.ms(1);
  EigenState& e = st.eigen;
  e.num.allocate(Range{0, nx}, Range{0, ny}, Range{0, nz});
  int n = 0;
  for (int i = 0; i <= nx; ++i)
    for (int j = 0; j <= ny; ++j)
      for (int k = 0; k <= nz; ++k)
        if (sm.masque(i, j, k) != 0) e.num(i, j, k) = ++n;
  e.nmag = n;
  e.degr.allocate(Range{1, n});
  for (int p = 1; p <= n; ++p) e.degr(p) = 1;
}

inline void make_modes(RunState& st, int nmodes) {
  EigenState& e = st.eigen;
  const int n = e.nmag;
  e.nmodes = nmodes;
  e.w.allocate(Range{1, nmodes});
  for (int k = 1; k <= nmodes; ++k) e.w(k) = cplx(k, 0.01 * k);
  e.modes.allocate(Range{1, n}, Range{1, 2}, Range{1, nmodes});
  e.modesl.allocate(Range{1, n}, Range{1, 2}, Range{1, nmodes});
  e.phases.allocate(Range{1, n}, Range{1, 4});
  e.zout.allocate(Range{1, n}, Range{1, 2});
  e.mode_set = true;
}

// Sets mode k (right and left) from the pairs (z1, z2) of positions 1..nmag.
inline void set_mode(RunState& st, int k, const std::vector<std::array<cplx, 2>>& z) {
  for (std::size_t p = 0; p < z.size(); ++p)
    for (int c = 0; c < 2; ++c) {
      st.eigen.modes(static_cast<long>(p) + 1, c + 1, k) = z[p][static_cast<std::size_t>(c)];
      st.eigen.modesl(static_cast<long>(p) + 1, c + 1, k) = z[p][static_cast<std::size_t>(c)];
    }
}

// Couplings c(1..n) of the modes, as CALC_C leaves them.
inline void set_couplings(RunState& st, const std::vector<cplx>& c) {
  st.analysis.c.allocate(Range{1, static_cast<long>(c.size())});
  for (std::size_t k = 0; k < c.size(); ++k) st.analysis.c(static_cast<long>(k) + 1) = c[k];
}

// A handler run in a temporary working directory on a run state that `setup` prepared.
struct CommandRun {
  CommandRun(const std::string& script, void (*setup)(RunState&)) : t(script) { setup(t.st()); }
  // The reason of the error the handler stops with ("no error" when it returns).
  std::string error(Handler h) {
    const std::string reason = t.run(h);
    return reason.empty() ? "no error" : reason;
  }
  // The files written besides standard output.
  std::set<std::string> written() const {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.dir().path()))
      if (e.path().filename() != "stdout.txt") names.insert(e.path().filename().string());
    return names;
  }
  InTempDir dir;
  InProcessRun t;
};

// A handler that must stop with an error, found in its reason, before it writes any file.
struct HandlerError {
  const char* name;
  Handler h;
  const char* script;
  const char* reason;
};
inline void expect_errors_before_any_file(std::initializer_list<HandlerError> cases,
                                          void (*setup)(RunState&)) {
  for (const HandlerError& c : cases) {
    SCOPED_TRACE(c.name);
    CommandRun r(c.script, setup);
    const std::string reason = r.error(c.h);
    EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    EXPECT_TRUE(r.written().empty());
  }
}

}  // namespace navek::test
