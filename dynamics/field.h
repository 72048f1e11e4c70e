// The effective field of a magnetization: the direct tensor sum over pairs of magnetic cells, the
// damping and spin-current term that completes both field methods, and the bundle of arguments through
// which the relaxation and time-domain routines ask for the whole-sample field by either method.
// Every routine adds to the field array it is given; the caller presets it (applied field or zeros).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "base/farray.h"

namespace navek {

struct FieldWorkspace;

// The magnetic cells (mask value not 0) in the order i outermost, k innermost, the order in which the
// energy, the change measure and the direct sum visit them.
struct MagneticCells {
  std::vector<std::int64_t> pos;  // flat position in a grid array (first index fastest)
  std::vector<std::int32_t> i, j, k;
  std::vector<std::int32_t> mat;
  std::size_t size() const { return pos.size(); }
};
MagneticCells magnetic_cells(const FArray<std::int32_t, 3>& masque);

// Direct sum: h += sum over the magnetic source cells of aij(target - source, :, :, source material) m,
// on every magnetic target cell (empty cells keep their value), then the damping and spin-current term.
void calcfields(const FArray<double, 4>& m, const FArray<double, 1>& ms, const std::array<double, 3>& mp,
                double beta, const FArray<std::int32_t, 3>& masque, const FArray<double, 6>& aij,
                FArray<double, 4>& h);

// The interaction sum of calcfields alone, over a prepared cell list.
void direct_sum(const MagneticCells& cells, const FArray<double, 1>& ms, const FArray<double, 6>& aij,
                const FArray<double, 4>& m, FArray<double, 4>& h);

// Damping and spin-current term on the magnetic cells: h += m x (beta h - mp) / ms(material), with the
// h the caller gives (preset plus interaction field). Cells of a material with ms = 0 carry no
// magnetization and get no term (the quotient would be 0/0).
void add_damping_term(const FArray<double, 4>& m, const FArray<double, 1>& ms,
                      const std::array<double, 3>& mp, double beta, const FArray<std::int32_t, 3>& masque,
                      FArray<double, 4>& h);

// The term on one cell of material ms_cell (not 0), for the loops that fuse it with their own pass.
inline void damping_term_cell(const double* m, double* h, std::ptrdiff_t stride, double ms_cell,
                              const std::array<double, 3>& mp, double beta) {
  const double mx = m[0], my = m[stride], mz = m[2 * stride];
  const double wx = beta * h[0] - mp[0], wy = beta * h[stride] - mp[1], wz = beta * h[2 * stride] - mp[2];
  const double xx = my * wz - mz * wy, xy = mz * wx - mx * wz, xz = mx * wy - my * wx;
  h[0] += xx / ms_cell;
  h[stride] += xy / ms_cell;
  h[2 * stride] += xz / ms_cell;
}

// Whether a material's magnetization enters the interaction field: it owns a cell and its ms is not 0.
// A material with ms = 0 has no magnetization to speak of, and its exchange coupling 2A/(D^2 ms^2) is
// not finite; leaving it out keeps that from turning the field into NaN.
std::vector<std::int32_t> field_materials(const FArray<std::int32_t, 3>& masque, const FArray<double, 1>& ms);

// A pass of the caller's own over the cells of one row of the grid (the n1 cells along x at fixed y and
// z: row r holds the flat positions [begin, end) = [r n1, (r + 1) n1)), run by a thread of the field
// while the row is in its cache, each row once (see add_fields for when).
struct RowPass {
  void (*fn)(void* ctx, long row, long begin, long end) = nullptr;
  void* ctx = nullptr;
  explicit operator bool() const { return fn != nullptr; }
  void operator()(long row, long begin, long end) const { fn(ctx, row, begin, end); }
};

// A RowPass calling body(row, begin, end); body must outlive it.
template <class Body>
RowPass row_pass(Body& body) {
  return {[](void* ctx, long row, long begin, long end) { (*static_cast<Body*>(ctx))(row, begin, end); },
          &body};
}

// Runs `pass` over every row of the grid of masque on the thread team, rows split in equal static
// shares: for fields that do not run it themselves.
void run_row_pass(const FArray<std::int32_t, 3>& masque, RowPass pass);

// Everything a whole-sample field needs besides m and the preset field: the tensor of the chosen
// method, the material table, the mask, the spin current and the damping factor. fmode 1 is the direct
// sum over `aij`; any other value the FFT convolution through `fft`, which must be bound to the tensor.
struct FieldContext {
  const FArray<double, 1>* ms = nullptr;
  const FArray<std::int32_t, 3>* masque = nullptr;
  std::array<double, 3> mp{0, 0, 0};
  double beta = 0.0;
  std::int32_t fmode = 1;
  const FArray<double, 6>* aij = nullptr;
  FieldWorkspace* fft = nullptr;
  MagneticCells cells;
};

// h += the effective field of m (interaction field by the method of f.fmode, then the damping and
// spin-current term). Allocates nothing.
void add_field(const FieldContext& f, const FArray<double, 4>& m, FArray<double, 4>& h);

// `count` evaluations of the effective field one after another, each added to h (which after[e] resets
// for the next): `before` on each row before the first evaluation reads m there (it may set m and h of
// its row: the field then adds to that h), after[e] on each row as soon as evaluation e is complete
// there (the field reads neither m nor h of the row any more, so it may set them for evaluation e + 1).
// With the FFT method they run in one parallel region and a row goes on to the next evaluation as soon
// as after[e] is done with it.
void add_fields(const FieldContext& f, const FArray<double, 4>& m, FArray<double, 4>& h, RowPass before,
                const RowPass* after, int count);

// Energy per magnetic cell, -(sum of m.h)/n over the n magnetic cells, subtracted from 0 cell by cell in
// the order of the list, components x, y, z.
double energy_per_cell(const MagneticCells& cells, const FArray<double, 4>& m, const FArray<double, 4>& h);

}  // namespace navek
