// Direct-sum field, damping and spin-current term, energy per cell and the field dispatch; see field.h.
#include "dynamics/field.h"

#include "dynamics/field_fft.h"

namespace navek {
namespace {

// Grid arrays are traversed as flat arrays: cell (i, j, k) at i + n1 (j + n2 k), component c at
// c * ncell further on.
std::size_t cell_count(const FArray<double, 4>& a) {
  // The fourth extent (the three components) is left out, so the result is the distance from one
  // component of a cell to the next in the flat data.
  return static_cast<std::size_t>(a.extent(0) * a.extent(1) * a.extent(2));
}

}  // namespace

// Cells are listed with i outermost and k innermost, which is not the order of increasing flat
// position: with n1 = 2, n2 = 1, n3 = 2 and every cell magnetic, pos comes out as 0, 2, 1, 3.
MagneticCells magnetic_cells(const FArray<std::int32_t, 3>& masque) {
  MagneticCells c;
  const long n1 = masque.extent(0), n2 = masque.extent(1), n3 = masque.extent(2);
  const std::int32_t* mk = masque.data();
  for (long i = 0; i < n1; ++i)
    for (long j = 0; j < n2; ++j)
      for (long k = 0; k < n3; ++k) {
        const long p = i + n1 * (j + n2 * k);
        // Any non-zero mask value counts as magnetic here, whatever the material table holds.
        if (mk[p] == 0) continue;
        c.pos.push_back(p);
        c.i.push_back(static_cast<std::int32_t>(i));
        c.j.push_back(static_cast<std::int32_t>(j));
        c.k.push_back(static_cast<std::int32_t>(k));
        c.mat.push_back(mk[p]);
      }
  return c;
}

std::vector<std::int32_t> field_materials(const FArray<std::int32_t, 3>& masque,
                                          const FArray<double, 1>& ms) {
  // An unallocated ms gives nmat = 0 and so an empty list; owns is indexed by material number
  // 1..nmat, and mask values outside that range are ignored.
  const long nmat = ms.allocated() ? ms.extent(0) : 0;
  std::vector<char> owns(static_cast<std::size_t>(nmat + 1), 0);
  for (std::int32_t v : masque)
    if (v >= 1 && v <= nmat) owns[static_cast<std::size_t>(v)] = 1;
  std::vector<std::int32_t> mats;
  for (std::int32_t m = 1; m <= nmat; ++m)
    if (owns[static_cast<std::size_t>(m)] && ms(m) != 0.0) mats.push_back(m);
  return mats;
}

// Every magnetic target reads every magnetic source, so the work grows with the square of the cell
// count; each thread writes only the h entries of its own targets.
void direct_sum(const MagneticCells& cells, const FArray<double, 1>& ms, const FArray<double, 6>& aij,
                const FArray<double, 4>& m, FArray<double, 4>& h) {
  const std::size_t ncell = cell_count(m);
  const long n = static_cast<long>(cells.size());
  const double* md = m.data();
  double* hd = h.data();
  const double* ad = aij.data();
  // Position of aij(di, dj, dk, a, b, mat) relative to aij(0, 0, 0, 1, 1, 1).
  const std::ptrdiff_t s0 = aij.stride(0), s1 = aij.stride(1), s2 = aij.stride(2), sa = aij.stride(3),
                       sb = aij.stride(4), sm = aij.stride(5);
  // The component indices of aij start at 1, so blk points at b = 1 for target component a + 1,
  // and blk[sb], blk[2 * sb] are b = 2 and b = 3.
  const std::ptrdiff_t origin = aij.linear({0, 0, 0, 1, 1, 1});
#pragma omp parallel for schedule(static) if (n > 64)
  for (long t = 0; t < n; ++t) {
    const std::int32_t ti = cells.i[t], tj = cells.j[t], tk = cells.k[t];
    const std::int64_t tp = cells.pos[t];
    for (int a = 0; a < 3; ++a) {
      // The sum starts from the value already in h, so the preset field is kept and the
      // interaction is added to it.
      double acc = hd[tp + a * ncell];
      for (long s = 0; s < n; ++s) {
        const std::int32_t mat = cells.mat[s];
        if (ms(mat) == 0.0) continue;  // no magnetization, no field (see field_materials)
        const double* blk = ad + origin + (ti - cells.i[s]) * s0 + (tj - cells.j[s]) * s1 +
                            (tk - cells.k[s]) * s2 + a * sa + (mat - 1) * sm;
        const std::int64_t sp = cells.pos[s];
        acc += blk[0] * md[sp];
        acc += blk[sb] * md[sp + ncell];
        acc += blk[2 * sb] * md[sp + 2 * ncell];
      }
      hd[tp + a * ncell] = acc;
    }
  }
}

// The term uses beta h, so it must come after the interaction field has been added to h;
// calcfields and add_field keep that order.
void add_damping_term(const FArray<double, 4>& m, const FArray<double, 1>& ms,
                      const std::array<double, 3>& mp, double beta, const FArray<std::int32_t, 3>& masque,
                      FArray<double, 4>& h) {
  const long ncell = static_cast<long>(cell_count(m));
  const double* md = m.data();
  double* hd = h.data();
  const std::int32_t* mk = masque.data();
#pragma omp parallel for schedule(static) if (ncell > 4096)
  for (long p = 0; p < ncell; ++p) {
    const std::int32_t mat = mk[p];
    if (mat == 0) continue;
    const double msm = ms(mat);
    if (msm != 0.0) damping_term_cell(md + p, hd + p, ncell, msm, mp, beta);
  }
}

void calcfields(const FArray<double, 4>& m, const FArray<double, 1>& ms, const std::array<double, 3>& mp,
                double beta, const FArray<std::int32_t, 3>& masque, const FArray<double, 6>& aij,
                FArray<double, 4>& h) {
  // The cell list is rebuilt on each call here, while add_field uses the list prepared in its
  // context.
  direct_sum(magnetic_cells(masque), ms, aij, m, h);
  add_damping_term(m, ms, mp, beta, masque, h);
}

// With n1 = 4, row 2 is handed the flat positions [8, 12); rows count y fastest, then z.
void run_row_pass(const FArray<std::int32_t, 3>& masque, RowPass pass) {
  const long n1 = masque.extent(0), rows = masque.extent(1) * masque.extent(2);
#pragma omp parallel for schedule(static) if (rows * n1 > 4096)
  for (long r = 0; r < rows; ++r) pass(r, r * n1, (r + 1) * n1);
}

void add_field(const FieldContext& f, const FArray<double, 4>& m, FArray<double, 4>& h) {
  // Only fmode 1 takes the direct sum; every other value goes to the FFT workspace.
  if (f.fmode == 1) {
    direct_sum(f.cells, *f.ms, *f.aij, m, h);
    add_damping_term(m, *f.ms, f.mp, f.beta, *f.masque, h);
  } else {
    calcfieldsfft(*f.fft, m, *f.ms, f.mp, f.beta, h, *f.masque);
  }
}

void add_fields(const FieldContext& f, const FArray<double, 4>& m, FArray<double, 4>& h, RowPass before,
                const RowPass* after, int count) {
  if (f.fmode == 1) {
    // In the direct-sum path `before` finishes on every row before the first evaluation starts,
    // and after[e] runs over every row after evaluation e is complete; after must hold count
    // entries.
    if (before) run_row_pass(*f.masque, before);
    for (int e = 0; e < count; ++e) {
      add_field(f, m, h);
      if (after[e]) run_row_pass(*f.masque, after[e]);
    }
  } else {
    calcfieldsfft_sequence(*f.fft, m, *f.ms, f.mp, f.beta, h, *f.masque, before, after, count);
  }
}

double energy_per_cell(const MagneticCells& cells, const FArray<double, 4>& m, const FArray<double, 4>& h) {
  const std::size_t ncell = cell_count(m);
  const double* md = m.data();
  const double* hd = h.data();
  double e = 0.0;
  // The sum runs in list order, so its rounding depends on the order magnetic_cells gives.
  for (std::int64_t p : cells.pos) {
    e -= md[p] * hd[p];
    e -= md[p + ncell] * hd[p + ncell];
    e -= md[p + 2 * ncell] * hd[p + 2 * ncell];
  }
  return e / static_cast<double>(cells.size());
}

}  // namespace navek
