// Mode files: the binary mode file and the text dump against golden files, reading the numbering and the
// modes back, and the checks that refuse files that do not belong to the sample or the numbering.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "base/error.h"
#include "eigen/mode_files.h"
#include "tests/eigen/hand_state.h"
#include "tests/support/golden.h"
#include "tests/support/run_navek.h"

namespace navek {
namespace {

// A 2 x 2 grid with three magnetic cells (one empty) and a set of two modes with simple values.
struct SmallSet {
  FArray<std::int32_t, 3> masque{Range{0, 1}, Range{0, 1}, Range{0, 0}};
  FArray<std::int32_t, 3> num{Range{0, 1}, Range{0, 1}, Range{0, 0}};
  std::int32_t nmag = 0, nmodes = 2;
  FArray<cplx, 1> w{Range{1, 2}};
  FArray<cplx, 3> x;
  explicit SmallSet(bool shared) {
    masque(0, 0, 0) = 1, masque(0, 1, 0) = 1, masque(1, 1, 0) = 2;
    num(0, 0, 0) = 1, num(0, 1, 0) = shared ? 1 : 2, num(1, 1, 0) = shared ? 2 : 3;
    nmag = shared ? 2 : 3;
    w(1) = cplx(1.5, -0.25), w(2) = cplx(2.0, 0.125);
    x.allocate(Range{1, nmag}, Range{1, 2}, Range{1, nmodes});
    for (int m = 1; m <= nmodes; ++m)
      for (int p = 1; p <= nmag; ++p) x(p, 1, m) = cplx(p + 0.5 * m, -p), x(p, 2, m) = cplx(0.25 * m, p * m);
  }
};

std::string golden(const char* name) {
  return test::read_file(test::source_path(std::string("tests/golden/eigen/") + name));
}

TEST(ModeFiles, BinaryModeFileLayout) {
  test::TempDir dir;
  test::ScopedCwd cwd(dir.path());
  SmallSet s(false);
  io::Units units;
  savemodes(units, s.x, s.w, CellNumbering{s.masque, s.num, s.nmag}, s.nmodes, "eig.dat");
  // 3 cells + header + marker + 2 modes of 1 + 3 records: 13 records of 36 bytes.
  EXPECT_EQ(std::filesystem::file_size("eig.dat"), 468u);
  test::expect_golden(test::read_file("eig.dat"), "eigen/modes3.eig.dat");
}

TEST(ModeFiles, NoModesLeavesTheCellMapOnly) {
  test::TempDir dir;
  test::ScopedCwd cwd(dir.path());
  SmallSet s(false);
  io::Units units;
  savemodes(units, s.x, s.w, CellNumbering{s.masque, s.num, s.nmag}, 0, "eig.dat");
  EXPECT_EQ(std::filesystem::file_size("eig.dat"), 5u * 36);
  EXPECT_EQ(test::read_file("eig.dat").substr(36, 4 * 36), golden("modes3.eig.dat").substr(36, 4 * 36));
  savemodest(units, s.x, s.w, CellNumbering{s.masque, s.num, s.nmag}, 0, "dump.txt");
  EXPECT_EQ(test::read_file("dump.txt"), "");
}

TEST(ModeFiles, TextDumpRepeatsSharedPositions) {
  test::TempDir dir;
  test::ScopedCwd cwd(dir.path());
  SmallSet s(true);
  io::Units units;
  savemodest(units, s.x, s.w, CellNumbering{s.masque, s.num, s.nmag}, s.nmodes, "dump.txt");
  test::expect_golden(test::read_file("dump.txt"), "eigen/modes2.txt");
}

TEST(ModeFiles, ReadBackNumberingAndModes) {
  test::TempDir dir;
  test::ScopedCwd cwd(dir.path());
  SmallSet s(false);
  io::Units units;
  std::filesystem::copy_file(test::source_path("tests/golden/eigen/modes3.eig.dat"), "eig.dat");
  const ModeFileMap f = read_mode_map(units, s.masque, "eig.dat");
  EXPECT_EQ(f.nmag, 3);
  EXPECT_EQ(f.nmodes, 2);
  EXPECT_EQ(f.marker, 5);
  FArray<std::int32_t, 3> num(Range{0, 1}, Range{0, 1}, Range{0, 0});
  std::int32_t nmag = 0, nmodes = 0;
  read_number(f, num, nmag, nmodes);
  EXPECT_EQ(nmag, 3);
  EXPECT_EQ(nmodes, 2);
  for (int i = 0; i <= 1; ++i)
    for (int j = 0; j <= 1; ++j) EXPECT_EQ(num(i, j, 0), s.num(i, j, 0));
  check_mode_file(f, nmag, num, nmodes);
  FArray<cplx, 1> w(Range{1, 2});
  FArray<cplx, 3> x(Range{1, 3}, Range{1, 2}, Range{1, 2});
  read_modes(units, f, nmag, nmodes, w, x);
  for (int m = 1; m <= 2; ++m) {
    EXPECT_EQ(w(m), s.w(m));
    for (int p = 1; p <= 3; ++p)
      for (int q = 1; q <= 2; ++q) EXPECT_EQ(x(p, q, m), s.x(p, q, m));
  }
}

// A mode file holding a value that is not a number (damaged, or of another kind) is refused: it would
// reach every table and picture of the modes.
TEST(ModeFiles, ValuesThatAreNotNumbersAreRefused) {
  test::TempDir dir;
  test::ScopedCwd cwd(dir.path());
  SmallSet s(false);
  s.x(2, 2, 2) = cplx(0.0, std::nan(""));
  io::Units units;
  savemodes(units, s.x, s.w, CellNumbering{s.masque, s.num, s.nmag}, s.nmodes, "eig.dat");
  const ModeFileMap f = read_mode_map(units, s.masque, "eig.dat");
  FArray<cplx, 1> w(Range{1, 2});
  FArray<cplx, 3> x(Range{1, 3}, Range{1, 2}, Range{1, 2});
  try {
    read_modes(units, f, 3, 2, w, x);
    ADD_FAILURE() << "a NaN was read as a mode value";
  } catch (const RunError& e) {
    // Header, 3 map records, marker, mode 1 (4 records), frequency of mode 2: position 2 is record 12.
    EXPECT_EQ(std::string(e.what()),
              "mode file \"eig.dat\" record 12 holds a value that is not a finite number");
  }
}

TEST(ModeFiles, CellMapRecordSetsItsCell) {
  // A map record (4; (2.0, 1.0); (5.0, 0.0)) gives cell (4, 2, 1) the position 5; the header's modes
  // (7.0, 0.0) give 7 modes.
  test::TempDir dir;
  test::ScopedCwd cwd(dir.path());
  FArray<std::int32_t, 3> masque(Range{0, 4}, Range{0, 2}, Range{0, 1});
  masque(4, 2, 1) = 1;
  {
    io::BinaryOut f("eig.dat", kModeRecord);
    io::RecordBuf r(kModeRecord);
    r.i32(5).c128(cplx(7.0, 0.0)).c128(cplx(0, 0));
    f.append(r);
    r.clear();
    r.i32(4).c128(cplx(2.0, 1.0)).c128(cplx(5.0, 0.0));
    f.append(r);
    r.clear();
    r.i32(-1).c128(cplx(-1, 0)).c128(cplx(-1, 0));
    f.append(r);
    f.close();
  }
  io::Units units;
  const ModeFileMap f = read_mode_map(units, masque, "eig.dat");
  FArray<std::int32_t, 3> num(Range{0, 4}, Range{0, 2}, Range{0, 1});
  std::int32_t nmag = 0, nmodes = 0;
  read_number(f, num, nmag, nmodes);
  EXPECT_EQ(num(4, 2, 1), 5);
  EXPECT_EQ(nmag, 5);
  EXPECT_EQ(nmodes, 7);
}

// Files that do not belong to the sample or the numbering are refused with the file's name.
TEST(ModeFiles, RefusedFiles) {
  const std::string good = golden("modes3.eig.dat");
  struct Case {
    const char* name;
    std::string bytes;
    const char* message;
  } cases[] = {
      {"no marker", good.substr(0, 4 * 36), "mode file \"eig.dat\" has no marker record after its cell map"},
      {"not whole records", good.substr(0, 100), "not a whole number of 36-byte records"},
      {"empty", "", "mode file \"eig.dat\" is empty"},
      {"cell outside the grid",
       [&] {
         std::string b = good;
         b[36] = 7;  // first map record: i = 7
         return b;
       }(),
       "mode file \"eig.dat\" lists cell (7, 0, 0), outside the grid of this sample"},
  };
  SmallSet s(false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    test::ScopedCwd cwd(dir.path());
    test::write_file("eig.dat", c.bytes);
    io::Units units;
    try {
      read_mode_map(units, s.masque, "eig.dat");
      ADD_FAILURE() << "no error";
    } catch (const RunError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  // Another mask: a magnetic cell that the file does not list, or a listed cell that is empty.
  for (int variant = 0; variant < 2; ++variant) {
    test::TempDir dir;
    test::ScopedCwd cwd(dir.path());
    test::write_file("eig.dat", good);
    SmallSet other(false);
    if (variant == 0)
      other.masque(1, 0, 0) = 1;
    else
      other.masque(0, 1, 0) = 0;
    io::Units units;
    try {
      read_mode_map(units, other.masque, "eig.dat");
      ADD_FAILURE() << "no error";
    } catch (const RunError& e) {
      EXPECT_NE(std::string(e.what()).find("does not match the mask of this sample"), std::string::npos)
          << e.what();
    }
  }
}

TEST(ModeFiles, NumberingChecks) {
  test::TempDir dir;
  test::ScopedCwd cwd(dir.path());
  test::write_file("eig.dat", golden("modes3.eig.dat"));
  SmallSet s(false), shared(true);
  io::Units units;
  const ModeFileMap f = read_mode_map(units, s.masque, "eig.dat");
  auto message = [&](std::int32_t nmag, const FArray<std::int32_t, 3>& num,
                     std::int32_t nmodes) -> std::string {
    try {
      check_mode_file(f, nmag, num, nmodes);
    } catch (const RunError& e) {
      return e.what();
    }
    return "";
  };
  EXPECT_EQ(message(3, s.num, 2), "");
  EXPECT_EQ(message(2, shared.num, 2),
            "mode file \"eig.dat\" was written for 3 positions, the numbering in force has 2");
  FArray<std::int32_t, 3> swapped = s.num;
  std::swap(swapped(0, 0, 0), swapped(0, 1, 0));
  EXPECT_EQ(message(3, swapped, 2),
            "mode file \"eig.dat\" was written with another numbering: cell (0, 0, 0) has position 1 there, "
            "2 here");
  EXPECT_EQ(message(3, s.num, 3), "mode file \"eig.dat\" is too short: it holds 2 modes, 3 are to be read");
}

}  // namespace
}  // namespace navek
