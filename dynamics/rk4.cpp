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

// The end of a stage and the start of the next in one pass: k := dt * tq of the stage state m in its
// field h, then h := the applied field at time t and m := m0 + w k. Returns whether k is all zero.
// With `energy`, also -m.h of the stage state on the magnetic cells, summed per block of kSumBlock cells
// into energy[block].
bool torque_and_next_stage(FArray<double, 4>& m, FArray<double, 4>& h, const FArray<std::int32_t, 3>& masque,
                           double dt, FArray<double, 4>& k, const AppliedField& applied, double t,
                           const FArray<double, 4>& m0, double w, double* energy = nullptr) {
  const long nc = cells_of(m);
  double* md = m.data();
  double* hd = h.data();
  const double* m0d = m0.data();
  const std::int32_t* mk = masque.data();
  double* kd = k.data();
  const AppliedAt field(applied, t);
  const long blocks = (nc + kSumBlock - 1) / kSumBlock;
  bool zero = true;
#pragma omp parallel for schedule(static) reduction(&& : zero) if (nc > 4096)
  for (long b = 0; b < blocks; ++b) {
    double e = 0.0;
    const long end = std::min(nc, (b + 1) * kSumBlock);
    for (long p = b * kSumBlock; p < end; ++p) {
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
    if (energy) energy[b] = e;
  }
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
  const FArray<std::int32_t, 3>& masque = *f.masque;
  const long nc = cells_of(m);
  RkStep r;
  const long blocks = (nc + kSumBlock - 1) / kSumBlock;
  ws.msum.resize(static_cast<std::size_t>(3 * blocks));
  ws.energy.resize(static_cast<std::size_t>(blocks));
  double* msum = ws.msum.data();
  {
    // m0 := m, h := the applied field at t and the sum of m over the magnetic cells, in one pass.
    const AppliedAt field(applied, t);
    const double* md = m.data();
    const std::int32_t* mk = masque.data();
    double* m0 = ws.m0.data();
    double* hd = ws.h.data();
#pragma omp parallel for schedule(static) if (nc > 4096)
    for (long b = 0; b < blocks; ++b) {
      const long end = std::min(nc, (b + 1) * kSumBlock);
      for (int c = 0; c < 3; ++c) {
        double s = 0.0;
        for (long p = b * kSumBlock; p < end; ++p) {
          const long q = p + c * nc;
          m0[q] = md[q];
          hd[q] = field(q);
          if (mk[p] != 0) s += md[q];
        }
        msum[3 * b + c] = s;
      }
    }
  }
  add_field(f, m, ws.h);

  const double thalf = t + 0.5 * dt;
  r.still = torque_and_next_stage(m, ws.h, masque, dt, ws.k1, applied, thalf, ws.m0, 0.5, ws.energy.data());
  double e = 0.0;
  for (long b = 0; b < blocks; ++b) {
    for (int c = 0; c < 3; ++c) r.msum[static_cast<std::size_t>(c)] += msum[3 * b + c];
    e += ws.energy[static_cast<std::size_t>(b)];
  }
  r.e = e / static_cast<double>(f.cells.size());
  add_field(f, m, ws.h);
  torque_and_next_stage(m, ws.h, masque, dt, ws.k2, applied, thalf, ws.m0, 0.5);
  add_field(f, m, ws.h);
  torque_and_next_stage(m, ws.h, masque, dt, ws.k3, applied, t + dt, ws.m0, 1.0);
  add_field(f, m, ws.h);

  const std::int32_t* mk = masque.data();
  const FArray<double, 1>& ms = *f.ms;
  long zero_cells = 0, lost_cells = 0;
  double unstable_turn = 0.0;
  const double tan2_turn = std::tan(kUnstableTurn) * std::tan(kUnstableTurn);
  const double growth2 = (1.0 + kUnstableGrowth) * (1.0 + kUnstableGrowth);
  double* md = m.data();
  const double* hd = ws.h.data();
  const double *m0 = ws.m0.data(), *k1 = ws.k1.data(), *k2 = ws.k2.data(), *k3 = ws.k3.data();
  // k4 := dt * tq of the last stage, m := (k4 + k1)/6 + (k3 + k2)/3 + m0, then back on the sphere of
  // radius ms on the magnetic cells; one pass.
#pragma omp parallel for schedule(static) reduction(+ : zero_cells, lost_cells) reduction(max : unstable_turn) \
    if (nc > 4096)
  for (long p = 0; p < nc; ++p) {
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
  r.zero_cells = zero_cells;
  r.lost_cells = lost_cells;
  r.unstable_turn = unstable_turn;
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
