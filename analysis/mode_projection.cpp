// Mode-projection run and the preparation of its modes; see mode_projection.h.
#include "analysis/mode_projection.h"

#include <cmath>
#include <filesystem>
#include <optional>
#include <vector>

#include "analysis/cartesian.h"
#include "analysis/phase.h"
#include "base/cpu_time.h"
#include "base/error.h"
#include "base/resources.h"
#include "dynamics/relax.h"
#include "io/format.h"

namespace navek {
namespace {

// Fractions of the largest amplitude of all above which a mode is listed in "modes01.dat", has its own
// file, and is listed in "modes03.dat".
constexpr double kTable01 = 0.1, kModeFile = 0.25, kTable03 = 0.5;

// Below this many products per frame (modes x magnetic cells) the projection sums stay on one thread.
constexpr long kParallelProducts = 200000;

// Cartesian form of mode j of a two-component mode set, divided by its Euclidean norm; `side` names the
// set in the error of a mode without a norm.
FArray<cplx, 2> unit_cartesian_mode(const FArray<double, 4>& m, const CellNumbering& cells,
                                    const FArray<cplx, 3>& modes, std::int32_t j, const char* side) {
  FArray<cplx, 2> z = local_to_cart(m, cells, mode_copy(modes, j));
  double sum = 0.0;
  for (const cplx& v : z) sum += v.real() * v.real() + v.imag() * v.imag();
  const double norm = std::sqrt(sum);
  if (!(norm > 0.0) || !std::isfinite(norm))
    fail(std::string(side) + " mode " + std::to_string(j) +
         (norm == 0.0 ? " is zero in Cartesian components" : " has no finite norm in Cartesian components") +
         ", so it cannot be normalised");
  for (cplx& v : z) v = v / norm;
  return z;
}

std::string mode_file_name(std::int32_t s) {
  return "mode" + io::fmt_i(s, 0) + ".dat";
}

// Modes whose largest amplitude is strictly above fraction * gmax, in increasing order.
std::vector<std::int32_t> strong_modes(const ProjectionTables& t, double fraction) {
  std::vector<std::int32_t> list;
  for (long s = 1; s <= t.max.ubound(0); ++s)
    if (t.max(s) > fraction * t.gmax) list.push_back(static_cast<std::int32_t>(s));
  return list;
}

// The time column of the summary files: the nominal time of frame f, (f - 1) tframe, through internal
// time as the run counts it.
double nominal_time(long f, double tframe, double gyro) {
  return static_cast<double>(f - 1) * tframe * gyro / gyro;
}

// A frame table ("modes01.dat", "modes03.dat"): the header of the listed modes, then per frame the nominal
// time and their amplitudes. Each record is ended by an empty free-format write.
void write_frame_table(const std::string& name, const ProjectionTables& t,
                       const std::vector<std::int32_t>& list, double tframe, double gyro) {
  io::TextOut file(name);
  file.put(io::fmt_a("", 15));
  for (std::int32_t s : list) {
    file.put(io::fmt_a("   mode", 7));
    file.put(io::fmt_i(s, 0));
    file.put(io::fmt_a("", 7));
  }
  file.free_end();
  for (long f = 1; f <= t.frames; ++f) {
    file.put(io::fmt_f(nominal_time(f, tframe, gyro), 15, 10));
    for (std::int32_t s : list) file.put(io::fmt_f(t.amp(f, s), 15, 3));
    file.free_end();
  }
  file.close();
}

// The run's frame projections: per magnetic cell its flat grid position and its position in the modes,
// and the change of the magnetization since the start.
struct Projector {
  Projector(const MagneticCells& cells, const FArray<std::int32_t, 3>& num, const FArray<double, 4>& m,
            const FArray<cplx, 3>& modes2l)
      : pos(cells.pos), mstart(m), modes(modes2l), nc(m.extent(0) * m.extent(1) * m.extent(2)) {
    npos.reserve(pos.size());
    for (std::int64_t p : pos) npos.push_back(num.data()[p]);
    dm.resize(3 * pos.size());
    proj.resize(static_cast<std::size_t>(modes.extent(2)));
  }
  // proj(s - 1) := the projection of m - mstart on mode s, for every mode.
  void project(const FArray<double, 4>& m) {
    const long ncell = static_cast<long>(pos.size());
    const double* md = m.data();
    const double* m0 = mstart.data();
#pragma omp parallel for schedule(static) if (ncell >= kParallelProducts)
    for (long q = 0; q < ncell; ++q)
      for (long c = 0; c < 3; ++c) dm[3 * q + c] = md[pos[q] + c * nc] - m0[pos[q] + c * nc];
    project_on_modes(dm, npos, modes, proj);
  }
  const std::vector<std::int64_t>& pos;
  std::vector<std::int32_t> npos;
  FArray<double, 4> mstart;
  const FArray<cplx, 3>& modes;
  long nc;
  std::vector<double> dm;
  std::vector<cplx> proj;
};

}  // namespace

ProjectionModes prepare_projection_modes(const FArray<double, 4>& m, const CellNumbering& cells,
                                         const FArray<cplx, 3>& modes, const FArray<cplx, 3>& modesl,
                                         std::int32_t nn) {
  const std::int32_t nmag = cells.nmag;
  ProjectionModes pm;
  pm.right.allocate(Range{1, nmag}, Range{1, 3}, Range{1, nn});
  pm.left.allocate(Range{1, nmag}, Range{1, 3}, Range{1, nn});
  for (std::int32_t j = 1; j <= nn; ++j) {
    FArray<cplx, 2> zr = unit_cartesian_mode(m, cells, modes, j, "right");
    FArray<cplx, 2> zl = unit_cartesian_mode(m, cells, modesl, j, "left");
    const double as = std::abs(binormalise(zr, zl));
    if (!(as > 0.0) || !std::isfinite(as))
      fail("right and left mode " + std::to_string(j) +
           (as == 0.0 ? " are orthogonal in Cartesian components (zero overlap)"
                      : " have no finite overlap in Cartesian components") +
           ", so the pair cannot be bi-normalised");
    for (int c = 1; c <= 3; ++c)
      for (std::int32_t p = 1; p <= nmag; ++p) {
        pm.right(p, c, j) = zr(p, c);
        pm.left(p, c, j) = std::conj(zl(p, c));
      }
  }
  return pm;
}

void check_projection_run(double tframe, const std::string& fname, std::int32_t nn) {
  if (!(tframe > 0.0) || !std::isfinite(tframe))
    fail("the frame interval TFRAME must be a positive number (it is " + io::free_real(tframe) +
         "): the projections are taken once per frame");
  if (nn < 1) fail("the run needs at least one mode to project on (NN = " + std::to_string(nn) + ")");
  std::vector<std::string> own = {"modes.dat", "phases.dat", "modesmax.dat", "modes01.dat", "modes03.dat"};
  for (std::int32_t s = 1; s <= nn; ++s) own.push_back(mode_file_name(s));
  // The name is looked at as a path: one the script did not give (empty) is refused first.
  io::refuse_open_output(fname);
  check_trace_name(fname, own, "one of the files of the projection run");
}

void project_on_modes(const std::vector<double>& dm, const std::vector<std::int32_t>& npos,
                      const FArray<cplx, 3>& modes2l, std::vector<cplx>& p) {
  const long ncell = static_cast<long>(npos.size()), nmag = modes2l.extent(0), nn = modes2l.extent(2);
  const cplx* l = modes2l.data();
  // The modes are independent; each one's sum runs serially. The work is bound by reading the modes
  // (16 bytes per product), which the threads share out.
#pragma omp parallel for schedule(static) if (nn * ncell >= kParallelProducts)
  for (long s = 0; s < nn; ++s) {
    cplx sum = 0.0;
    const cplx* ls = l + 3 * nmag * s;
    for (long q = 0; q < ncell; ++q) {
      const long n = npos[static_cast<std::size_t>(q)] - 1;
      for (long c = 0; c < 3; ++c) sum += dm[static_cast<std::size_t>(3 * q + c)] * ls[n + nmag * c];
    }
    p[static_cast<std::size_t>(s)] = sum;
  }
}

double projection_phase(cplx p) {
  return quadrant_angle(p.real(), p.imag()).value_or(0.0);
}

std::string write_projection_summary(const ProjectionTables& t, double tframe, double gyro) {
  const long nn = t.max.extent(0);
  {
    io::TextOut file("modesmax.dat");
    for (long s = 1; s <= nn; ++s) file.record(io::fmt_f(t.max(s), 15, 3));
    file.close();
  }
  write_frame_table("modes01.dat", t, strong_modes(t, kTable01), tframe, gyro);
  write_frame_table("modes03.dat", t, strong_modes(t, kTable03), tframe, gyro);
  // One file after the other, so that a run with many strong modes never holds many files open.
  std::string last;
  for (std::int32_t s : strong_modes(t, kModeFile)) {
    last = mode_file_name(s);
    io::TextOut file(last);
    for (long f = 1; f <= t.frames; ++f)
      file.record(io::fmt_f(nominal_time(f, tframe, gyro), 15, 10) + io::fmt_f(t.amp(f, s), 15, 3) +
                  io::fmt_f(t.phase(f, s), 9, 5));
    file.close();
  }
  return last;
}

ProjectionOutcome fm3(FArray<double, 4>& m, const FieldContext& f, const AppliedField& applied, double gyro,
                      double dt, double tend, const std::string& fname, const FArray<cplx, 3>& modes2l,
                      const FArray<std::int32_t, 3>& num, double tframe, io::TextOut& out) {
  check_time_run(dt, gyro, tend);
  const std::int32_t nmag = static_cast<std::int32_t>(modes2l.extent(0));
  const std::int32_t nn = static_cast<std::int32_t>(modes2l.extent(2));
  check_projection_run(tframe, fname, nn);
  check_cell_positions(CellNumbering{*f.masque, num, nmag});
  // Counting the frames takes every step of the clock: a run whose files cannot fit is refused first
  // (per frame a line of modes.dat and of phases.dat, 15 + 24 NN bytes, and the tables of the summary).
  const double steps = run_steps(dt, gyro, tend);
  const double frames = run_frames(steps, dt, gyro, tframe);
  require_run_space(fname, steps, frames * 2.0 * (15.0 + 24.0 * nn), 5.0 + nn);
  // The amplitude and phase tables hold every frame of every mode (8 bytes each) until the summary files
  // are written at the end.
  require_memory(16.0 * frames * nn, "the projection tables of " + number_text(frames) + " frames of " +
                                         std::to_string(nn) + " modes");

  // The frame clock starts past one frame interval, so that the first step already ends in a frame.
  const RunClock start_clock{gyro, dt, tend, tframe, 0.0, gyro * tframe + 1.0};
  ProjectionOutcome r;
  ProjectionTables& t = r.tables;
  t.frames = frames_of_run(start_clock);
  t.amp.allocate(Range{1, t.frames}, Range{1, nn});
  t.phase.allocate(Range{1, t.frames}, Range{1, nn});
  t.max.allocate(Range{1, nn});
  const double start = cpu_seconds();
  Projector projector(f.cells, num, m, modes2l);

  RkWorkspace ws(m);
  const double ms1 = (*f.ms)(1);
  // The three files of the run are opened once the first step has passed its checks: a run that cannot
  // start leaves earlier files of these names as they were.
  std::optional<io::TextOut> trace, modes_file, phases_file;
  RunClock clock = start_clock;
  long frame = 0;
  StabilityWatch stability;
  for (;;) {
    const TracedStep traced = checked_step(m, f, applied, dt, clock.t, gyro, ms1, ws);
    if (!trace) {
      trace.emplace(fname, io::Writing::kGrowing);
      modes_file.emplace("modes.dat", io::Writing::kGrowing);
      phases_file.emplace("phases.dat", io::Writing::kGrowing);
    }
    write_trace_record(*trace, clock.t, gyro, traced);
    stability.check(traced.step, clock.t / gyro);
    ++r.steps;
    const RunClock::Tick tick = clock.tick();
    if (tick.frame) {
      // The tables were sized by the same clock; a frame beyond them would be a fault of the count.
      if (++frame > t.frames) fail("the run takes more frames than its tables were sized for");
      projector.project(m);
      for (std::int32_t s = 1; s <= nn; ++s) {
        const cplx p = projector.proj[static_cast<std::size_t>(s - 1)];
        const double amp = std::sqrt(p.real() * p.real() + p.imag() * p.imag());
        if (!std::isfinite(amp))
          fail("the projection of the change of M on mode " + std::to_string(s) + " at time " +
               number_text(clock.t / gyro) + " is too large to represent (MS too large?)");
        t.amp(frame, s) = amp;
        if (amp > t.gmax) t.gmax = amp;
        if (amp > t.max(s)) t.max(s) = amp;
        t.phase(frame, s) = projection_phase(p);
      }
      modes_file->put(io::fmt_f(clock.t / gyro, 15, 10));
      phases_file->put(io::fmt_f(clock.t / gyro, 15, 10));
      for (std::int32_t s = 1; s <= nn; ++s) {
        modes_file->put(io::fmt_f(t.amp(frame, s), 15, 3));
        phases_file->put(io::fmt_f(t.phase(frame, s), 9, 5));
      }
      modes_file->free_end();
      phases_file->free_end();
    }
    if (tick.last) break;
  }
  out.free({"time spent ", cpu_seconds() - start});
  modes_file->close();
  phases_file->close();
  trace->close();
  r.last_mode_file = write_projection_summary(t, tframe, gyro);
  return r;
}

}  // namespace navek
