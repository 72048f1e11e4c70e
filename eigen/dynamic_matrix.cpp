// Pair blocks and the dense and sparse dynamic matrices; see dynamic_matrix.h.
#include "eigen/dynamic_matrix.h"

#include <omp.h>

#include <atomic>
#include <cmath>
#include <string>
#include <utility>

#include "base/error.h"
#include "base/progress.h"
#include "base/resources.h"
#include "eigen/frame.h"

namespace navek {
namespace {

// Below these sizes a thread team costs more than it saves. The sparse product runs thousands of times in
// one Arnoldi solve; with the BLAS kept on one thread during the iteration a team pays off from some 1e5
// entries (a 2000-cell sample with a 50 nm cut-off solves 4.6x faster on 8 idle cores). A team waits for
// its slowest thread at every product, so on a machine whose cores other jobs keep busy the iteration
// sizes its teams to the cores they leave free (numeric/threads.h).
constexpr long kParallelPairs = 4096;
constexpr std::int64_t kParallelEntries = std::int64_t{1} << 16;

// [v]x: the matrix of u -> v x u, row-major 3 x 3.
void cross_matrix(const double v[3], double c[9]) {
  c[0] = 0.0, c[1] = -v[2], c[2] = v[1];
  c[3] = v[2], c[4] = 0.0, c[5] = -v[0];
  c[6] = -v[1], c[7] = v[0], c[8] = 0.0;
}

// c := a b, row-major 3 x 3.
void mul33(const double a[9], const double b[9], double c[9]) {
  for (int r = 0; r < 3; ++r)
    for (int s = 0; s < 3; ++s)
      c[3 * r + s] = a[3 * r] * b[s] + a[3 * r + 1] * b[3 + s] + a[3 * r + 2] * b[6 + s];
}

}  // namespace

CellList::CellList(const Equilibrium& eq)
    : nx_(eq.masque.ubound(0)), ny_(eq.masque.ubound(1)), nz_(eq.masque.ubound(2)) {
  const long nmat = eq.aij.allocated() ? eq.aij.ubound(5) : 0;
  by_pos_.resize(static_cast<std::size_t>(eq.nmag));
  before_.reserve(static_cast<std::size_t>((nx_ + 1) * (ny_ + 1) * (nz_ + 1)) + 1);
  for (long i = 0; i <= nx_; ++i)
    for (long j = 0; j <= ny_; ++j)
      for (long k = 0; k <= nz_; ++k) {
        before_.push_back(static_cast<std::uint32_t>(pos_.size()));
        const std::int32_t mat = eq.masque(i, j, k);
        if (mat == 0) continue;
        const std::int32_t n = eq.num(i, j, k);
        if (n < 1 || n > eq.nmag)
          fail("magnetic cell (" + std::to_string(i) + ", " + std::to_string(j) + ", " + std::to_string(k) +
               ") has no position of the numbering");
        if (mat < 1 || mat > nmat)
          fail("magnetic cell (" + std::to_string(i) + ", " + std::to_string(j) + ", " + std::to_string(k) +
               ") has material " + std::to_string(mat) + ", which the tensor does not hold");
        by_pos_[static_cast<std::size_t>(n - 1)].push_back(static_cast<std::uint32_t>(pos_.size()));
        ijk_.insert(ijk_.end(), {static_cast<std::int32_t>(i), static_cast<std::int32_t>(j),
                                 static_cast<std::int32_t>(k)});
        mat_.push_back(mat);
        pos_.push_back(n);
      }
  before_.push_back(static_cast<std::uint32_t>(pos_.size()));
}

PairBlocks::PairBlocks(const Equilibrium& eq, CellList list) : CellList(std::move(list)) {
  const long nmat = eq.aij.allocated() ? eq.aij.ubound(5) : 0;
  slice_ = static_cast<std::size_t>((2 * nx() + 1) * (2 * ny() + 1) * (2 * nz() + 1));
  const std::size_t ncell = cells();
  p_.resize(6 * ncell);
  q_.reserve(6 * ncell);
  self_.reserve(4 * ncell);
  for (std::size_t c = 0; c < ncell; ++c) {
    const long i = this->i(c), j = this->j(c), k = this->k(c);
    const double m1[3] = {eq.m(i, j, k, 1), eq.m(i, j, k, 2), eq.m(i, j, k, 3)};
    const double hh[3] = {eq.h(i, j, k, 1), eq.h(i, j, k, 2), eq.h(i, j, k, 3)};
    const double ms1 = eq.ms(material(c));
    const Frame f = calcmatr(m1[0], m1[1], m1[2]);
    // Damping factor I + (beta/MS1) [m1]x.
    double damp[9], mx[9];
    cross_matrix(m1, mx);
    for (int e = 0; e < 9; ++e) damp[e] = eq.beta * mx[e] / ms1;
    damp[0] += 1.0, damp[4] += 1.0, damp[8] += 1.0;
    // P = F^T(1:2, :) (damp [m1]x).
    double dm[9];
    mul33(damp, mx, dm);
    double* p = &p_[6 * c];
    for (int a = 0; a < 2; ++a)
      for (int d = 0; d < 3; ++d)
        p[a + 2 * d] = f(1, a + 1) * dm[d] + f(2, a + 1) * dm[3 + d] + f(3, a + 1) * dm[6 + d];
    // Q = F(:, 1:2).
    for (int e = 0; e < 2; ++e)
      for (int r = 0; r < 3; ++r) q_.push_back(f(r + 1, e + 1));
    // Self term: F^T(1:2, :) (damp G - s I) F(:, 1:2) with G v = v x H and s = m1 . MP / MS1.
    double g[9], hx[9], dg[9];
    cross_matrix(hh, hx);
    for (int e = 0; e < 9; ++e) g[e] = -hx[e];
    mul33(damp, g, dg);
    const double s = (m1[0] * eq.mp[0] + m1[1] * eq.mp[1] + m1[2] * eq.mp[2]) / ms1;
    dg[0] -= s, dg[4] -= s, dg[8] -= s;
    for (int r = 0; r < 2; ++r)
      for (int a = 0; a < 2; ++a) {
        double t = 0.0;
        for (int u = 0; u < 3; ++u)
          for (int w = 0; w < 3; ++w) t += f(u + 1, a + 1) * dg[3 * u + w] * f(w + 1, r + 1);
        self_.push_back(t);
      }
  }

  // The tensor blocks of the offsets -n..n, nine values each, one slice per material; the offset along z
  // varies fastest, as the cells do in visiting order, so that neighbouring row cells read neighbouring
  // blocks.
  packed_.resize(9 * slice_ * static_cast<std::size_t>(nmat));
  for (long mat = 1; mat <= nmat; ++mat)
    for (long di = -nx(); di <= nx(); ++di)
      for (long dj = -ny(); dj <= ny(); ++dj)
        for (long dk = -nz(); dk <= nz(); ++dk) {
          const long off = offset_index(di, dj, dk);
          double* t =
              &packed_[9 * (static_cast<std::size_t>(mat - 1) * slice_ + static_cast<std::size_t>(off))];
          for (int c = 1; c <= 3; ++c)
            for (int d = 1; d <= 3; ++d) t[(d - 1) + 3 * (c - 1)] = eq.aij(di, dj, dk, d, c, mat);
        }
}

DenseMatrix assemble_dense(const Equilibrium& eq) {
  const PairBlocks pb(eq);
  DenseMatrix a;
  a.n = 2 * eq.nmag;
  const long n = a.n;
  a.a = numeric::WorkArray(static_cast<std::size_t>(n) * static_cast<std::size_t>(n));
  const auto& cols = pb.cells_of_position();
  const long ncell = static_cast<long>(pb.cells());
  const bool parallel = ncell * ncell >= kParallelPairs;
  // Each thread owns the two columns of its positions: it clears them, adds the blocks of every row cell
  // against the cells of the column position (row cell slowest, as the pairs are ordered), and divides
  // the rows by their cell counts.
#pragma omp parallel for schedule(dynamic, 4) if (parallel)
  for (long p2 = 0; p2 < eq.nmag; ++p2) {
    double* c0 = &a.a[static_cast<std::size_t>(2 * p2) * static_cast<std::size_t>(n)];
    double* c1 = c0 + n;
    for (long r = 0; r < n; ++r) c0[r] = 0.0, c1[r] = 0.0;
    for (long r1 = 0; r1 < ncell; ++r1) {
      const long row = 2 * (pb.position(static_cast<std::size_t>(r1)) - 1);
      for (std::uint32_t r2 : cols[static_cast<std::size_t>(p2)]) {
        double b[4];
        pb.block(static_cast<std::size_t>(r1), r2, b);
        c0[row] += b[0];
        c0[row + 1] += b[1];
        c1[row] += b[2];
        c1[row + 1] += b[3];
      }
    }
    for (long p1 = 0; p1 < eq.nmag; ++p1) {
      const double d = static_cast<double>(eq.degr(p1 + 1));
      c0[2 * p1] /= d, c0[2 * p1 + 1] /= d;
      c1[2 * p1] /= d, c1[2 * p1 + 1] /= d;
    }
  }
  return a;
}

NearColumns::NearColumns(const CellList& cells, double dx, double dy, double dz, double rcut)
    : nx_(cells.nx()), ny_(cells.ny()), nz_(cells.nz()) {
  reach_.resize(static_cast<std::size_t>((2 * nx_ + 1) * (2 * ny_ + 1)));
  std::vector<Column> offsets;
  for (long di = -nx_; di <= nx_; ++di)
    for (long dj = -ny_; dj <= ny_; ++dj) {
      // The test of the pairs, with the squares of the offsets formed as integers; it only turns false
      // as |dk| grows, so the last dk that passes is found by bisection.
      const auto near = [&](long dk) {
        return std::sqrt(static_cast<double>(di * di) * dx * dx + static_cast<double>(dj * dj) * dy * dy +
                         static_cast<double>(dk * dk) * dz * dz) <= rcut;
      };
      long reach = -1;
      if (near(0)) {
        long far = nz_ + 1;  // the first dk known to fail (beyond the grid counts as failing)
        reach = 0;
        while (far - reach > 1) {
          const long mid = reach + (far - reach) / 2;
          (near(mid) ? reach : far) = mid;
        }
        offsets.push_back(
            {static_cast<std::int32_t>(di), static_cast<std::int32_t>(dj), static_cast<std::int32_t>(reach)});
      }
      reach_[static_cast<std::size_t>((dj + ny_) + (2 * ny_ + 1) * (di + nx_))] =
          static_cast<std::int32_t>(reach);
    }
  std::vector<Column> held;
  for (long i = 0; i <= nx_; ++i)
    for (long j = 0; j <= ny_; ++j)
      if (cells.before(i, j, nz_ + 1) > cells.before(i, j, 0))
        held.push_back({static_cast<std::int32_t>(i), static_cast<std::int32_t>(j), 0});
  by_offset_ = offsets.size() <= held.size();
  list_ = by_offset_ ? std::move(offsets) : std::move(held);
}

namespace {

// Processor time on one thread of one column of one row cell in the count (two reads of the cell counts),
// measured on the development machine (release build, BM_SparseCount of bench/eigen_arnoldi.cpp: 3.4 ns)
// and rounded up, since the counts of a large grid are read from memory rather than from the cache: the
// estimate of the notice that a long count gives.
constexpr double kColumnSeconds = 4e-9;

}  // namespace

double sparse_layout_seconds(const CellList& cells, const NearColumns& near) {
  return static_cast<double>(cells.cells()) * static_cast<double>(near.walk()) * kColumnSeconds /
         omp_get_max_threads();
}

SparseRows sparse_layout(const CellList& cells, const NearColumns& near, double stop_bytes) {
  const auto& rows = cells.cells_of_position();
  const long npos = static_cast<long>(rows.size());
  const double work_units = static_cast<double>(cells.cells()) * static_cast<double>(near.walk());
  LongWork work("the count of the cell pairs within the cut-off (" + std::to_string(cells.cells()) +
                    " cells, each looking at " + std::to_string(near.walk()) + " columns of cells)",
                sparse_layout_seconds(cells, near), static_cast<double>(npos));
  SparseRows a;
  a.n = static_cast<int>(2 * npos);
  a.row_start.assign(static_cast<std::size_t>(a.n) + 1, 0);
  std::vector<std::int64_t> pairs(static_cast<std::size_t>(npos), 0);
  // The pairs counted so far are summed only when a limit watches them; the count of each position
  // is its own, whoever takes it.
  const bool watched = stop_bytes < HUGE_VAL;
  const double stop_pairs = stop_bytes / kSparsePairBytes;
  std::atomic<std::int64_t> counted{0};
  std::atomic<bool> full{false}, cut{false};
#pragma omp parallel for schedule(dynamic, 4) if (work_units >= kParallelPairs)
  for (long p1 = 0; p1 < npos; ++p1) {
    std::int64_t count = 0;
    for (std::uint32_t r1 : rows[static_cast<std::size_t>(p1)]) {
      if (watched && full.load(std::memory_order_relaxed)) {
        cut.store(true, std::memory_order_relaxed);
        break;
      }
      std::int64_t c = 0;
      near.for_each(cells, r1, [&](std::uint32_t first, std::uint32_t end) { c += end - first; });
      count += c;
      if (watched && static_cast<double>(counted.fetch_add(c, std::memory_order_relaxed) + c) > stop_pairs)
        full.store(true, std::memory_order_relaxed);
    }
    pairs[static_cast<std::size_t>(p1)] = count;
    work.advance();
  }
  // Cells left out hold a pair each at least (the cell with itself), so the matrix has more pairs than
  // were counted. A count that passed the limit with its last cells is complete: its size is exact.
  if (cut) {
    const std::int64_t n = counted;
    refuse_memory(kSparsePairBytes * static_cast<double>(n), stop_bytes,
                  "the sparse dynamic matrix of more than " + std::to_string(n) + " cell pairs", true);
  }
  // Each pair puts two entries into each of the two rows of its row position.
  for (long p1 = 0; p1 < npos; ++p1) {
    const std::int64_t c = pairs[static_cast<std::size_t>(p1)];
    a.npair += c;
    a.row_start[static_cast<std::size_t>(2 * p1 + 1)] = a.row_start[static_cast<std::size_t>(2 * p1)] + 2 * c;
    a.row_start[static_cast<std::size_t>(2 * p1 + 2)] =
        a.row_start[static_cast<std::size_t>(2 * p1 + 1)] + 2 * c;
  }
  return a;
}

void require_sparse_memory(const SparseRows& a) {
  // A cut-off that takes in most pairs of a large sample asks for a matrix as large as the dense one.
  require_memory(12.0 * static_cast<double>(a.row_start.back()),
                 "the sparse dynamic matrix of " + std::to_string(a.npair) + " cell pairs");
}

void sparse_fill(SparseRows& a, const PairBlocks& pb, const NearColumns& near,
                 const FArray<std::int32_t, 1>& degr) {
  const auto& rows = pb.cells_of_position();
  const long npos = static_cast<long>(rows.size());
  const std::size_t nnz = static_cast<std::size_t>(a.row_start.back());
  require_sparse_memory(a);
  a.col.resize(nnz);
  a.val.resize(nnz);
  const bool parallel =
      static_cast<double>(pb.cells()) * static_cast<double>(near.walk()) + static_cast<double>(a.npair) >=
      kParallelPairs;
#pragma omp parallel for schedule(dynamic, 4) if (parallel)
  for (long p1 = 0; p1 < npos; ++p1) {
    const double d = static_cast<double>(degr(p1 + 1));
    std::size_t e0 = static_cast<std::size_t>(a.row_start[static_cast<std::size_t>(2 * p1)]);
    std::size_t e1 = static_cast<std::size_t>(a.row_start[static_cast<std::size_t>(2 * p1 + 1)]);
    for (std::uint32_t r1 : rows[static_cast<std::size_t>(p1)])
      near.for_each(pb, r1, [&](std::uint32_t first, std::uint32_t end) {
        for (std::uint32_t r2 = first; r2 < end; ++r2) {
          double b[4];
          pb.block(r1, r2, b);
          const std::int32_t c = 2 * (pb.position(r2) - 1);
          a.col[e0] = c, a.val[e0++] = b[0] / d;
          a.col[e0] = c + 1, a.val[e0++] = b[2] / d;
          a.col[e1] = c, a.val[e1++] = b[1] / d;
          a.col[e1] = c + 1, a.val[e1++] = b[3] / d;
        }
      });
  }
}

void sparse_product(const SparseRows& a, const double* x, double* y) {
  const long n = a.n;
  const std::int64_t* start = a.row_start.data();
  const std::int32_t* col = a.col.data();
  const double* val = a.val.data();
#pragma omp parallel for schedule(static) if (start[n] >= kParallelEntries)
  for (long r = 0; r < n; ++r) {
    double s = 0.0;
    for (std::int64_t e = start[r]; e < start[r + 1]; ++e) s += val[e] * x[col[e]];
    y[r] = s;
  }
}

}  // namespace navek
