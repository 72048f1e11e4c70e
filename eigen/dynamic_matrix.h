// The linearised dynamic matrix about an equilibrium: the 2 x 2 block of an ordered pair of magnetic
// cells (the response along e_theta, e_phi of the row cell to a deviation along e_theta, e_phi of the
// column cell), its assembly into the dense matrix of order 2 nmag, and the compressed-row sparse form
// of the pairs within a cut-off distance. Both solver paths evaluate the block with the same code.
//
// Ordering: entry 2(p-1)+q of a mode vector (0-based: 2(p-1)+q-1) is component q of position p; the
// motion is dx/dt = -A x.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/farray.h"
#include "numeric/lapack.h"

namespace navek {

// The equilibrium and the numbering that the matrices are built from (all read only).
struct Equilibrium {
  const FArray<double, 4>& m;    // magnetization (0:nx, 0:ny, 0:nz, 1:3)
  const FArray<double, 6>& aij;  // interaction tensor
  const FArray<double, 4>& h;    // effective field
  std::array<double, 3> mp;      // spin-current vector
  double beta;                   // damping factor
  const FArray<std::int32_t, 3>& masque;
  const FArray<std::int32_t, 3>& num;  // positions 1..nmag
  const FArray<double, 1>& ms;         // saturation magnetization per material
  std::int32_t nmag;
  const FArray<std::int32_t, 1>& degr;  // cells per position
};

// The magnetic cells in visiting order (i slowest, k fastest): their grid cells, materials and positions,
// the cells of each position, and for every grid cell how many magnetic cells come before it. The
// magnetic cells of one column (i, j) follow each other in that order, so those of its layers k1..k2 are
// the consecutive indices before(i, j, k1) .. before(i, j, k2 + 1) - 1: the pairs within a cut-off are
// counted and found column by column, without a test of every pair. A cell without a position of the
// numbering, or of a material the tensor does not hold, ends the run.
class CellList {
 public:
  explicit CellList(const Equilibrium& eq);

  std::size_t cells() const { return pos_.size(); }
  long nx() const { return nx_; }
  long ny() const { return ny_; }
  long nz() const { return nz_; }
  std::int32_t i(std::size_t c) const { return ijk_[3 * c]; }
  std::int32_t j(std::size_t c) const { return ijk_[3 * c + 1]; }
  std::int32_t k(std::size_t c) const { return ijk_[3 * c + 2]; }
  std::int32_t material(std::size_t c) const { return mat_[c]; }
  std::int32_t position(std::size_t c) const { return pos_[c]; }
  // Cells of each position, ascending (0-based position index).
  const std::vector<std::vector<std::uint32_t>>& cells_of_position() const { return by_pos_; }
  // Magnetic cells before the grid cell (i, j, k) in visiting order; k = nz + 1 counts the whole column.
  std::uint32_t before(long i, long j, long k) const {
    return before_[static_cast<std::size_t>(k + (nz_ + 1) * (j + (ny_ + 1) * i))];
  }

 private:
  long nx_, ny_, nz_;
  std::vector<std::int32_t> ijk_, mat_, pos_;
  std::vector<std::vector<std::uint32_t>> by_pos_;
  std::vector<std::uint32_t> before_;  // (nx + 1)(ny + 1)(nz + 1) + 1 entries
};

// The cells with what their blocks need: as row cell the 2 x 3 factor P = F^T(1:2, :) (I + (beta/MS)
// [m]x) [m]x, as column cell the 3 x 2 factor Q = F(:, 1:2), and for the pair of a cell with itself the
// 2 x 2 term of the field and spin current. The block of the pair (r1, r2) is P(r1) A(r1 - r2, material
// of r2) Q(r2), plus the self term when r1 = r2: the closed form of m1 x (A v) (+ v x H - s v on the
// diagonal pair), damped by (I + (beta/MS1) [m1]x) and rotated into the two frames. The tensor is held
// again, repacked (72 bytes per offset and material, about the size of the tensor itself), beside some
// 200 bytes per cell.
class PairBlocks : public CellList {
 public:
  explicit PairBlocks(const Equilibrium& eq) : PairBlocks(eq, CellList(eq)) {}
  // The blocks of the cells of `list`, made of the same equilibrium (taken over, not made again).
  PairBlocks(const Equilibrium& eq, CellList list);

  // Index of the offset (di, dj, dk), each within -n..n of its axis; dk varies fastest.
  long offset_index(long di, long dj, long dk) const {
    return (dk + nz()) + (2 * nz() + 1) * ((dj + ny()) + (2 * ny() + 1) * (di + nx()));
  }
  std::size_t offsets() const { return slice_; }

  // Block of the ordered pair (row cell r1, column cell r2), column-major: b[0] = (1,1), b[1] = (2,1),
  // b[2] = (1,2), b[3] = (2,2).
  void block(std::size_t r1, std::size_t r2, double b[4]) const {
    const double* a = tensor(r1, r2);
    const double* p = &p_[6 * r1];  // P(a, d) at p[a + 2 d]
    double pa[6];                   // P A, 2 x 3
    for (int c = 0; c < 3; ++c) {
      pa[2 * c] = p[0] * a[3 * c] + p[2] * a[3 * c + 1] + p[4] * a[3 * c + 2];
      pa[2 * c + 1] = p[1] * a[3 * c] + p[3] * a[3 * c + 1] + p[5] * a[3 * c + 2];
    }
    const double* q = &q_[6 * r2];  // Q(c, e) at q[c + 3 e]
    b[0] = pa[0] * q[0] + pa[2] * q[1] + pa[4] * q[2];
    b[1] = pa[1] * q[0] + pa[3] * q[1] + pa[5] * q[2];
    b[2] = pa[0] * q[3] + pa[2] * q[4] + pa[4] * q[5];
    b[3] = pa[1] * q[3] + pa[3] * q[4] + pa[5] * q[5];
    if (r1 == r2) {
      const double* s = &self_[4 * r1];
      for (int e = 0; e < 4; ++e) b[e] += s[e];
    }
  }

 private:
  // The 3 x 3 tensor block (column-major, (field component, magnetization component)) at the offset
  // row cell minus column cell, of the column cell's material.
  const double* tensor(std::size_t r1, std::size_t r2) const {
    const long off = offset_index(i(r1) - i(r2), j(r1) - j(r2), k(r1) - k(r2));
    return &packed_[9 *
                    (static_cast<std::size_t>(material(r2) - 1) * slice_ + static_cast<std::size_t>(off))];
  }

  std::size_t slice_;           // offsets per material
  std::vector<double> packed_;  // aij repacked: 9 values per offset, offsets -n..n, per material
  std::vector<double> p_, q_, self_;
};

// A dense square matrix, column-major.
struct DenseMatrix {
  int n = 0;
  numeric::WorkArray a;
  double& operator()(long r, long c) { return a[static_cast<std::size_t>(c) * n + r]; }
  double operator()(long r, long c) const { return a[static_cast<std::size_t>(c) * n + r]; }
};

// The dense dynamic matrix of order 2 nmag: for every ordered pair of magnetic cells (all distances)
// the block is added at the two positions, then the rows of every position are divided by its cell
// count. Entries are summed in the order of the pairs (row cell slowest), whatever the thread count.
DenseMatrix assemble_dense(const Equilibrium& eq);

// The sparse dynamic matrix of the pairs whose offset length sqrt(di^2 dx^2 + dj^2 dy^2 + dk^2 dz^2)
// does not exceed rcut, in compressed rows. Each pair contributes its four entries (not merged with other
// pairs'), each divided by the row position's cell count so that the matrix equals the dense one when
// rcut covers the sample; within a row the entries keep the order of the pairs, so a product sums them
// in that order.
struct SparseRows {
  int n = 0;
  std::vector<std::int64_t> row_start;  // n + 1 entries
  std::vector<std::int32_t> col;        // 0-based columns
  std::vector<double> val;
  std::int64_t npair = 0;  // cell pairs within the cut-off
};

// Memory of the sparse matrix per cell pair: four entries of a value and a column.
constexpr double kSparsePairBytes = 4.0 * (sizeof(double) + sizeof(std::int32_t));

// The offsets within the cut-off, seen along k. Each term of the length is formed on its own, so the
// length grows with |dk| in floating point too: for each (di, dj) the offsets within the cut-off are
// dk = -K..K, with K found by the same test of the length that a table over all offsets would make
// (K = -1 when even dk = 0 is too far). A row cell finds its partners column by column, (i, j)
// ascending, walking either the offsets (di, dj) within the cut-off or the columns that hold magnetic
// cells, whichever list is shorter (a few cells spread over a large grid with a long cut-off).
class NearColumns {
 public:
  NearColumns(const CellList& cells, double dx, double dy, double dz, double rcut);

  // Columns looked at for each row cell.
  std::size_t walk() const { return list_.size(); }

  // Calls f(first, end) for the partners of row cell r1, the cells first .. end - 1 of one column at a
  // time, in visiting order: the pairs (r1, r2) of a row cell in the order of r2. `cells` is the list
  // the columns were found for (or a PairBlocks of the same equilibrium).
  template <class F>
  void for_each(const CellList& cells, std::size_t r1, F&& f) const {
    const long i1 = cells.i(r1), j1 = cells.j(r1), k1 = cells.k(r1);
    const auto column = [&](long i2, long j2, long reach) {
      const std::uint32_t first = cells.before(i2, j2, std::max(0L, k1 - reach));
      const std::uint32_t end = cells.before(i2, j2, std::min(nz_, k1 + reach) + 1);
      if (first < end) f(first, end);
    };
    if (by_offset_) {
      for (const Column& c : list_) {
        const long i2 = i1 + c.i, j2 = j1 + c.j;
        if (i2 >= 0 && i2 <= nx_ && j2 >= 0 && j2 <= ny_) column(i2, j2, c.reach);
      }
    } else {
      for (const Column& c : list_) {
        const long reach =
            reach_[static_cast<std::size_t>((c.j - j1 + ny_) + (2 * ny_ + 1) * (c.i - i1 + nx_))];
        if (reach >= 0) column(c.i, c.j, reach);
      }
    }
  }

 private:
  struct Column {
    std::int32_t i, j;   // the offset (di, dj), or the column (i, j) itself
    std::int32_t reach;  // K of the offset (walking the offsets)
  };
  long nx_, ny_, nz_;
  std::vector<std::int32_t> reach_;  // K of every (di, dj), dj fastest
  bool by_offset_;
  std::vector<Column> list_;
};

// The sparse form is built in two passes over the columns: the layout (row lengths and pair count, the
// same integers on any thread count) and then the fill of the entries. The count stops, and ends the run
// with the refusal of require_memory ("more than N cell pairs"), as soon as the pairs counted so far
// need more than `stop_bytes`; a long count is given the notice.
SparseRows sparse_layout(const CellList& cells, const NearColumns& near, double stop_bytes = HUGE_VAL);
// The estimated time of sparse_layout on this machine (processor time shared by the threads).
double sparse_layout_seconds(const CellList& cells, const NearColumns& near);
// Ends the run when the entries of the layout `a` do not fit in memory.
void require_sparse_memory(const SparseRows& a);
// Checks the memory (require_sparse_memory) and fills the entries.
void sparse_fill(SparseRows& a, const PairBlocks& pb, const NearColumns& near,
                 const FArray<std::int32_t, 1>& degr);

// y := A x, rows in parallel.
void sparse_product(const SparseRows& a, const double* x, double* y);

}  // namespace navek
