// Tensor files; see tensor_files.h.
#include "sample/tensor_files.h"

#include <cmath>

#include "base/error.h"
#include "io/format.h"
#include "sample/tensor.h"

namespace navek {
namespace {

// Each record holds three 4-byte integers and nine 8-byte doubles, 12 + 72 = 84 bytes.
constexpr std::size_t kTensorRecord = 84;

// Each axis runs from -n to n+1, which is 2n+2 positions; for nx = ny = nz = 1 that gives 4 * 4 *
// 4 = 64 displacements.
std::int32_t displacement_count(const TensorGrid& g) {
  return (2 * g.nx + 2) * (2 * g.ny + 2) * (2 * g.nz + 2);
}

// Calls body(ix, iy, iz) in the order of the writers: ix outermost, iz innermost.
template <class Body>
void each_displacement(const TensorGrid& g, Body body) {
  for (long ix = -g.nx; ix <= g.nx + 1; ++ix)
    for (long iy = -g.ny; iy <= g.ny + 1; ++iy)
      for (long iz = -g.nz; iz <= g.nz + 1; ++iz) body(ix, iy, iz);
}

bool in_range(const TensorGrid& g, long ix, long iy, long iz) {
  return ix >= -g.nx && ix <= g.nx + 1 && iy >= -g.ny && iy <= g.ny + 1 && iz >= -g.nz && iz <= g.nz + 1;
}

// A record: three offsets and the block, first index fastest.
io::RecordBuf& put_record(io::RecordBuf& rec, const FArray<double, 6>& aij, long ix, long iy, long iz, int k,
                          long px, long py, long pz) {
  // One buffer is reused for every record, so it is cleared before each one is written.
  rec.clear();
  rec.i32(static_cast<std::int32_t>(px))
      .i32(static_cast<std::int32_t>(py))
      .i32(static_cast<std::int32_t>(pz));
  // The b loop is outer, so entry (a, b) lands at byte 12 + 8 ((b-1) 3 + (a-1)), the offset
  // loadtensor's store reads.
  for (int b = 1; b <= 3; ++b)
    for (int a = 1; a <= 3; ++a) rec.f64(aij(ix, iy, iz, a, b, k));
  return rec;
}

// A tensor entry that is not a finite number would spoil every field computed with it.
void require_finite(double v, const std::string& where) {
  if (!std::isfinite(v)) fail(where + ": the tensor entry " + number_text(v) + " is not a finite number");
}

void warn_skipped(long skipped, const std::string& fname) {
  if (skipped > 0)
    warn(std::to_string(skipped) + " displacement(s) of the tensor file \"" + fname +
         "\" lie outside this grid's range and were skipped");
}

}  // namespace

void savetensor(io::Units& units, const FArray<double, 6>& aij, int k, const std::string& fname) {
  const TensorGrid g = tensor_grid(aij);
  check_material(aij, k);
  io::BinaryOut& out = units.open_binary_out(fname, kTensorRecord);
  io::RecordBuf rec(kTensorRecord);
  // The header puts the displacement count and NX, NY in the three offset slots, and the
  // zero-displacement block after them. The (0,0,0) block is written again by the loop.
  out.append(put_record(rec, aij, 0, 0, 0, k, displacement_count(g), g.nx, g.ny));
  each_displacement(
      g, [&](long ix, long iy, long iz) { out.append(put_record(rec, aij, ix, iy, iz, k, ix, iy, iz)); });
  units.close_shared();
}

void loadtensor(io::Units& units, FArray<double, 6>& aij, int k, const std::string& fname) {
  const TensorGrid g = tensor_grid(aij);
  check_material(aij, k);
  io::BinaryIn& in = units.open_binary_in(fname, kTensorRecord);
  if (in.records() < 1) fail("the tensor file \"" + fname + "\" is empty");
  // The header's first integer gives how many displacement records follow it.
  const long n = in.read(1).i32(0);
  // The file needs the header plus n records; any records beyond that are ignored.
  if (in.records() < n + 1)
    fail("the tensor file \"" + fname + "\" is too short: its header announces " + std::to_string(n) +
         " displacements, it holds " + std::to_string(in.records() - 1));
  auto store = [&](const io::RecordView& r, long rec, long ix, long iy, long iz) {
    for (int b = 1; b <= 3; ++b)
      for (int a = 1; a <= 3; ++a) {
        const double v = r.f64(12 + 8 * ((b - 1) * 3 + (a - 1)));
        require_finite(v, "file \"" + fname + "\" record " + std::to_string(rec));
        aij(ix, iy, iz, a, b, k) = v;
      }
  };
  // The header's block goes to displacement zero, and a later record for (0,0,0) overwrites it.
  store(in.read(1), 1, 0, 0, 0);
  long skipped = 0;
  for (long rec = 2; rec <= n + 1; ++rec) {
    io::RecordView r = in.read(rec);
    // The offsets sit at bytes 0, 4 and 8, where put_record wrote them.
    const long ix = r.i32(0), iy = r.i32(4), iz = r.i32(8);
    // Out-of-range displacements are counted, not fatal, so a file written on a larger grid loads
    // partly.
    if (in_range(g, ix, iy, iz))
      store(r, rec, ix, iy, iz);
    else
      ++skipped;
  }
  units.close_shared();
  // The warning comes after the file is closed, and only when some records were skipped.
  warn_skipped(skipped, fname);
}

void savetensort(io::Units& units, const FArray<double, 6>& aij, int k, const std::string& fname) {
  const TensorGrid g = tensor_grid(aij);
  check_material(aij, k);
  io::TextOut& out = units.open_text_out(fname);
  out.record(io::fmt_i(displacement_count(g), 9));
  each_displacement(g, [&](long ix, long iy, long iz) {
    out.record(io::fmt_i(ix, 6) + io::fmt_i(iy, 6) + io::fmt_i(iz, 6));
    // Unlike the binary file, the text file writes the block row by row, and loadtensort reads it
    // back into block[a][b] the same way.
    for (int a = 1; a <= 3; ++a) {
      for (int b = 1; b <= 3; ++b) out.put(io::fmt_f(aij(ix, iy, iz, a, b, k), 16, 9));
      out.free_end();
    }
  });
  units.close_shared();
}

void loadtensort(io::Units& units, FArray<double, 6>& aij, int k, const std::string& fname) {
  const TensorGrid g = tensor_grid(aij);
  check_material(aij, k);
  io::TextIn& in = units.open_text_in(fname);
  const long n = in.record("the count of displacements").i(9);
  long skipped = 0;
  for (long d = 0; d < n; ++d) {
    const std::string which = "displacement " + std::to_string(d + 1) + " of " + std::to_string(n);
    io::FixedLine head = in.record(which);
    const long ix = head.i(6), iy = head.i(6), iz = head.i(6);
    double block[3][3];
    // Every block is read and checked before the range test, even one that will be skipped. This
    // keeps the reader at the next displacement line, and a non-finite entry ends the run even
    // when it lies outside the grid.
    for (int a = 0; a < 3; ++a) {
      io::FixedLine row = in.record("row " + std::to_string(a + 1) + " of " + which);
      for (int b = 0; b < 3; ++b) {
        block[a][b] = row.f(16, 9);
        require_finite(block[a][b], row.where());
      }
    }
    // A skipped displacement leaves aij unchanged there; only in-range blocks are stored.
    if (!in_range(g, ix, iy, iz)) {
      ++skipped;
      continue;
    }
    for (int a = 1; a <= 3; ++a)
      for (int b = 1; b <= 3; ++b) aij(ix, iy, iz, a, b, k) = block[a - 1][b - 1];
  }
  units.close_shared();
  warn_skipped(skipped, fname);
}

}  // namespace navek
