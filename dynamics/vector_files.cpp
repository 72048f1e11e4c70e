// Vector-field files of M, H and HINIT and the drive-field text file. The writers list the non-empty
// cells with i outermost and k innermost; the readers clear the whole field first, then store every
// entry that names a cell of the grid (a later entry for a cell overwrites an earlier one). Entries
// outside the grid are skipped with one warning per file, so that a file written for a larger grid
// loads the part that overlaps the present one; a file shorter than its count is an error.
#include "dynamics/vector_files.h"

#include <array>
#include <cmath>

#include "base/error.h"
#include "io/files.h"
#include "io/format.h"

namespace navek {
namespace {

constexpr std::size_t kRecordBytes = 36;  // binary file: i, j, k (3 x 4 bytes), three reals (3 x 8)

struct Grid {
  long nx = 0, ny = 0, nz = 0;
  bool contains(long long i, long long j, long long k) const {
    return i >= 0 && i <= nx && j >= 0 && j <= ny && k >= 0 && k <= nz;
  }
  std::string text() const {
    return "0.." + std::to_string(nx) + ", 0.." + std::to_string(ny) + ", 0.." + std::to_string(nz);
  }
};

std::string quoted(const std::string& fname) {
  return "\"" + fname + "\"";
}

// The writers never give a negative count: such a file reads as empty, and the user is told.
void warn_negative_count(long long n, const std::string& fname) {
  if (n < 0)
    warn("file " + quoted(fname) + " announces " + std::to_string(n) +
         " entries: nothing is read and the field stays zero (a file of another kind?)");
}

// A value of a field file that is not a finite number would spoil every later field and result.
void require_finite_entry(const double* q, int n, const std::string& where) {
  for (int c = 0; c < n; ++c)
    if (!std::isfinite(q[c])) fail(where + ": the value " + number_text(q[c]) + " is not a finite number");
}

// Grid of a vector field (0:nx, 0:ny, 0:nz, 1:3); anything else is a fault of the caller.
template <class T>
Grid field_grid(const FArray<T, 4>& f) {
  if (!f.allocated() || f.lbound(0) != 0 || f.lbound(1) != 0 || f.lbound(2) != 0 || f.lbound(3) != 1 ||
      f.ubound(3) != 3)
    fail("internal: a vector field must have the bounds (0:nx, 0:ny, 0:nz, 1:3)");
  return {f.ubound(0), f.ubound(1), f.ubound(2)};
}

Grid writer_grid(const FArray<double, 4>& field, const FArray<std::int32_t, 3>& masque) {
  const Grid g = field_grid(field);
  if (!masque.allocated() || masque.lbound(0) != 0 || masque.lbound(1) != 0 || masque.lbound(2) != 0 ||
      masque.ubound(0) != g.nx || masque.ubound(1) != g.ny || masque.ubound(2) != g.nz)
    fail("internal: the vector field and the mask cover different grids");
  return g;
}

// Visits the non-empty cells in file order: i outermost, then j, then k.
template <class F>
void for_each_nonempty(const Grid& g, const FArray<std::int32_t, 3>& masque, F visit) {
  for (long i = 0; i <= g.nx; ++i)
    for (long j = 0; j <= g.ny; ++j)
      for (long k = 0; k <= g.nz; ++k)
        if (masque(i, j, k) != 0) visit(i, j, k);
}

std::int32_t count_cells(const Grid& g, const FArray<std::int32_t, 3>& masque) {
  std::int32_t n = 0;
  for_each_nonempty(g, masque, [&](long, long, long) { ++n; });
  return n;
}

// Counts the entries of one file that name cells outside the grid and warns once about them.
class OutsideEntries {
 public:
  OutsideEntries(const std::string& fname, const Grid& g) : fname_(fname), grid_(g) {}
  void add() { ++count_; }
  void report() const {
    if (count_ > 0)
      warn("file " + quoted(fname_) + ": " + std::to_string(count_) +
           (count_ == 1 ? " entry names" : " entries name") + " a cell outside the grid (" + grid_.text() +
           ") and " + (count_ == 1 ? "was" : "were") + " skipped");
  }

 private:
  const std::string& fname_;
  Grid grid_;
  long long count_ = 0;
};

// Reads a text file of cell lines: line 1 the count (I9), then that many lines `3I6, NReal F20.5`;
// store(i, j, k, values) receives every entry that names a cell of the grid. The caller clears the
// field in clear() once the file is open, so a missing file leaves it as it was.
template <int NReal, class Clear, class Store>
void read_cell_lines(io::Units& units, const std::string& fname, const Grid& g, Clear clear, Store store) {
  io::TextIn& in = units.open_text_in(fname);
  clear();
  const long long n = in.record("the count line").i(9);
  warn_negative_count(n, fname);
  OutsideEntries outside(fname, g);
  std::string text;
  for (long long r = 1; r <= n; ++r) {
    if (!in.next_line(text))
      fail("file " + quoted(fname) + " is too short: its count announces " + std::to_string(n) +
           " cell lines, it holds " + std::to_string(r - 1));
    io::FixedLine line(std::move(text),
                       "file " + quoted(fname) + " line " + std::to_string(in.line_number()));
    const long long i = line.i(6), j = line.i(6), k = line.i(6);
    std::array<double, NReal> q;
    for (double& v : q) v = line.f(20, 5);
    require_finite_entry(q.data(), NReal, line.where());
    if (!g.contains(i, j, k)) {
      outside.add();
      continue;
    }
    store(static_cast<long>(i), static_cast<long>(j), static_cast<long>(k), q);
  }
  units.close_shared();
  outside.report();
}

}  // namespace

void savem(io::Units& units, const FArray<double, 4>& field, const FArray<std::int32_t, 3>& masque,
           const std::string& fname) {
  const Grid g = writer_grid(field, masque);
  const std::int32_t n = count_cells(g, masque);
  io::BinaryOut& out = units.open_binary_out(fname, kRecordBytes);
  io::RecordBuf rec(kRecordBytes);
  rec.i32(n).zeros(kRecordBytes - 4);
  out.append(rec);
  for_each_nonempty(g, masque, [&](long i, long j, long k) {
    rec.clear();
    rec.i32(static_cast<std::int32_t>(i)).i32(static_cast<std::int32_t>(j)).i32(static_cast<std::int32_t>(k));
    for (int c = 1; c <= 3; ++c) rec.f64(field(i, j, k, c));
    out.append(rec);
  });
  units.close_shared();
}

void savemt(io::Units& units, const FArray<double, 4>& field, const FArray<std::int32_t, 3>& masque,
            const std::string& fname) {
  const Grid g = writer_grid(field, masque);
  const std::int32_t n = count_cells(g, masque);
  io::TextOut& out = units.open_text_out(fname);
  out.record(io::fmt_i(n, 9));
  // The layout has room for 14 digits before the point; a wider value prints as asterisks, which the
  // text writer reports (the binary file keeps every value).
  std::string line;
  for_each_nonempty(g, masque, [&](long i, long j, long k) {
    line = io::fmt_i(i, 6) + io::fmt_i(j, 6) + io::fmt_i(k, 6);
    for (int c = 1; c <= 3; ++c) line += io::fmt_f(field(i, j, k, c), 20, 5);
    out.record(line);
  });
  units.close_shared();
}

void loadm(io::Units& units, FArray<double, 4>& field, const std::string& fname) {
  const Grid g = field_grid(field);
  io::BinaryIn& in = units.open_binary_in(fname, kRecordBytes);
  if (in.records() < 1)
    fail("file " + quoted(fname) + " is empty: the count record of a vector-field file is missing");
  const std::int32_t n = in.read(1).i32(0);
  warn_negative_count(n, fname);
  if (n >= 1 && in.records() - 1 < n)
    fail("file " + quoted(fname) + " is too short: its count announces " + std::to_string(n) +
         " cell records, it holds " + std::to_string(in.records() - 1));
  field.fill(0.0);
  OutsideEntries outside(fname, g);
  for (long r = 2; r <= static_cast<long>(n) + 1; ++r) {
    const io::RecordView v = in.read(r);
    const long i = v.i32(0), j = v.i32(4), k = v.i32(8);
    const double q[3] = {v.f64(12), v.f64(20), v.f64(28)};
    require_finite_entry(q, 3, "file " + quoted(fname) + " record " + std::to_string(r));
    if (!g.contains(i, j, k)) {
      outside.add();
      continue;
    }
    for (int c = 1; c <= 3; ++c) field(i, j, k, c) = q[c - 1];
  }
  units.close_shared();
  outside.report();
}

void loadmt(io::Units& units, FArray<double, 4>& field, const std::string& fname) {
  const Grid g = field_grid(field);
  read_cell_lines<3>(
      units, fname, g, [&] { field.fill(0.0); },
      [&](long i, long j, long k, const std::array<double, 3>& q) {
        for (int c = 1; c <= 3; ++c) field(i, j, k, c) = q[static_cast<std::size_t>(c - 1)];
      });
}

void loadhrft(io::Units& units, FArray<std::complex<double>, 4>& hrf, const std::string& fname) {
  const Grid g = field_grid(hrf);
  read_cell_lines<6>(
      units, fname, g,
      [&] {
        hrf.fill({0.0, 0.0});
      },
      [&](long i, long j, long k, const std::array<double, 6>& q) {
        for (int c = 1; c <= 3; ++c) {
          const auto p = static_cast<std::size_t>(2 * c - 2);
          hrf(i, j, k, c) = {q[p], q[p + 1]};
        }
      });
}

void load_vector_field(io::Units& units, int ftype, FArray<double, 4>& field, const std::string& fname) {
  if (ftype == 1) loadmt(units, field, fname);
  if (ftype == 2) loadm(units, field, fname);
}

}  // namespace navek
