// Pair blocks and the dense and sparse dynamic matrices; see dynamic_matrix.h.
#include "eigen/dynamic_matrix.h"

#include <cmath>
#include <string>

#include "base/error.h"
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

PairBlocks::PairBlocks(const Equilibrium& eq)
    : nx_(eq.masque.ubound(0)), ny_(eq.masque.ubound(1)), nz_(eq.masque.ubound(2)) {
  const long nmat = eq.aij.allocated() ? eq.aij.ubound(5) : 0;
  slice_ = static_cast<std::size_t>((2 * nx_ + 1) * (2 * ny_ + 1) * (2 * nz_ + 1));
  by_pos_.resize(static_cast<std::size_t>(eq.nmag));

  for (long i = 0; i <= nx_; ++i)
    for (long j = 0; j <= ny_; ++j)
      for (long k = 0; k <= nz_; ++k) {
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

        const double m1[3] = {eq.m(i, j, k, 1), eq.m(i, j, k, 2), eq.m(i, j, k, 3)};
        const double hh[3] = {eq.h(i, j, k, 1), eq.h(i, j, k, 2), eq.h(i, j, k, 3)};
        const double ms1 = eq.ms(mat);
        const Frame f = calcmatr(m1[0], m1[1], m1[2]);
        // Damping factor I + (beta/MS1) [m1]x.
        double damp[9], mx[9];
        cross_matrix(m1, mx);
        for (int e = 0; e < 9; ++e) damp[e] = eq.beta * mx[e] / ms1;
        damp[0] += 1.0, damp[4] += 1.0, damp[8] += 1.0;
        // P = F^T(1:2, :) (damp [m1]x).
        double dm[9];
        mul33(damp, mx, dm);
        p_.resize(p_.size() + 6);
        double* p = &p_[p_.size() - 6];
        for (int a = 0; a < 2; ++a)
          for (int d = 0; d < 3; ++d)
            p[a + 2 * d] = f(1, a + 1) * dm[d] + f(2, a + 1) * dm[3 + d] + f(3, a + 1) * dm[6 + d];
        // Q = F(:, 1:2).
        for (int e = 0; e < 2; ++e)
          for (int c = 0; c < 3; ++c) q_.push_back(f(c + 1, e + 1));
        // Self term: F^T(1:2, :) (damp G - s I) F(:, 1:2) with G v = v x H and s = m1 . MP / MS1.
        double g[9], hx[9], dg[9];
        cross_matrix(hh, hx);
        for (int e = 0; e < 9; ++e) g[e] = -hx[e];
        mul33(damp, g, dg);
        const double s = (m1[0] * eq.mp[0] + m1[1] * eq.mp[1] + m1[2] * eq.mp[2]) / ms1;
        dg[0] -= s, dg[4] -= s, dg[8] -= s;
        for (int c = 0; c < 2; ++c)
          for (int a = 0; a < 2; ++a) {
            double t = 0.0;
            for (int u = 0; u < 3; ++u)
              for (int w = 0; w < 3; ++w) t += f(u + 1, a + 1) * dg[3 * u + w] * f(w + 1, c + 1);
            self_.push_back(t);
          }
      }

  // The tensor blocks of the offsets -n..n, nine values each, one slice per material; the offset along z
  // varies fastest, as the cells do in visiting order, so that neighbouring row cells read neighbouring
  // blocks.
  packed_.resize(9 * slice_ * static_cast<std::size_t>(nmat));
  for (long mat = 1; mat <= nmat; ++mat)
    for (long di = -nx_; di <= nx_; ++di)
      for (long dj = -ny_; dj <= ny_; ++dj)
        for (long dk = -nz_; dk <= nz_; ++dk) {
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

namespace {

// Whether each offset lies within the cut-off: sqrt(di^2 dx dx + dj^2 dy dy + dk^2 dz dz) <= rcut, the
// squares of the offsets formed as integers.
class CutOff {
 public:
  CutOff(const PairBlocks& pb, double dx, double dy, double dz, double rcut) : pb_(pb) {
    near_.resize(pb.offsets());
    for (long di = -pb.nx(); di <= pb.nx(); ++di)
      for (long dj = -pb.ny(); dj <= pb.ny(); ++dj)
        for (long dk = -pb.nz(); dk <= pb.nz(); ++dk) {
          const double dist =
              std::sqrt(static_cast<double>(di * di) * dx * dx + static_cast<double>(dj * dj) * dy * dy +
                        static_cast<double>(dk * dk) * dz * dz);
          near_[static_cast<std::size_t>(pb.offset_index(di, dj, dk))] = dist <= rcut;
        }
  }
  bool operator()(std::size_t r1, std::size_t r2) const {
    return near_[static_cast<std::size_t>(
        pb_.offset_index(pb_.i(r2) - pb_.i(r1), pb_.j(r2) - pb_.j(r1), pb_.k(r2) - pb_.k(r1)))];
  }

 private:
  const PairBlocks& pb_;
  std::vector<char> near_;
};

}  // namespace

SparseRows sparse_layout(const PairBlocks& pb, double dx, double dy, double dz, double rcut) {
  const CutOff near(pb, dx, dy, dz, rcut);
  const auto& rows = pb.cells_of_position();
  const long npos = static_cast<long>(rows.size());
  const long ncell = static_cast<long>(pb.cells());
  SparseRows a;
  a.n = static_cast<int>(2 * npos);
  a.row_start.assign(static_cast<std::size_t>(a.n) + 1, 0);
  std::vector<std::int64_t> pairs(static_cast<std::size_t>(npos), 0);
#pragma omp parallel for schedule(dynamic, 4) if (ncell * ncell >= kParallelPairs)
  for (long p1 = 0; p1 < npos; ++p1) {
    std::int64_t count = 0;
    for (std::uint32_t r1 : rows[static_cast<std::size_t>(p1)])
      for (long r2 = 0; r2 < ncell; ++r2)
        if (near(r1, static_cast<std::size_t>(r2))) ++count;
    pairs[static_cast<std::size_t>(p1)] = count;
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

void sparse_fill(SparseRows& a, const PairBlocks& pb, const FArray<std::int32_t, 1>& degr, double dx,
                 double dy, double dz, double rcut) {
  const CutOff near(pb, dx, dy, dz, rcut);
  const auto& rows = pb.cells_of_position();
  const long npos = static_cast<long>(rows.size());
  const long ncell = static_cast<long>(pb.cells());
  const std::size_t nnz = static_cast<std::size_t>(a.row_start.back());
  // A cut-off that takes in most pairs of a large sample asks for a matrix as large as the dense one.
  require_memory(12.0 * static_cast<double>(nnz),
                 "the sparse dynamic matrix of " + std::to_string(a.npair) + " cell pairs");
  a.col.resize(nnz);
  a.val.resize(nnz);
#pragma omp parallel for schedule(dynamic, 4) if (ncell * ncell >= kParallelPairs)
  for (long p1 = 0; p1 < npos; ++p1) {
    const double d = static_cast<double>(degr(p1 + 1));
    std::size_t e0 = static_cast<std::size_t>(a.row_start[static_cast<std::size_t>(2 * p1)]);
    std::size_t e1 = static_cast<std::size_t>(a.row_start[static_cast<std::size_t>(2 * p1 + 1)]);
    for (std::uint32_t r1 : rows[static_cast<std::size_t>(p1)])
      for (long r2 = 0; r2 < ncell; ++r2) {
        if (!near(r1, static_cast<std::size_t>(r2))) continue;
        double b[4];
        pb.block(r1, static_cast<std::size_t>(r2), b);
        const std::int32_t c = 2 * (pb.position(static_cast<std::size_t>(r2)) - 1);
        a.col[e0] = c, a.val[e0++] = b[0] / d;
        a.col[e0] = c + 1, a.val[e0++] = b[2] / d;
        a.col[e1] = c, a.val[e1++] = b[1] / d;
        a.col[e1] = c + 1, a.val[e1++] = b[3] / d;
      }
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
