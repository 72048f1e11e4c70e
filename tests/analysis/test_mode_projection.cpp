// The mode-projection run VEC3 and fm3: a chain of permalloy cells whose modes are known from its
// linearised dynamics (a run started in one mode projects on that mode alone, at its frequency), the
// bi-normalisation of the Cartesian mode pairs, the frame counts and file layouts (golden files), the run in
// which nothing moves, the drive frequency and field method, and the errors that stop VEC3 before it
// releases the mode set or writes a file.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <filesystem>
#include <numeric>
#include <random>
#include <sstream>
#include <vector>

#include "analysis/cartesian.h"
#include "analysis/mode_projection.h"
#include "base/error.h"
#include "dynamics/field_context.h"
#include "interpreter/handlers.h"
#include "tests/analysis/mode_fixture.h"
#include "tests/dynamics/sample_fixture.h"
#include "tests/support/golden.h"
#include "tests/support/run_navek.h"

namespace navek::test {
namespace {

constexpr double kMs = 800.0, kA = 1.3e8, kEdge = 5.0, kGyro = 0.017588;

// Eigenvalues and orthonormal eigenvectors (columns of v) of the symmetric matrix a, by cyclic Jacobi
// rotations, sorted by increasing eigenvalue.
void symmetric_eigen(std::vector<std::vector<double>> a, std::vector<double>& w,
                     std::vector<std::vector<double>>& v) {
  const std::size_t n = a.size();
  v.assign(n, std::vector<double>(n, 0.0));
  for (std::size_t i = 0; i < n; ++i) v[i][i] = 1.0;
  for (int sweep = 0; sweep < 100; ++sweep) {
    double off = 0.0;
    for (std::size_t p = 0; p < n; ++p)
      for (std::size_t q = p + 1; q < n; ++q) off += a[p][q] * a[p][q];
    if (off < 1e-26) break;
    for (std::size_t p = 0; p < n; ++p)
      for (std::size_t q = p + 1; q < n; ++q) {
        if (a[p][q] == 0.0) continue;
        const double theta = (a[q][q] - a[p][p]) / (2.0 * a[p][q]);
        const double t = (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
        const double c = 1.0 / std::sqrt(t * t + 1.0), s = t * c;
        for (std::size_t k = 0; k < n; ++k) {
          const double akp = a[k][p], akq = a[k][q];
          a[k][p] = c * akp - s * akq;
          a[k][q] = s * akp + c * akq;
        }
        for (std::size_t k = 0; k < n; ++k) {
          const double apk = a[p][k], aqk = a[q][k];
          a[p][k] = c * apk - s * aqk;
          a[q][k] = s * apk + c * aqk;
        }
        for (std::size_t k = 0; k < n; ++k) {
          const double vkp = v[k][p], vkq = v[k][q];
          v[k][p] = c * vkp - s * vkq;
          v[k][q] = s * vkp + c * vkq;
        }
      }
  }
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) { return a[x][x] < a[y][y]; });
  w.clear();
  std::vector<std::vector<double>> sorted(n, std::vector<double>(n));
  for (std::size_t c = 0; c < n; ++c) {
    w.push_back(a[order[c]][order[c]]);
    for (std::size_t r = 0; r < n; ++r) sorted[r][c] = v[r][order[c]];
  }
  v = sorted;
}

// The modes of the chain: angular frequencies (internal units) and the real profiles u(cell, mode).
struct ChainModes {
  std::vector<double> w;
  std::vector<std::vector<double>> u;
};

// A chain of n cubic permalloy cells (edge 5 nm) along x with the point-dipole and exchange tensor,
// magnetized along +x under a static field h0 along x: by the axial symmetry the field of every cell is
// along x, so the state is an exact equilibrium. Its linearised dynamics reduce to one real symmetric
// matrix K (K_ij = Hx_i delta_ij - MS Ayy(i - j), Hx_i the static field of cell i): psi = dmy + i dmz
// obeys dpsi/dt = i K psi, so every eigenvector u of K with eigenvalue w is a mode precessing as
// Re((0, u, i u) exp(-i w t)). Along +x the local axes are e_theta = -z and e_phi = y, so the mode's
// local components are (-i u, u). The state gets the cell numbering, the modes as right and left mode
// set, GYRO 0.017588 and an internal time step of 1e-6.
ChainModes make_chain(RunState& st, int n, double h0) {
  const Grid g{n - 1, 0, 0, 1};
  FArray<std::int32_t, 3> mask = make_mask(g);
  mask.fill(1);
  fill_state(st, g, mask, {kA}, {kMs}, dipole_tensor(g, kEdge, {kA}, {kMs}));
  SampleState& sm = st.sample;
  sm.dx = sm.dy = sm.dz = kEdge;
  sm.cell_defined = true;
  DynamicsState& d = st.dyn;
  d.m = make_field(g);
  d.h = make_field(g);
  d.hinit = make_field(g);
  d.hrf.allocate(Range{0, n - 1}, Range{0, 0}, Range{0, 0}, Range{1, 3});
  for (int i = 0; i < n; ++i) {
    d.m(i, 0, 0, 1) = kMs;
    d.hinit(i, 0, 0, 1) = h0;
  }
  d.gyro = kGyro;
  d.dt = 1e-6;

  std::vector<std::vector<double>> kmat(static_cast<std::size_t>(n), std::vector<double>(n, 0.0));
  for (int i = 0; i < n; ++i) {
    double hx = h0;
    for (int j = 0; j < n; ++j) {
      hx += sm.aij(i - j, 0, 0, 1, 1, 1) * kMs;
      kmat[i][j] = -kMs * sm.aij(i - j, 0, 0, 2, 2, 1);
    }
    kmat[i][i] += hx;
  }
  ChainModes cm;
  symmetric_eigen(kmat, cm.w, cm.u);

  EigenState& e = st.eigen;
  e.num.allocate(Range{0, n - 1}, Range{0, 0}, Range{0, 0});
  for (int i = 0; i < n; ++i) e.num(i, 0, 0) = i + 1;
  e.nmag = n;
  e.degr.allocate(Range{1, n});
  e.degr.fill(1);
  make_modes(st, n);
  for (int k = 1; k <= n; ++k) {
    e.w(k) = cm.w[static_cast<std::size_t>(k - 1)];
    std::vector<std::array<cplx, 2>> z;
    for (int p = 0; p < n; ++p) {
      const double u = cm.u[static_cast<std::size_t>(p)][static_cast<std::size_t>(k - 1)];
      z.push_back({cplx(0.0, -u), cplx(u, 0.0)});
    }
    set_mode(st, k, z);
  }
  return cm;
}

// One record of "modes.dat" or "phases.dat": the time and one value per mode.
struct FrameRecord {
  double t;
  std::vector<double> v;
};

// Reads a frame file whose records are F15.10 followed by fields of `width`; every record has the width
// of nn fields.
std::vector<FrameRecord> read_frames(const std::string& text, int width, int nn) {
  std::vector<FrameRecord> r;
  for (const std::string& line : split_lines(text)) {
    EXPECT_EQ(line.size(), static_cast<std::size_t>(15 + width * nn)) << "[" << line << "]";
    FrameRecord fr{std::stod(line.substr(0, 15)), {}};
    for (int s = 0; s < nn; ++s)
      fr.v.push_back(std::stod(line.substr(static_cast<std::size_t>(15 + width * s), width)));
    r.push_back(fr);
  }
  return r;
}

// Sets M to the equilibrium plus a deviation of relative size eps along mode j of the chain (its real
// part at phase 0, along y), kept on the sphere |M| = MS.
void start_in_mode(RunState& st, const ChainModes& cm, int j, double eps) {
  for (std::size_t p = 0; p < cm.u.size(); ++p) {
    const double y = eps * cm.u[p][static_cast<std::size_t>(j - 1)];
    st.dyn.m(static_cast<long>(p), 0, 0, 1) = kMs * std::sqrt(1.0 - y * y);
    st.dyn.m(static_cast<long>(p), 0, 0, 2) = kMs * y;
    st.dyn.m(static_cast<long>(p), 0, 0, 3) = 0.0;
  }
}

std::string vec3_script(int nn, double tend, double tframe, const std::string& fname) {
  std::ostringstream ss;
  ss.precision(17);
  ss << nn << " " << tend << " " << tframe << " " << fname << "\n";
  return ss.str();
}

// ------------------------------------------------------------------ physics

TEST(ModeProjection, ARunStartedInOneModeProjectsOnThatModeAtItsFrequency) {
  InTempDir dir;
  const int n = 8, j = 3;
  const double eps = 0.01;
  RunState probe;
  const ChainModes cm = make_chain(probe, n, 2000.0);
  // The chain's frequencies are well apart, so the frequency found tells the modes apart.
  for (int k = 1; k < n; ++k) ASSERT_GT(cm.w[k] / cm.w[k - 1], 1.05);
  const double w = cm.w[j - 1];                  // internal units
  const double period = 2.0 * M_PI / w / kGyro;  // script time
  const double dt_script = 1e-6 / kGyro;
  // Frames every 20 steps, 1.5 periods.
  InProcessRun t(vec3_script(n, 1.5 * period, 19.5 * dt_script, "trace.dat"));
  make_chain(t.st(), n, 2000.0);
  start_in_mode(t.st(), cm, j, eps);
  cmd_vec3(t.session());
  const std::vector<std::string> out = split_lines(t.printed());

  // Modes 1 and 8 are orthogonal: the overlap line is zero up to rounding.
  ASSERT_EQ(out.size(), 3u);
  std::string overlap = out[0];
  std::replace(overlap.begin(), overlap.end(), '(', ' ');
  std::replace(overlap.begin(), overlap.end(), ',', ' ');
  std::istringstream os(overlap);
  double ore = 1, oim = 1;
  os >> ore >> oim;
  EXPECT_LT(std::hypot(ore, oim), 1e-12) << out[0];
  EXPECT_EQ(out[1].rfind(" time spent ", 0), 0u);
  EXPECT_EQ(out[2], " VEC3 ok");

  const auto amps = read_frames(dir.read("modes.dat"), 15, n);
  const auto phases = read_frames(dir.read("phases.dat"), 9, n);
  ASSERT_EQ(amps.size(), phases.size());
  ASSERT_GT(amps.size(), 20u);
  // Dominance: in linear theory the other modes project to 0; the frames of the deviated state and the
  // nonlinearity leave less than one percent.
  std::vector<double> largest(n, 0.0);
  for (const FrameRecord& r : amps)
    for (int s = 0; s < n; ++s) largest[s] = std::max(largest[s], r.v[s]);
  // The projection is (eps MS / sqrt 2)(exp(-i w t) - 1): its amplitude reaches eps MS sqrt 2.
  EXPECT_NEAR(largest[j - 1], eps * kMs * std::sqrt(2.0), 0.05 * eps * kMs);
  for (int s = 0; s < n; ++s)
    if (s != j - 1) {
      EXPECT_LT(largest[s], 0.01 * largest[j - 1]) << "mode " << s + 1;
    }

  // Frequency: the change of the projection between frames turns by -w tau from one frame to the next.
  std::vector<cplx> p;
  for (std::size_t f = 0; f < amps.size(); ++f) p.push_back(std::polar(amps[f].v[j - 1], phases[f].v[j - 1]));
  for (std::size_t f = 1; f + 2 < p.size(); ++f) {
    const cplx q0 = p[f + 1] - p[f], q1 = p[f + 2] - p[f + 1];
    const double tau = amps[f + 2].t - amps[f + 1].t;
    EXPECT_NEAR(amps[f + 1].t - amps[f].t, tau, 1e-9);
    const cplx ratio = q1 / q0;
    EXPECT_NEAR(std::abs(ratio), 1.0, 0.01) << f;
    EXPECT_NEAR(-std::arg(ratio) / tau, w * kGyro, 0.01 * w * kGyro) << f;
  }
  // The amplitude returns to 0 after one period (up to the frame spacing).
  double lowest = 1e300;
  for (const FrameRecord& r : amps)
    if (r.t > 0.5 * period) lowest = std::min(lowest, r.v[j - 1]);
  EXPECT_LT(lowest, 0.15 * largest[j - 1]);

  // The strong mode has its own file and is the only one in both frame tables.
  EXPECT_TRUE(dir.exists("mode3.dat"));
  EXPECT_EQ(split_lines(dir.read("modes03.dat"))[0], std::string(15, ' ') + "   mode3       ");
  EXPECT_EQ(split_lines(dir.read("modes01.dat"))[0], std::string(15, ' ') + "   mode3       ");
  // The name left behind is that of the last per-mode file.
  EXPECT_EQ(t.st().par.fname, "mode3.dat");
}

TEST(ModeProjection, TheCartesianPairsAreBiNormalised) {
  // Three cells of different directions sharing two positions, random right and left modes.
  RunState st;
  make_grid(st, 2, 0, 0, {}, {0, 0, 1});
  st.dyn.m(1, 0, 0, 1) = 800;
  st.dyn.m(1, 0, 0, 3) = 0;
  st.dyn.m(2, 0, 0, 1) = 300;
  st.dyn.m(2, 0, 0, 2) = -400;
  st.dyn.m(2, 0, 0, 3) = std::sqrt(800.0 * 800.0 - 300.0 * 300.0 - 400.0 * 400.0);
  st.eigen.num(2, 0, 0) = 2;
  st.eigen.nmag = 2;
  make_modes(st, 3);
  std::mt19937 gen(5);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (cplx& z : st.eigen.modes) z = {u(gen), u(gen)};
  for (cplx& z : st.eigen.modesl) z = {u(gen), u(gen)};
  const EigenState& e = st.eigen;
  const ProjectionModes pm =
      prepare_projection_modes(st.dyn.m, CellNumbering{st.sample.masque, e.num, 2}, e.modes, e.modesl, 3);
  for (int j = 1; j <= 3; ++j) {
    SCOPED_TRACE(j);
    cplx s = 0.0;
    for (int c = 1; c <= 3; ++c)
      for (int p = 1; p <= 2; ++p) s += pm.right(p, c, j) * pm.left(p, c, j);
    EXPECT_NEAR(s.real(), 1.0, 1e-14);
    EXPECT_NEAR(s.imag(), 0.0, 1e-14);
    // The per-mode normalisation: the left mode is the one of the unnormalised pair times
    // sqrt(n_right / n_left), the right one the unnormalised pair's times sqrt(n_left / n_right).
    FArray<cplx, 2> zr =
        local_to_cart(st.dyn.m, CellNumbering{st.sample.masque, e.num, 2}, mode_copy(e.modes, j));
    FArray<cplx, 2> zl =
        local_to_cart(st.dyn.m, CellNumbering{st.sample.masque, e.num, 2}, mode_copy(e.modesl, j));
    double nr = 0, nl = 0;
    for (const cplx& z : zr) nr += std::norm(z);
    for (const cplx& z : zl) nl += std::norm(z);
    binormalise(zr, zl);
    for (int c = 1; c <= 3; ++c)
      for (int p = 1; p <= 2; ++p) {
        EXPECT_NEAR(std::abs(pm.right(p, c, j) - zr(p, c) * std::sqrt(std::sqrt(nl / nr))), 0.0, 1e-14);
        EXPECT_NEAR(std::abs(pm.left(p, c, j) - std::conj(zl(p, c)) * std::sqrt(std::sqrt(nr / nl))), 0.0,
                    1e-14);
      }
  }
}

TEST(ModeProjection, EqualRightAndLeftModesKeepTheNormalisedModeAndItsConjugate) {
  RunState st;
  make_grid(st, 1, 0, 0, {}, {0, 0, 1});
  make_modes(st, 1);
  set_mode(st, 1, {{cplx(3, 1), cplx(0, 2)}, {cplx(-1, 0), cplx(1, 1)}});
  const EigenState& e = st.eigen;
  const ProjectionModes pm =
      prepare_projection_modes(st.dyn.m, CellNumbering{st.sample.masque, e.num, 2}, e.modes, e.modesl, 1);
  // Along +z the Cartesian mode is (z1, z2, 0); its norm is sqrt(10 + 4 + 1 + 2) = sqrt 17.
  const double n = std::sqrt(17.0);
  EXPECT_NEAR(std::abs(pm.right(1, 1, 1) - cplx(3, 1) / n), 0.0, 1e-15);
  EXPECT_NEAR(std::abs(pm.right(2, 2, 1) - cplx(1, 1) / n), 0.0, 1e-15);
  EXPECT_EQ(pm.right(1, 3, 1), cplx(0.0));
  for (int c = 1; c <= 3; ++c)
    for (int p = 1; p <= 2; ++p)
      EXPECT_NEAR(std::abs(pm.left(p, c, 1) - std::conj(pm.right(p, c, 1))), 0.0, 1e-15);
}

// ------------------------------------------------------------------ frames and layouts

TEST(ModeProjection, FramesAreCountedAsTheRunTakesThem) {
  struct Case {
    double gyro, dt, tend, tframe;
    long frames;
  };
  // A step equal to the frame interval makes every step a frame: one more than NINT(TEND/TFRAME) + 1.
  // Steps of a third of the interval: a frame after the first step, then every third.
  const Case cases[] = {{1.0, 0.5, 2.0, 0.5, 6},    {2.0, 1.0, 2.0, 0.5, 6},   {1.0, 0.25, 2.0, 0.75, 4},
                        {1.0, 0.25, -1.0, 0.75, 1}, {1.0, 0.25, 0.0, 0.75, 1}, {1.0, 0.5, 2.0, 10.0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tframe);
    SCOPED_TRACE(c.dt);
    EXPECT_EQ(frames_of_run({c.gyro, c.dt, c.tend, c.tframe, 0.0, c.gyro * c.tframe + 1.0}), c.frames);
  }
}

// A single cell magnetized along +z under a field along z: nothing moves. Two modes along e_theta and
// e_phi.
void still_cell(RunState& st) {
  make_grid(st, 0, 0, 0, {}, {0, 0, 1});
  FArray<double, 6>& aij = st.sample.aij;
  aij.allocate(Range{0, 1}, Range{0, 1}, Range{0, 1}, Range{1, 3}, Range{1, 3}, Range{1, 1});
  st.sample.aij_fft.allocate(Range{1, 2}, Range{1, 2}, Range{1, 2}, Range{1, 3}, Range{1, 3}, Range{1, 1});
  st.dyn.hinit(0, 0, 0, 3) = 500.0;
  st.dyn.gyro = 1.0;
  st.dyn.dt = 0.5;
  make_modes(st, 2);
  set_mode(st, 1, {{cplx(1, 0), cplx(0, 1)}});
  set_mode(st, 2, {{cplx(1, 0), cplx(0, -1)}});
}

TEST(ModeProjection, ARunInWhichNothingMovesListsNoModeAndWritesNoModeFile) {
  // A step equal to the frame interval: six steps (times 0 .. 2.5), six frames.
  CommandRun r(vec3_script(2, 2.0, 0.5, "trace.dat"), still_cell);
  r.t.st().par.fname = "before";
  cmd_vec3(r.t.session());
  const auto out = split_lines(r.t.printed());
  ASSERT_EQ(out.size(), 2u);  // no overlap line: there is no mode 8
  EXPECT_EQ(out[1], " VEC3 ok");
  EXPECT_EQ(r.written(), (std::set<std::string>{"trace.dat", "modes.dat", "phases.dat", "modesmax.dat",
                                                "modes01.dat", "modes03.dat"}));
  EXPECT_EQ(split_lines(r.dir.read("trace.dat")).size(), 6u);
  for (const char* name : {"modes.dat", "phases.dat", "modesmax.dat", "modes01.dat"}) {
    SCOPED_TRACE(name);
    expect_golden(r.dir.read(name), std::string("dynamics/still_") + name);
  }
  EXPECT_EQ(r.dir.read("modes03.dat"), r.dir.read("modes01.dat"));
  // No per-mode file: the name read by VEC3 stays.
  EXPECT_EQ(r.t.st().par.fname, "trace.dat");
}

// The cell of still_cell turned to +x, at right angles to its field of 500: it precesses at 500 rad per
// unit time. A step of 3.2/500 is beyond the limit 2 sqrt(2) of the Runge-Kutta step, one of 2.5/500 is
// not: the first run warns once, at the start of its first step, and both write every record.
TEST(ModeProjection, AStepBeyondTheStabilityLimitWarnsOnceAndTheRunGoesOn) {
  for (double hdt : {3.2, 2.5}) {
    SCOPED_TRACE(hdt);
    CommandRun r(vec3_script(2, 0.2, 0.05, "trace.dat"), still_cell);
    RunState& st = r.t.st();
    st.dyn.m(0, 0, 0, 1) = 800.0;
    st.dyn.m(0, 0, 0, 3) = 0.0;
    st.dyn.dt = hdt / 500.0;
    testing::internal::CaptureStderr();
    cmd_vec3(r.t.session());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(split_lines(r.t.printed()).back(), " VEC3 ok");
    // The step whose start passes the end time is the last (rounding of the clock: one more or less).
    EXPECT_NEAR(static_cast<double>(split_lines(r.dir.read("trace.dat")).size()),
                std::floor(0.2 / st.dyn.dt) + 2, 1.0);
    if (hdt > 2.0 * std::sqrt(2.0)) {
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
      EXPECT_NE(err.find("the run is unstable from time 0 on: "), std::string::npos) << err;
      EXPECT_NE(err.find("take a smaller time step"), std::string::npos) << err;
    } else {
      EXPECT_EQ(err, "");
    }
  }
}

// Tables of 12 modes and 3 frames set by hand: mode 1 reaches the largest amplitude 10; mode 2 exactly
// 0.1 of it, mode 3 exactly 0.25, mode 4 exactly 0.5 (none of them passes that threshold), mode 10 just
// above 0.1 and mode 12 above 0.5.
ProjectionTables hand_tables() {
  ProjectionTables t;
  t.frames = 3;
  t.amp.allocate(Range{1, 3}, Range{1, 12});
  t.phase.allocate(Range{1, 3}, Range{1, 12});
  t.max.allocate(Range{1, 12});
  const double top[13] = {0, 10.0, 1.0, 2.5, 5.0, 0, 0, 0, 0, 0, 1.0000001, 0, 7.5};
  for (int s = 1; s <= 12; ++s) {
    for (int f = 1; f <= 3; ++f) {
      t.amp(f, s) = top[s] * f / 3.0;
      t.phase(f, s) = 0.5 * f + 0.01 * s;
    }
    t.max(s) = top[s];
  }
  t.gmax = 10.0;
  return t;
}

TEST(ModeProjection, SummaryFilesListTheModesAboveTheirThresholds) {
  InTempDir dir;
  // GYRO 2 and TFRAME 0.1: the time column is (f - 1) 0.1 through internal time.
  EXPECT_EQ(write_projection_summary(hand_tables(), 0.1, 2.0), "mode12.dat");
  for (const char* name :
       {"modesmax.dat", "modes01.dat", "modes03.dat", "mode1.dat", "mode4.dat", "mode12.dat"}) {
    SCOPED_TRACE(name);
    expect_golden(dir.read(name), std::string("dynamics/summary_") + name);
  }
  for (const char* name : {"mode2.dat", "mode3.dat", "mode10.dat"}) EXPECT_FALSE(dir.exists(name)) << name;
}

TEST(ModeProjection, TheFrameTableHeaderWidensFromModeTen) {
  InTempDir dir;
  write_projection_summary(hand_tables(), 0.1, 1.0);
  const std::string header = split_lines(dir.read("modes01.dat"))[0];
  EXPECT_EQ(header, std::string(15, ' ') + "   mode1       " + "   mode3       " + "   mode4       " +
                        "   mode10       " + "   mode12       ");
  // Up to mode 9 each entry is 15 wide, above the F15.3 column of its mode; from mode 10 on one wider.
  EXPECT_EQ(header.size(), 15u + 5u * 15u + 2u);
  EXPECT_EQ(split_lines(dir.read("modes01.dat"))[1].size(), 15u + 5u * 15u);
}

TEST(ModeProjection, ProjectionsFollowTheirDefinitionOnAnyNumberOfThreads) {
  // Enough products to run on the team; positions shared by several cells, in no particular order.
  const long ncell = 40000, nmag = 9000, nn = 7;
  std::mt19937 gen(11);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> dm(3 * ncell);
  for (double& v : dm) v = u(gen);
  std::vector<std::int32_t> npos(ncell);
  for (auto& n : npos) n = static_cast<std::int32_t>(gen() % nmag) + 1;
  FArray<cplx, 3> l(Range{1, nmag}, Range{1, 3}, Range{1, nn});
  for (cplx& z : l) z = {u(gen), u(gen)};
  std::vector<cplx> expected(nn);
  for (long s = 1; s <= nn; ++s) {
    cplx sum = 0.0;
    for (long q = 0; q < ncell; ++q)
      for (int c = 1; c <= 3; ++c) sum += dm[3 * q + c - 1] * l(npos[q], c, s);
    expected[s - 1] = sum;
  }
  const int threads = omp_get_max_threads();
  for (int t : {1, 4}) {
    omp_set_num_threads(t);
    std::vector<cplx> p(nn);
    project_on_modes(dm, npos, l, p);
    for (long s = 0; s < nn; ++s) EXPECT_EQ(p[s], expected[s]) << t << " threads, mode " << s + 1;
  }
  omp_set_num_threads(threads);
}

TEST(ModeProjection, ThePhaseOfAProjection) {
  EXPECT_EQ(projection_phase({0.0, 0.0}), 0.0);
  EXPECT_EQ(projection_phase({0.0, -2.0}), 4.712388975);
  EXPECT_EQ(projection_phase({0.0, 2.0}), 1.570796325);
  EXPECT_EQ(projection_phase({-1.0, 0.0}), 3.14159265);
  EXPECT_NEAR(projection_phase({1.0, -1.0}), 6.2831853 - M_PI / 4, 1e-15);
}

// ------------------------------------------------------------------ the command

TEST(ModeProjection, Vec3ReadsTheDriveFrequencyOnlyAfterSetHrfAndChoosesTheFieldMethod) {
  struct Case {
    bool rf;
    int cells;
  };
  for (const Case& c : {Case{false, 300}, Case{true, 301}}) {
    SCOPED_TRACE(c.cells);
    InTempDir dir;
    InProcessRun t("1 0 1 trace.dat\n0.3\nEND\n");
    RunState& st = t.st();
    const Grid g{20, 14, 0, 1};
    FArray<std::int32_t, 3> mask = make_mask(g);
    long k = 0;
    for (auto& v : mask) v = k++ < c.cells ? 1 : 0;
    fill_state(st, g, mask, {kA}, {kMs}, random_tensor(g, 3));
    make_grid(st, 20, 14, 0, std::vector<int>(mask.begin(), mask.end()), {0.6, 0.0, 0.8});
    make_modes(st, 1);
    for (int p = 1; p <= st.eigen.nmag; ++p) st.eigen.modes(p, 1, 1) = st.eigen.modesl(p, 1, 1) = 1.0;
    st.dyn.gyro = 2.0;
    st.dyn.dt = 1e-7;
    st.dyn.rf_set = c.rf;
    cmd_vec3(t.session());
    EXPECT_EQ(st.dyn.omega, c.rf ? 0.15 : 0.0);
    EXPECT_EQ(st.dyn.fmode, c.cells > 300 ? 2 : 1);
    std::string next;
    t.session().script.read({io::ListReader::Item::word(next)});
    EXPECT_EQ(next, c.rf ? "END" : "0.3");
    EXPECT_EQ(split_lines(dir.read("trace.dat")).size(), 2u);  // TEND 0: two steps
    EXPECT_EQ(split_lines(dir.read("modes.dat")).size(), 1u);  // a frame after the first step only
    EXPECT_EQ(t.st().analysis.modes2l.ubound(2), 1);
    EXPECT_FALSE(st.eigen.modes.allocated());
    EXPECT_FALSE(st.eigen.modesl.allocated());
    EXPECT_TRUE(st.eigen.modes_freed);
    EXPECT_EQ(split_lines(t.printed()).back(), " VEC3 ok");
  }
}

TEST(ModeProjection, ModeCommandsAndASecondVec3AfterVec3AreClearErrors) {
  CommandRun r(vec3_script(1, 0.0, 0.5, "trace.dat") + vec3_script(1, 0.0, 0.5, "again.dat") + "-1\n",
               still_cell);
  ASSERT_EQ(r.error(cmd_vec3), "no error");
  EXPECT_NE(r.error(cmd_vec3).find("VEC3 has already run"), std::string::npos);
  EXPECT_FALSE(r.dir.exists("again.dat"));
  EXPECT_NE(r.error(cmd_calc_c).find("released by VEC3"), std::string::npos);
  EXPECT_NE(r.error(cmd_print_phases).find("released by VEC3"), std::string::npos);
}

TEST(ModeProjection, InvalidRunsStopBeforeTheModesAreReleasedOrAFileIsWritten) {
  struct Case {
    const char* name;
    std::string script;
    void (*change)(RunState&);
    const char* reason;
  };
  const Case cases[] = {
      {"NN 0", vec3_script(0, 1, 0.5, "trace.dat"), [](RunState&) {}, "NN = 0 is not a number of modes"},
      {"NN above NMODES", vec3_script(3, 1, 0.5, "trace.dat"), [](RunState&) {}, "NN = 3 is not a number"},
      {"TFRAME 0", vec3_script(1, 1, 0.0, "trace.dat"), [](RunState&) {}, "frame interval TFRAME"},
      {"TFRAME below 0", vec3_script(1, 1, -0.5, "trace.dat"), [](RunState&) {}, "frame interval TFRAME"},
      {"DT 0", vec3_script(1, 1, 0.5, "trace.dat"), [](RunState& st) { st.dyn.dt = 0.0; },
       "give SET_TIMESTEP first"},
      {"DT default", vec3_script(1, 1, 0.5, "trace.dat"), [](RunState& st) { st.dyn.dt = -1.0; },
       "give SET_TIMESTEP first"},
      {"zero right mode", vec3_script(2, 1, 0.5, "trace.dat"),
       [](RunState& st) { st.eigen.modes(1, 1, 2) = st.eigen.modes(1, 2, 2) = 0.0; },
       "right mode 2 is zero in Cartesian components"},
      {"zero left mode", vec3_script(2, 1, 0.5, "trace.dat"), [](RunState& st) { st.eigen.modesl.fill(0.0); },
       "left mode 1 is zero"},
      {"orthogonal pair", vec3_script(2, 1, 0.5, "trace.dat"),
       [](RunState& st) {
         st.eigen.modesl(1, 1, 2) = 1.0;
         st.eigen.modesl(1, 2, 2) = cplx(0.0, 1.0);  // (1, i) against (1, -i): overlap 0
       },
       "right and left mode 2 are orthogonal"},
      {"trace named as a frame file", vec3_script(1, 1, 0.5, "modes.dat"), [](RunState&) {},
       "one of the files of the projection run"},
      {"trace named as a mode file", vec3_script(2, 1, 0.5, "'./mode2.dat'"), [](RunState&) {},
       "one of the files of the projection run"},
      {"too many steps", vec3_script(1, 1e300, 0.5, "trace.dat"), [](RunState&) {}, "too many to count"},
      {"no mode set", vec3_script(1, 1, 0.5, "trace.dat"), [](RunState& st) { st.eigen.mode_set = false; },
       "needs the eigenmodes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommandRun r(c.script, still_cell);
    c.change(r.t.st());
    write_file(r.dir.dir() / "modes.dat", "earlier modes\n");
    write_file(r.dir.dir() / "trace.dat", "earlier trace\n");
    const std::string reason = r.error(cmd_vec3);
    EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    EXPECT_EQ(r.written(), (std::set<std::string>{"modes.dat", "trace.dat"}));
    EXPECT_EQ(r.dir.read("modes.dat"), "earlier modes\n");
    EXPECT_EQ(r.dir.read("trace.dat"), "earlier trace\n");
    const EigenState& e = r.t.st().eigen;
    EXPECT_FALSE(e.modes_freed);
    if (e.mode_set) {
      EXPECT_TRUE(e.modes.allocated());
      EXPECT_TRUE(e.modesl.allocated());
    }
    EXPECT_FALSE(r.t.st().analysis.modes2l.allocated());
    EXPECT_EQ(r.t.printed(), "");  // not even the overlap line
  }
}

}  // namespace
}  // namespace navek::test
