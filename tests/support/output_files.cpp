// Test support: readers of the program's output files, the Ghostscript check and the prism factors.
#include "tests/support/output_files.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <string>

#include "io/files.h"
#include "tests/support/run_navek.h"

namespace navek::test {

namespace {
// Mode frequencies are in internal units and are not converted here.
constexpr double kPi = 3.14159265358979323846;
}

std::vector<std::vector<double>> numeric_rows(const std::filesystem::path& p) {
  std::vector<std::vector<double>> rows;
  for (const std::string& line : split_lines(read_file(p))) {
    std::istringstream ss(line);
    std::vector<double> row;
    for (std::string field; ss >> field;) {
      std::size_t used = 0;
      double v = std::numeric_limits<double>::quiet_NaN();
      try {
        v = std::stod(field, &used);
      } catch (const std::exception&) {
        used = 0;
      }
      // A field counts only when stod consumes all of it: "12.5%" parses 4 of 5 characters and
      // "***" throws, so both become NaN and the field keeps its column.
      row.push_back(used == field.size() ? v : std::numeric_limits<double>::quiet_NaN());
    }
    rows.push_back(row);
  }
  return rows;
}

ModeFile read_mode_file(const std::filesystem::path& p) {
  // Records are 36 bytes and numbered from 1. Record 1 holds the position count as an int at
  // offset 0 and the mode count as a double at offset 4, which is rounded to get the count.
  io::BinaryIn f(p.string(), 36);
  ModeFile m;
  m.nmag = f.read(1).i32(0);
  const long nmodes = std::lround(f.read(1).f64(4));
  // The cell map starts at record 2. r stops on the first record whose leading int is negative,
  // and the ++r below steps past it.
  long r = 2;
  while (f.read(r).i32(0) >= 0) ++r;  // the cell map ends at the marker
  // Each mode has one record with its complex frequency at offset 4, then nmag records with the
  // two components at offsets 4 and 20. 20 + 16 fills the 36 bytes.
  for (long k = 0; k < nmodes; ++k) {
    m.w.push_back(f.read(++r).c128(4));
    std::vector<std::array<std::complex<double>, 2>> mode;
    for (int pos = 0; pos < m.nmag; ++pos) {
      io::RecordView rec = f.read(++r);
      mode.push_back({rec.c128(4), rec.c128(20)});
    }
    m.modes.push_back(mode);
  }
  return m;
}

double mode_overlap(const std::vector<std::array<std::complex<double>, 2>>& a,
                    const std::vector<std::array<std::complex<double>, 2>>& b) {
  // Only the common length of the two vectors is summed. If either vector is all zero, the result
  // is 0/0, which is NaN.
  std::complex<double> dot = 0;
  double na = 0, nb = 0;
  for (std::size_t p = 0; p < a.size() && p < b.size(); ++p)
    for (int c = 0; c < 2; ++c) {
      dot += std::conj(a[p][c]) * b[p][c];
      na += std::norm(a[p][c]);
      nb += std::norm(b[p][c]);
    }
  return std::abs(dot) / std::sqrt(na * nb);
}

std::vector<CellVector> read_vector_file(const std::filesystem::path& p) {
  io::BinaryIn f(p.string(), 36);
  std::vector<CellVector> cells;
  const long n = f.read(1).i32(0);
  // Record 1 gives the count n. Cells sit in records 2 to n+1: three ints, then three doubles at
  // 12, 20 and 28, ending at byte 36.
  for (long r = 2; r <= n + 1; ++r) {
    io::RecordView rec = f.read(r);
    cells.push_back({rec.i32(0), rec.i32(4), rec.i32(8), {rec.f64(12), rec.f64(20), rec.f64(28)}});
  }
  return cells;
}

std::array<double, 9> read_tensor_self_block(const std::filesystem::path& p) {
  // 84 = 12 + 9 × 8, so record 1 holds 12 leading bytes and then the nine doubles of the block.
  io::BinaryIn f(p.string(), 84);
  io::RecordView r = f.read(1);
  std::array<double, 9> b{};
  for (std::size_t i = 0; i < 9; ++i) b[i] = r.f64(12 + 8 * i);
  return b;
}

bool ghostscript_accepts(const std::filesystem::path& file) {
  // Ghostscript's output is discarded; only a zero status from the shell counts as acceptance.
  const std::string cmd =
      "gs -dBATCH -dNOPAUSE -dSAFER -q -sDEVICE=nullpage '" + file.string() + "' > /dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

}  // namespace navek::test
