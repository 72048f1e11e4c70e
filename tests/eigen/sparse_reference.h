// Test support for the sparse dynamic matrix: the matrix by its plain definition, every ordered pair of
// magnetic cells tested against the cut-off (a table of the test over all offsets, the pairs of each
// position in parallel), as the reference that the column walk of sparse_layout and sparse_fill must
// equal bit for bit, and the time that walk saves (bench/eigen_arnoldi.cpp).
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "eigen/dynamic_matrix.h"

namespace navek::test {

inline SparseRows sparse_of_all_pairs(const PairBlocks& pb, const FArray<std::int32_t, 1>& degr, double dx,
                                      double dy, double dz, double rcut) {
  std::vector<char> near(pb.offsets());
  for (long di = -pb.nx(); di <= pb.nx(); ++di)
    for (long dj = -pb.ny(); dj <= pb.ny(); ++dj)
      for (long dk = -pb.nz(); dk <= pb.nz(); ++dk)
        near[static_cast<std::size_t>(pb.offset_index(di, dj, dk))] =
            std::sqrt(static_cast<double>(di * di) * dx * dx + static_cast<double>(dj * dj) * dy * dy +
                      static_cast<double>(dk * dk) * dz * dz) <= rcut;
  const auto within = [&](std::size_t r1, std::size_t r2) {
    return near[static_cast<std::size_t>(
               pb.offset_index(pb.i(r2) - pb.i(r1), pb.j(r2) - pb.j(r1), pb.k(r2) - pb.k(r1)))] != 0;
  };
  const auto& rows = pb.cells_of_position();
  const long npos = static_cast<long>(rows.size());
  const long ncell = static_cast<long>(pb.cells());
  SparseRows a;
  a.n = static_cast<int>(2 * npos);
  a.row_start.assign(static_cast<std::size_t>(a.n) + 1, 0);
  std::vector<std::int64_t> pairs(static_cast<std::size_t>(npos), 0);
#pragma omp parallel for schedule(dynamic, 4)
  for (long p1 = 0; p1 < npos; ++p1)
    for (std::uint32_t r1 : rows[static_cast<std::size_t>(p1)])
      for (long r2 = 0; r2 < ncell; ++r2)
        if (within(r1, static_cast<std::size_t>(r2))) ++pairs[static_cast<std::size_t>(p1)];
  for (long p1 = 0; p1 < npos; ++p1) {
    const std::int64_t c = pairs[static_cast<std::size_t>(p1)];
    a.npair += c;
    a.row_start[static_cast<std::size_t>(2 * p1 + 1)] = a.row_start[static_cast<std::size_t>(2 * p1)] + 2 * c;
    a.row_start[static_cast<std::size_t>(2 * p1 + 2)] =
        a.row_start[static_cast<std::size_t>(2 * p1 + 1)] + 2 * c;
  }
  const std::size_t nnz = static_cast<std::size_t>(a.row_start.back());
  a.col.resize(nnz);
  a.val.resize(nnz);
#pragma omp parallel for schedule(dynamic, 4)
  for (long p1 = 0; p1 < npos; ++p1) {
    const double d = static_cast<double>(degr(p1 + 1));
    std::size_t e0 = static_cast<std::size_t>(a.row_start[static_cast<std::size_t>(2 * p1)]);
    std::size_t e1 = static_cast<std::size_t>(a.row_start[static_cast<std::size_t>(2 * p1 + 1)]);
    for (std::uint32_t r1 : rows[static_cast<std::size_t>(p1)])
      for (long r2 = 0; r2 < ncell; ++r2) {
        if (!within(r1, static_cast<std::size_t>(r2))) continue;
        double b[4];
        pb.block(r1, static_cast<std::size_t>(r2), b);
        const std::int32_t c = 2 * (pb.position(static_cast<std::size_t>(r2)) - 1);
        a.col[e0] = c, a.val[e0++] = b[0] / d;
        a.col[e0] = c + 1, a.val[e0++] = b[2] / d;
        a.col[e1] = c, a.val[e1++] = b[1] / d;
        a.col[e1] = c + 1, a.val[e1++] = b[3] / d;
      }
  }
  return a;
}

}  // namespace navek::test
