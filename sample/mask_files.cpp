// Mask files; see mask_files.h. Writers take the grid from the bounds of the mask. Readers check the
// header (a grid with a cell along each axis, and as many cells announced as that grid has), that the
// file holds what its header announces, and never write outside the mask: a record naming a cell outside
// the grid is skipped, and one warning per file says how many were.
#include "sample/mask_files.h"

#include <filesystem>

#include "base/error.h"
#include "io/format.h"
#include "sample/cell_units.h"

namespace navek {
namespace {

constexpr std::size_t kMaskRecord = 16;

struct Grid {
  long nx, ny, nz;
};
Grid grid_of(const FArray<std::int32_t, 3>& m) {
  return {m.ubound(0), m.ubound(1), m.ubound(2)};
}

std::int32_t cell_count(const FArray<std::int32_t, 3>& m) {
  return static_cast<std::int32_t>(m.size());
}

bool in_grid(const FArray<std::int32_t, 3>& m, long i, long j, long k) {
  return i >= 0 && i <= m.ubound(0) && j >= 0 && j <= m.ubound(1) && k >= 0 && k <= m.ubound(2);
}

// Stores one cell unless it lies outside the mask; counts the ones skipped.
void store_cell(FArray<std::int32_t, 3>& m, long i, long j, long k, std::int32_t v, long& skipped) {
  if (in_grid(m, i, j, k))
    m(i, j, k) = v;
  else
    ++skipped;
}

void warn_skipped(long skipped, const std::string& fname) {
  if (skipped > 0)
    warn(std::to_string(skipped) + " cell(s) of the mask file \"" + fname +
         "\" lie outside the grid and were skipped");
}

// The header line of the text and picture layouts, I7, 3I6: N, NX, NY, NZ.
void put_text_header(io::TextOut& out, const FArray<std::int32_t, 3>& m) {
  const Grid g = grid_of(m);
  out.record(io::fmt_i(cell_count(m), 7) + io::fmt_i(g.nx, 6) + io::fmt_i(g.ny, 6) + io::fmt_i(g.nz, 6));
}

struct TextHeader {
  long n;
  GridSize size;
};
TextHeader read_text_header(io::TextIn& in) {
  io::FixedLine line = in.record("the header line");
  TextHeader h;
  h.n = line.i(7);
  h.size.nx = static_cast<std::int32_t>(line.i(6));
  h.size.ny = static_cast<std::int32_t>(line.i(6));
  h.size.nz = static_cast<std::int32_t>(line.i(6));
  return h;
}

// The header's grid is what MASQUE_LOAD allocates, so it is checked before anything else: upper indices
// of at least 0 (a grid needs a cell along each axis), a cell count that fits the files' 32-bit count,
// and the header's count equal to the cells of that grid, as every writer of these files puts it there.
// Returns the number of cells.
long checked_header(long n, GridSize s, const std::string& fname) {
  if (s.nx < 0 || s.ny < 0 || s.nz < 0)
    fail("the mask file \"" + fname + "\" gives the upper cell indices " + std::to_string(s.nx) + ", " +
         std::to_string(s.ny) + ", " + std::to_string(s.nz) + ": each must be at least 0");
  const long cells = grid_cells(s.nx, s.ny, s.nz, "the grid of the mask file \"" + fname + "\"");
  if (n != cells)
    fail("the mask file \"" + fname + "\" announces " + std::to_string(n) + " cells, but its grid of " +
         grid_text(s.nx, s.ny, s.nz) + " cells has " + std::to_string(cells));
  return cells;
}

void check_records(long n, long records, const std::string& fname) {
  if (records < n + 1)
    fail("the mask file \"" + fname + "\" is too short: its header announces " + std::to_string(n) +
         " cells, it holds " + std::to_string(records - 1));
}

}  // namespace

void savemasque(io::Units& units, const FArray<std::int32_t, 3>& masque, const std::string& fname) {
  const Grid g = grid_of(masque);
  io::BinaryOut& out = units.open_binary_out(fname, kMaskRecord);
  io::RecordBuf rec(kMaskRecord);
  rec.i32(cell_count(masque)).i32(static_cast<std::int32_t>(g.nx));
  rec.i32(static_cast<std::int32_t>(g.ny)).i32(static_cast<std::int32_t>(g.nz));
  out.append(rec);
  for (long i = 0; i <= g.nx; ++i)
    for (long j = 0; j <= g.ny; ++j)
      for (long k = 0; k <= g.nz; ++k) {
        rec.clear();
        rec.i32(static_cast<std::int32_t>(i))
            .i32(static_cast<std::int32_t>(j))
            .i32(static_cast<std::int32_t>(k));
        rec.i32(masque(i, j, k));
        out.append(rec);
      }
  units.close_shared();
}

GridSize loadmasqueparam(io::Units& units, const std::string& fname) {
  io::BinaryIn& in = units.open_binary_in(fname, kMaskRecord);
  if (in.records() < 1) fail("the mask file \"" + fname + "\" is empty");
  io::RecordView r = in.read(1);
  const GridSize s{r.i32(4), r.i32(8), r.i32(12)};
  check_records(checked_header(r.i32(0), s, fname), in.records(), fname);
  units.close_shared();
  return s;
}

void loadmasque(io::Units& units, FArray<std::int32_t, 3>& masque, const std::string& fname) {
  io::BinaryIn& in = units.open_binary_in(fname, kMaskRecord);
  if (in.records() < 1) fail("the mask file \"" + fname + "\" is empty");
  io::RecordView r = in.read(1);
  const long n = checked_header(r.i32(0), GridSize{r.i32(4), r.i32(8), r.i32(12)}, fname);
  check_records(n, in.records(), fname);
  long skipped = 0;
  for (long rec = 2; rec <= n + 1; ++rec) {
    io::RecordView r = in.read(rec);
    store_cell(masque, r.i32(0), r.i32(4), r.i32(8), r.i32(12), skipped);
  }
  units.close_shared();
  warn_skipped(skipped, fname);
}

void savemasquet(io::Units& units, const FArray<std::int32_t, 3>& masque, const std::string& fname) {
  const Grid g = grid_of(masque);
  io::TextOut& out = units.open_text_out(fname);
  put_text_header(out, masque);
  for (long i = 0; i <= g.nx; ++i)
    for (long j = 0; j <= g.ny; ++j)
      for (long k = 0; k <= g.nz; ++k)
        out.record(io::fmt_i(i, 6) + io::fmt_i(j, 6) + io::fmt_i(k, 6) + io::fmt_i(masque(i, j, k), 3));
  units.close_shared();
}

GridSize loadmasqueparamt(io::Units& units, const std::string& fname) {
  io::TextIn& in = units.open_text_in(fname);
  const TextHeader h = read_text_header(in);
  const long n = checked_header(h.n, h.size, fname);
  // One line per cell: the lines are counted (up to what the header needs) before the mask is allocated.
  long lines = 0;
  std::string line;
  while (lines < n && in.next_line(line)) ++lines;
  units.close_shared();
  if (lines < n)
    fail("the mask text file \"" + fname + "\" is too short: its header announces " + std::to_string(n) +
         " cells, it holds " + std::to_string(lines) + " line(s) after the header");
  return h.size;
}

void loadmasquet(io::Units& units, FArray<std::int32_t, 3>& masque, const std::string& fname) {
  io::TextIn& in = units.open_text_in(fname);
  const TextHeader h = read_text_header(in);
  const long n = checked_header(h.n, h.size, fname);
  long skipped = 0;
  for (long c = 0; c < n; ++c) {
    io::FixedLine line = in.record("cell " + std::to_string(c + 1) + " of " + std::to_string(n));
    const long i = line.i(6), j = line.i(6), k = line.i(6);
    store_cell(masque, i, j, k, static_cast<std::int32_t>(line.i(3)), skipped);
  }
  units.close_shared();
  warn_skipped(skipped, fname);
}

void savemasquet2(io::Units& units, const FArray<std::int32_t, 3>& grid, const std::string& fname) {
  const Grid g = grid_of(grid);
  io::TextOut& out = units.open_text_out(fname);
  put_text_header(out, grid);
  for (long k = 0; k <= g.nz; ++k) {
    out.record("z=" + io::fmt_i(k, 0));
    for (long j = 0; j <= g.ny; ++j) {
      for (long i = 0; i <= g.nx; ++i) out.put(io::fmt_i(grid(i, j, k), 1));
      out.free_end();
    }
  }
  units.close_shared();
}

GridSize loadmasqueparamt2(io::Units& units, const std::string& fname) {
  io::TextIn& in = units.open_text_in(fname);
  const TextHeader h = read_text_header(in);
  units.close_shared();
  checked_header(h.n, h.size, fname);
  const GridSize g = h.size;
  // Per layer a label line ("z=" and the layer number) and a row of NX+1 digits per j, each line with its
  // line end: a file shorter than that cannot be the picture its header announces.
  const double layers = g.nz + 1.0, rows = g.ny + 1.0, row_bytes = g.nx + 2.0;
  const double need = layers * (3.0 + rows * row_bytes);
  std::error_code ec;
  const auto size = std::filesystem::file_size(fname, ec);
  if (!ec && static_cast<double>(size) < need)
    fail("the mask picture file \"" + fname + "\" is too short for the grid of its header (" +
         grid_text(g.nx, g.ny, g.nz) + " cells need at least " + number_text(need) + " bytes, it holds " +
         std::to_string(size) + ")");
  return g;
}

void loadmasquet2(io::Units& units, FArray<std::int32_t, 3>& masque, const std::string& fname) {
  io::TextIn& in = units.open_text_in(fname);
  const TextHeader h = read_text_header(in);
  checked_header(h.n, h.size, fname);
  const GridSize f = h.size;
  long skipped = 0;
  bool labelled = true;
  for (long k = 0; k <= f.nz; ++k) {
    io::FixedLine label = in.record("the label line of layer " + std::to_string(k));
    // The label is not used, but a picture always has one: without "z=" the file is of another kind
    // (a mask text file reads here as rows of blanks, an empty mask).
    labelled = labelled && label.a(2) == "z=";
    label.i(1);
    for (long j = 0; j <= f.ny; ++j) {
      io::FixedLine row = in.record("row " + std::to_string(j) + " of layer " + std::to_string(k));
      if (row.remaining() < static_cast<std::size_t>(f.nx + 1))
        fail(row.where() + ": the row holds " + std::to_string(row.remaining()) + " characters, " +
             std::to_string(f.nx + 1) + " expected");
      for (long i = 0; i <= f.nx; ++i)
        store_cell(masque, i, j, k, static_cast<std::int32_t>(row.i(1)), skipped);
    }
  }
  units.close_shared();
  warn_skipped(skipped, fname);
  if (!labelled)
    warn("the layer lines of the mask picture file \"" + fname +
         "\" do not start with \"z=\": is it a picture file (selector 3)?");
}

}  // namespace navek
