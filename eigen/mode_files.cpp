// Mode files; see mode_files.h.
#include "eigen/mode_files.h"

#include <cmath>

#include "base/error.h"
#include "io/format.h"

namespace navek {
namespace {

// Formats a cell as "(i, j, k)" for the failure messages of the map reader and the numbering
// check.
std::string cell_text(long i, long j, long k) {
  return "(" + std::to_string(i) + ", " + std::to_string(j) + ", " + std::to_string(k) + ")";
}

// Rounds half away from zero; the values are whole numbers written by the writer. Values that no grid
// or count can hold (not finite, or beyond 32 bits) give -1, which every check refuses.
long nint_field(double v) {
  // The negated test also catches NaN, for which every comparison is false, and both infinities.
  if (!(std::fabs(v) < 2147483647.0)) return -1;
  // The cast truncates toward zero, so the half added or subtracted rounds: 2.9999 gives 3, -0.4
  // gives 0, -2.5 gives -3.
  return static_cast<long>(v < 0 ? v - 0.5 : v + 0.5);
}

}  // namespace

void savemodes(io::Units& units, const FArray<cplx, 3>& x, const FArray<cplx, 1>& w,
               const CellNumbering& cells, std::int32_t nmodes, const std::string& fname) {
  const std::int32_t nmag = cells.nmag;
  const FArray<std::int32_t, 3>& num = cells.num;
  const FArray<std::int32_t, 3>& masque = cells.masque;
  io::BinaryOut& f = units.open_binary_out(fname, kModeRecord);
  io::RecordBuf r(kModeRecord);
  // Every record is one 4-byte integer and two 16-byte complex values, 36 bytes in all, so the
  // reader finds them at byte offsets 0, 4 and 20, with the imaginary part of the first at 12. The
  // header stores nmodes as the real part of a complex.
  r.i32(nmag).c128(cplx(static_cast<double>(nmodes), 0.0)).c128(cplx(0.0, 0.0));
  f.append(r);
  const long nx = masque.ubound(0), ny = masque.ubound(1), nz = masque.ubound(2);
  for (long i = 0; i <= nx; ++i)
    for (long j = 0; j <= ny; ++j)
      for (long k = 0; k <= nz; ++k) {
        // Only cells with masque > 0 go into the map, the same test by which read_mode_map accepts
        // and demands cells.
        if (masque(i, j, k) <= 0) continue;
        r.clear();
        r.i32(static_cast<std::int32_t>(i))
            .c128(cplx(static_cast<double>(j), static_cast<double>(k)))
            .c128(cplx(static_cast<double>(num(i, j, k)), 0.0));
        f.append(r);
      }
  r.clear();
  // The marker: the reader ends the cell map at the first record whose integer is negative, which
  // no cell can have, since i starts at 0.
  r.i32(-1).c128(cplx(-1.0, 0.0)).c128(cplx(-1.0, 0.0));
  f.append(r);
  for (std::int32_t m = 1; m <= nmodes; ++m) {
    r.clear();
    // The frequency is written twice; read_modes keeps the copy at offset 20.
    r.i32(m).c128(w(m)).c128(w(m));
    f.append(r);
    // Exactly nmag records follow each frequency record, so mode m starts at record marker + (m -
    // 1)(nmag + 1) + 1, the layout that check_mode_file and read_modes count on.
    for (std::int32_t p = 1; p <= nmag; ++p) {
      r.clear();
      r.i32(p).c128(x(p, 1, m)).c128(x(p, 2, m));
      f.append(r);
    }
  }
  units.close_shared();
}

void savemodest(io::Units& units, const FArray<cplx, 3>& x, const FArray<cplx, 1>& w,
                const CellNumbering& cells, std::int32_t nmodes, const std::string& fname) {
  const FArray<std::int32_t, 3>& num = cells.num;
  const FArray<std::int32_t, 3>& masque = cells.masque;
  io::TextOut& f = units.open_text_out(fname);
  const long nx = masque.ubound(0), ny = masque.ubound(1), nz = masque.ubound(2);
  for (std::int32_t m = 1; m <= nmodes; ++m) {
    f.free({w(m)});
    for (long i = 0; i <= nx; ++i)
      for (long j = 0; j <= ny; ++j)
        for (long k = 0; k <= nz; ++k) {
          // Every non-zero mask value is dumped here, and cells that share a position through num
          // print the same two components.
          if (masque(i, j, k) == 0) continue;
          const std::int32_t n = num(i, j, k);
          const cplx a = x(n, 1, m), b = x(n, 2, m);
          f.record(io::fmt_i(i, 6) + io::fmt_i(j, 6) + io::fmt_i(k, 6) + io::fmt_f(a.real(), 15, 6) +
                   io::fmt_f(a.imag(), 15, 6) + io::fmt_f(b.real(), 15, 6) + io::fmt_f(b.imag(), 15, 6));
        }
  }
  units.close_shared();
}

ModeFileMap read_mode_map(io::Units& units, const FArray<std::int32_t, 3>& masque, const std::string& fname) {
  ModeFileMap f;
  f.fname = fname;
  io::BinaryIn& in = units.open_binary_in(fname, kModeRecord);
  f.records = in.records();
  const std::string what = "mode file \"" + fname + "\"";
  if (f.records < 1) fail(what + " is empty");
  {
    const io::RecordView h = in.read(1);
    f.nmag = h.i32(0);
    // The mode count is stored as a real part; a non-finite or out-of-range value becomes -1 and
    // is refused together with a negative nmag.
    const long nm = nint_field(h.f64(4));
    if (f.nmag < 0 || nm < 0)
      fail(what + " has no valid header (" + std::to_string(f.nmag) + " positions, " + std::to_string(nm) +
           " modes)");
    f.nmodes = static_cast<std::int32_t>(nm);
  }
  const long nx = masque.ubound(0), ny = masque.ubound(1), nz = masque.ubound(2);
  FArray<std::int32_t, 3> seen(Range{0, nx}, Range{0, ny}, Range{0, nz});
  for (long r = 2;; ++r) {
    if (r > f.records) fail(what + " has no marker record after its cell map: not a mode file, or cut short");
    const io::RecordView c = in.read(r);
    const std::int32_t i = c.i32(0);
    if (i < 0) {
      f.marker = r;
      break;
    }
    const long j = nint_field(c.f64(4)), k = nint_field(c.f64(12)), pos = nint_field(c.f64(20));
    // i needs no lower bound, because a negative i has already ended the map as the marker; the -1
    // that nint_field gives makes j or k fail here.
    if (i > nx || j < 0 || j > ny || k < 0 || k > nz)
      fail(what + " lists cell " + cell_text(i, j, k) + ", outside the grid of this sample");
    if (masque(i, j, k) <= 0 || seen(i, j, k))
      fail(what + " does not match the mask of this sample: cell " + cell_text(i, j, k) +
           (seen(i, j, k) ? " is listed twice" : " is not magnetic"));
    if (pos < 1 || pos > f.nmag)
      fail(what + " gives cell " + cell_text(i, j, k) + " the position " + std::to_string(pos) +
           ", outside 1.." + std::to_string(f.nmag));
    seen(i, j, k) = 1;
    f.cells.push_back(
        {i, static_cast<std::int32_t>(j), static_cast<std::int32_t>(k), static_cast<std::int32_t>(pos)});
  }
  // With the duplicate test this makes the map list each magnetic cell exactly once; positions may
  // still repeat, as shared positions do.
  for (long i = 0; i <= nx; ++i)
    for (long j = 0; j <= ny; ++j)
      for (long k = 0; k <= nz; ++k)
        if (masque(i, j, k) > 0 && !seen(i, j, k))
          fail(what + " does not match the mask of this sample: magnetic cell " + cell_text(i, j, k) +
               " is not listed");
  units.close_shared();
  return f;
}

void check_mode_file(const ModeFileMap& f, std::int32_t nmag, const FArray<std::int32_t, 3>& num,
                     std::int32_t nmodes) {
  const std::string what = "mode file \"" + f.fname + "\"";
  if (f.nmag != nmag)
    fail(what + " was written for " + std::to_string(f.nmag) + " positions, the numbering in force has " +
         std::to_string(nmag));
  for (const ModeFileMap::Cell& c : f.cells)
    if (num(c.i, c.j, c.k) != c.pos)
      fail(what + " was written with another numbering: cell " + cell_text(c.i, c.j, c.k) + " has position " +
           std::to_string(c.pos) + " there, " + std::to_string(num(c.i, c.j, c.k)) + " here");
  // Each mode takes one frequency record and nmag position records after the marker: with marker
  // 6, nmag 4 and 2 modes the file needs 6 + 2 * 5 = 16 records. read_modes relies on this check
  // for its record count.
  const long need = f.marker + static_cast<long>(nmodes) * (static_cast<long>(nmag) + 1);
  if (f.records < need)
    fail(what + " is too short: it holds " + std::to_string((f.records - f.marker) / (nmag + 1L)) +
         " modes, " + std::to_string(nmodes) + " are to be read");
}

void read_number(const ModeFileMap& f, FArray<std::int32_t, 3>& num, std::int32_t& nmag,
                 std::int32_t& nmodes) {
  nmag = f.nmag;
  nmodes = f.nmodes;
  // Only listed cells are written; any other cell keeps what num held, so the caller clears num
  // first.
  for (const ModeFileMap::Cell& c : f.cells) num(c.i, c.j, c.k) = c.pos;
}

void read_modes(io::Units& units, const ModeFileMap& f, std::int32_t nmag, std::int32_t nmodes,
                FArray<cplx, 1>& w, FArray<cplx, 3>& x) {
  io::BinaryIn& in = units.open_binary_in(f.fname, kModeRecord);
  // A value that is not a finite number (the writers never store one) would reach every table and
  // picture of the modes.
  auto finite = [&](cplx z, long r) {
    if (!std::isfinite(z.real()) || !std::isfinite(z.imag()))
      fail("mode file \"" + f.fname + "\" record " + std::to_string(r) +
           " holds a value that is not a finite number");
    return z;
  };
  long r = f.marker;
  for (std::int32_t m = 1; m <= nmodes; ++m) {
    // The frequency record holds w(m) twice; the second value is the one kept.
    ++r;
    w(m) = finite(in.read(r).c128(20), r);
    for (std::int32_t p = 1; p <= nmag; ++p) {
      const io::RecordView v = in.read(++r);
      x(p, 1, m) = finite(v.c128(4), r);
      x(p, 2, m) = finite(v.c128(20), r);
    }
  }
  units.close_shared();
}

}  // namespace navek
