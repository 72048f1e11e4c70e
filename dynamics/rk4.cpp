// Runge-Kutta step and applied field; see rk4.h.
#include "dynamics/rk4.h"

#include <algorithm>
#include <cmath>

#include "base/error.h"

namespace navek {
namespace {

long cells_of(const FArray<double, 4>& a) {
  return a.extent(0) * a.extent(1) * a.extent(2);
}

// The torque tq = -(m x h) of cell p.
inline void torque_at(const double* md, const double* hd, long p, long nc, double tq[3]) {
  const double mx = md[p], my = md[p + nc], mz = md[p + 2 * nc];
  const double hx = hd[p], hy = hd[p + nc], hz = hd[p + 2 * nc];
  tq[0] = -(my * hz - mz * hy);
  tq[1] = -(mz * hx - mx * hz);
  tq[2] = -(mx * hy - my * hx);
}

// The applied field h0 + Re(hrf z) of element q, z = exp(-i omega t).
struct AppliedAt {
  AppliedAt(const AppliedField& applied, double t)
      : h0(applied.h0->data()), rf(applied.hrf ? applied.hrf->data() : nullptr) {
    const std::complex<double> z = std::exp(std::complex<double>(0.0, -applied.omega * t));
    zr = z.real();
    zi = z.imag();
  }
  double operator()(long q) const { return h0[q] + (rf ? rf[q].real() * zr - rf[q].imag() * zi : 0.0); }
  const double* h0;
  const std::complex<double>* rf;
  double zr, zi;
};

// k := dt * tq with tq = -(m x h) on the magnetic cells (0 elsewhere); returns whether k is all zero.
bool torque_increment(const FArray<double, 4>& m, const FArray<double, 4>& h,
                      const FArray<std::int32_t, 3>& masque, double dt, FArray<double, 4>& k) {
  const long nc = cells_of(m);
  const double* md = m.data();
  const double* hd = h.data();
  const std::int32_t* mk = masque.data();
  double* kd = k.data();
  bool zero = true;
#pragma omp parallel for schedule(static) reduction(&& : zero) if (nc > 4096)
  for (long p = 0; p < nc; ++p) {
    double t[3] = {0.0, 0.0, 0.0};
    if (mk[p] != 0) torque_at(md, hd, p, nc, t);
    for (int c = 0; c < 3; ++c) kd[p + c * nc] = dt * t[c];
    zero = zero && t[0] == 0.0 && t[1] == 0.0 && t[2] == 0.0;
  }
  return zero;
}

// The end of a stage and the start of the next on the cells [begin, end): k := dt * tq of the stage
// state m in its field h, then h := the applied field (`field`) and m := m0 + w k. Returns whether k is
// all zero there; with `energy`, also -m.h of the stage state summed over the magnetic cells.
bool next_stage(long begin, long end, long nc, double* md, double* hd, const std::int32_t* mk, double dt,
                double* kd, const AppliedAt& field, const double* m0d, double w, double* energy) {
  bool zero = true;
  double e = 0.0;
  for (long p = begin; p < end; ++p) {
    double tq[3] = {0.0, 0.0, 0.0};
    if (mk[p] != 0) {
      torque_at(md, hd, p, nc, tq);
      e -= md[p] * hd[p];
      e -= md[p + nc] * hd[p + nc];
      e -= md[p + 2 * nc] * hd[p + 2 * nc];
    }
    zero = zero && tq[0] == 0.0 && tq[1] == 0.0 && tq[2] == 0.0;
    for (int c = 0; c < 3; ++c) {
      const long q = p + c * nc;
      kd[q] = dt * tq[c];
      hd[q] = field(q);
      md[q] = m0d[q] + w * kd[q];
    }
  }
  if (energy) *energy = e;
  return zero;
}

}  // namespace

void inith(FArray<double, 4>& h, const AppliedField& applied, double t) {
  const long n = 3 * cells_of(h);
  double* hd = h.data();
  const AppliedAt field(applied, t);
#pragma omp parallel for schedule(static) if (n > 12288)
  for (long p = 0; p < n; ++p) hd[p] = field(p);
}

void calctorque(const FArray<double, 4>& m, const FArray<double, 4>& h, FArray<double, 4>& tq,
                const FArray<std::int32_t, 3>& masque) {
  torque_increment(m, h, masque, 1.0, tq);
}

RkWorkspace::RkWorkspace(const FArray<double, 4>& like) {
  const std::array<Range, 4> b = {
      Range{like.lbound(0), like.ubound(0)}, Range{like.lbound(1), like.ubound(1)},
      Range{like.lbound(2), like.ubound(2)}, Range{like.lbound(3), like.ubound(3)}};
  for (FArray<double, 4>* a : {&m0, &h, &k1, &k2, &k3}) a->allocate(b);
}

RkStep iterate(FArray<double, 4>& m, const FieldContext& f, const AppliedField& applied, double dt, double t,
               RkWorkspace& ws) {
  ws.load.check();
  const FArray<std::int32_t, 3>& masque = *f.masque;
  const long nc = cells_of(m), rows = m.extent(1) * m.extent(2);
  const std::int32_t* mk = masque.data();
  double* md = m.data();
  double* hd = ws.h.data();
  double* m0 = ws.m0.data();
  const double *k1 = ws.k1.data(), *k2 = ws.k2.data(), *k3 = ws.k3.data();
  // Sums over the cells are kept per row and added in row order: they do not depend on the threads.
  ws.rows.resize(static_cast<std::size_t>(rows));
  RkWorkspace::Row* row = ws.rows.data();
  RkStep r;
  // The start, on each row before the first field reads it: m0 := m, h := the applied field at t, and
  // the sum of m over the magnetic cells.
  const AppliedAt start_field(applied, t);
  auto start = [&](long w, long begin, long end) {
    for (int c = 0; c < 3; ++c) {
      double s = 0.0;
      for (long p = begin; p < end; ++p) {
        const long q = p + c * nc;
        m0[q] = md[q];
        hd[q] = start_field(q);
        if (mk[p] != 0) s += md[q];
      }
      row[w].msum[c] = s;
    }
  };

  // The stages: each row, as soon as its field is complete, ends its stage (the torque k of the stage
  // state; for the first, also the energy of the starting state and whether its torque is zero) and
  // starts the next one (m := m0 + w k, h := the applied field at the next stage time).
  const double thalf = t + 0.5 * dt;
  auto make_stage = [&](FArray<double, 4>& k, double tnext, double w, bool first) {
    return [&, kd = k.data(), field = AppliedAt(applied, tnext), w, first](long w_row, long begin, long end) {
      const bool zero =
          next_stage(begin, end, nc, md, hd, mk, dt, kd, field, m0, w, first ? &row[w_row].energy : nullptr);
      if (first) row[w_row].still = zero;
    };
  };
  auto stage1 = make_stage(ws.k1, thalf, 0.5, true);
  auto stage2 = make_stage(ws.k2, thalf, 0.5, false);
  auto stage3 = make_stage(ws.k3, t + dt, 1.0, false);

  // The last stage: k4 := dt * tq, m := (k4 + k1)/6 + (k3 + k2)/3 + m0, then back on the sphere of radius
  // ms on the magnetic cells, row by row as the field completes.
  const FArray<double, 1>& ms = *f.ms;
  const double tan2_turn = std::tan(kUnstableTurn) * std::tan(kUnstableTurn);
  const double growth2 = (1.0 + kUnstableGrowth) * (1.0 + kUnstableGrowth);
  auto last = [&](long w_row, long begin, long end) {
    long zero_cells = 0, lost_cells = 0;
    double unstable_turn = 0.0;
    for (long p = begin; p < end; ++p) {
      double tq[3] = {0.0, 0.0, 0.0};
      if (mk[p] != 0) torque_at(md, hd, p, nc, tq);
      for (int c = 0; c < 3; ++c) {
        const long q = p + c * nc;
        md[q] = (dt * tq[c] + k1[q]) / 6.0 + (k3[q] + k2[q]) / 3.0 + m0[q];
      }
      if (mk[p] == 0) continue;
      const double x = md[p], y = md[p + nc], z = md[p + 2 * nc];
      double len = std::sqrt(x * x + y * y + z * z);
      if (len == 0.0) {
        ++zero_cells;
        continue;
      }
      {
        // Stability: a vector that came out longer by more than kUnstableGrowth and turned by more than
        // kUnstableTurn (the angle between the start and end vectors, compared through its tangent, so
        // that most cells cost no arctangent).
        const double ax = m0[p], ay = m0[p + nc], az = m0[p + 2 * nc];
        const double dot = ax * x + ay * y + az * z;
        const double cx = ay * z - az * y, cy = az * x - ax * z, cz = ax * y - ay * x;
        const double cross2 = cx * cx + cy * cy + cz * cz;
        if (x * x + y * y + z * z > growth2 * (ax * ax + ay * ay + az * az) &&
            (dot <= 0.0 || cross2 > tan2_turn * dot * dot))
          unstable_turn = std::max(unstable_turn, std::atan2(std::sqrt(cross2), dot));
      }
      if (!std::isfinite(len)) {
        // The squares overflowed (a step far too large for the field): the length of the scaled vector,
        // so that a finite vector keeps its direction instead of being divided down to zero.
        const double big = std::max({std::fabs(x), std::fabs(y), std::fabs(z)});
        len = std::isfinite(big)
                  ? big * std::sqrt((x / big) * (x / big) + (y / big) * (y / big) + (z / big) * (z / big))
                  : big;
        if (!std::isfinite(len)) {
          ++lost_cells;
          continue;
        }
      }
      const double msm = ms(mk[p]);
      md[p] = x * msm / len;
      md[p + nc] = y * msm / len;
      md[p + 2 * nc] = z * msm / len;
    }
    row[w_row].zero_cells = zero_cells;
    row[w_row].lost_cells = lost_cells;
    row[w_row].unstable_turn = unstable_turn;
  };
  const RowPass passes[4] = {row_pass(stage1), row_pass(stage2), row_pass(stage3), row_pass(last)};
  add_fields(f, m, ws.h, row_pass(start), passes, 4);

  double e = 0.0;
  r.still = true;
  for (long w = 0; w < rows; ++w) {
    const RkWorkspace::Row& x = row[w];
    for (int c = 0; c < 3; ++c) r.msum[static_cast<std::size_t>(c)] += x.msum[c];
    e += x.energy;
    r.still = r.still && x.still;
    r.zero_cells += x.zero_cells;
    r.lost_cells += x.lost_cells;
    r.unstable_turn = std::max(r.unstable_turn, x.unstable_turn);
  }
  r.e = e / static_cast<double>(f.cells.size());
  return r;
}

void StabilityWatch::check(const RkStep& step, double time) {
  if (warned_ || !(step.unstable_turn > 0.0)) return;
  warned_ = true;
  warn("the run is unstable from " + clock_ + " " + number_text(time) + " on: in the step from that time a " +
       "cell's magnetization turned by " + number_text(step.unstable_turn) +
       " rad and grew in length, the sign of a time step too large for the fields (the exchange field of " +
       "the smallest cells sets the limit); the results that follow are not to be trusted: take a smaller " +
       "time step");
}

}  // namespace navek
