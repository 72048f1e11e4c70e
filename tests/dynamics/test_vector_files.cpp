// Vector-field files (binary and text) and the drive-field text file: layouts against hand-checked
// golden files, round trips, the reading rules of the text layouts, and every way a file can fail to
// match the grid or its own count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "base/error.h"
#include "dynamics/vector_files.h"
#include "io/files.h"
#include "tests/support/fields.h"
#include "tests/support/golden.h"
#include "tests/support/run_navek.h"

namespace navek {
namespace {

using test::expect_golden;
using test::read_file;
using test::source_path;
using test::TempDir;
using test::write_file;

using test::captured_stderr;
using test::error_of;
using test::Field;
using test::Mask;
using test::set_cell;

// The sample of the golden files: grid 2 x 2 x 2 with four non-empty cells; the empty cells hold
// values that must never reach a file.
struct GoldenSample {
  // Grid 0..1 on each axis with four cells given a nonzero material; the 9.0 left in the four
  // empty cells would show up in a golden file if a writer emitted cells whose mask is 0.
  Mask mask = test::cell_mask(1, 1, 1);
  Field field = test::vector_field(1, 1, 1);
  GoldenSample() {
    field.fill(9.0);
    // Values chosen to exercise the text layout's five decimals: -4.0e-6 and 1.0e-6 round to zero,
    // 123456.789012 loses its sixth decimal, and 2.0e13 prints as 14 digits, a point and five
    // decimals, exactly filling the 20-character value field.
    set_cell(field, mask, 0, 0, 0, 1, 800.0, 0.0, -4.0e-6);
    set_cell(field, mask, 0, 1, 1, 2, -565.685424949238, 565.685424949238, 0.125);
    set_cell(field, mask, 1, 0, 0, 1, 1.0e-6, 123456.789012, -0.75);
    set_cell(field, mask, 1, 1, 1, 3, 0.0, -1.5, 2.0e13);
  }
};

// A binary vector-field file built byte by byte: the count record, then (i, j, k, x, y, z) records.
struct BinaryCell {
  // Four bytes for each index and eight for each component make the 36-byte record that the binary
  // reader checks the file size against.
  std::int32_t i, j, k;
  double v[3];
};
std::string binary_file(std::int32_t n, const std::vector<BinaryCell>& cells) {
  // Appends the raw bytes of an object in host byte order, so the built file matches what the
  // binary writer produces on the same machine.
  auto put = [](std::string& s, const void* p, std::size_t len) {
    s.append(static_cast<const char*>(p), len);
  };
  std::string s;
  // The count record is padded to 36 bytes, the same size as a cell record, so a file with count 0
  // and no cells is 36 zero bytes.
  put(s, &n, 4);
  s.append(32, '\0');
  for (const BinaryCell& c : cells) {
    put(s, &c.i, 4);
    put(s, &c.j, 4);
    put(s, &c.k, 4);
    put(s, c.v, 24);
  }
  return s;
}

// True only when every element is exactly 0.0; an empty field gives true.
bool all_zero(const Field& f) {
  for (double v : f)
    if (v != 0.0) return false;
  return true;
}

// ------------------------------------------------------------------ layouts (golden files)

TEST(VectorFiles, LayoutsMatchGolden) {
  // Both writers are run on the same sample; expect_golden compares the bytes with the stored
  // hand-checked files.
  TempDir dir;
  io::Units units;
  GoldenSample g;
  savemt(units, g.field, g.mask, (dir / "m.txt").string());
  savem(units, g.field, g.mask, (dir / "m.dat").string());
  expect_golden(read_file(dir / "m.txt"), "dynamics/field_text.txt");
  expect_golden(read_file(dir / "m.dat"), "dynamics/field_binary.dat");
}

// ------------------------------------------------------------------ round trips

TEST(VectorFiles, GoldenFilesLoadAndSaveAgainByteForByte) {
  TempDir dir;
  io::Units units;
  GoldenSample g;
  const std::string text = source_path("tests/golden/dynamics/field_text.txt").string();
  const std::string binary = source_path("tests/golden/dynamics/field_binary.dat").string();

  Field f = test::vector_field(1, 1, 1);
  // 7.0 would survive in any cell the binary file does not name if the reader did not clear first;
  // the check below expects 0.0 there.
  f.fill(7.0);  // the readers clear the whole field first
  loadm(units, f, binary);
  for (long i = 0; i <= 1; ++i)
    for (long j = 0; j <= 1; ++j)
      for (long k = 0; k <= 1; ++k)
        for (int c = 1; c <= 3; ++c)
          EXPECT_EQ(f(i, j, k, c), g.mask(i, j, k) != 0 ? g.field(i, j, k, c) : 0.0) << i << j << k << c;
  savem(units, f, g.mask, (dir / "again.dat").string());
  // The binary layout stores full doubles, so a load followed by a save reproduces the golden
  // bytes exactly.
  EXPECT_EQ(read_file(dir / "again.dat"), read_file(binary));

  f.fill(7.0);
  // The text golden file already holds values rounded to five decimals, so -565.685424949238 reads
  // back as -565.68542.
  loadmt(units, f, text);
  EXPECT_EQ(f(0, 0, 0, 1), 800.0);
  EXPECT_EQ(f(0, 1, 1, 1), -565.68542);
  EXPECT_EQ(f(1, 0, 0, 1), 0.0);  // 1e-6 is lost to the five decimals
  EXPECT_EQ(f(1, 0, 0, 2), 123456.78901);
  EXPECT_EQ(f(1, 1, 1, 3), 2.0e13);
  EXPECT_EQ(f(0, 0, 1, 1), 0.0);
  savemt(units, f, g.mask, (dir / "again.txt").string());
  // Rounded values print unchanged, which is why the second text save matches the golden file byte
  // for byte.
  EXPECT_EQ(read_file(dir / "again.txt"), read_file(text));
}

TEST(VectorFiles, RandomFieldRoundTripsInBothLayouts) {
  TempDir dir;
  io::Units units;
  // Fixed seed so the random field and mask are the same on every run.
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> value(-900.0, 900.0);
  std::uniform_int_distribution<int> material(0, 3);
  Mask mask = test::cell_mask(3, 4, 2);
  Field field = test::vector_field(3, 4, 2);
  // Materials 0..3, so about a quarter of the cells are empty and must read back as zero.
  for (std::int32_t& m : mask) m = material(rng);
  for (double& v : field) v = value(rng);

  struct Layout {
    const char* name;
    void (*save)(io::Units&, const Field&, const Mask&, const std::string&);
    void (*load)(io::Units&, Field&, const std::string&);
    // 0.0 for binary (exact round trip) and 5.0e-6, half a unit in the fifth decimal, for text.
    double tolerance;
  };
  for (const Layout& l : {Layout{"binary", savem, loadm, 0.0}, Layout{"text", savemt, loadmt, 5.0e-6}}) {
    SCOPED_TRACE(l.name);
    const std::string first = (dir / (std::string(l.name) + "1")).string();
    const std::string second = (dir / (std::string(l.name) + "2")).string();
    l.save(units, field, mask, first);
    Field back = test::vector_field(3, 4, 2);
    l.load(units, back, first);
    for (long i = 0; i <= 3; ++i)
      for (long j = 0; j <= 4; ++j)
        for (long k = 0; k <= 2; ++k)
          for (int c = 1; c <= 3; ++c) {
            if (mask(i, j, k) == 0)
              ASSERT_EQ(back(i, j, k, c), 0.0);
            else
              ASSERT_LE(std::fabs(back(i, j, k, c) - field(i, j, k, c)), l.tolerance);
          }
    l.save(units, back, mask, second);
    // Saving what was read gives the same file: after one rounding, the text values are stable.
    EXPECT_EQ(read_file(second), read_file(first));
  }
}

TEST(VectorFiles, EmptyMaskWritesTheCountAlone) {
  TempDir dir;
  io::Units units;
  Mask mask = test::cell_mask(2, 1, 0);
  Field field = test::vector_field(2, 1, 0);
  field.fill(3.0);
  savem(units, field, mask, (dir / "m.dat").string());
  savemt(units, field, mask, (dir / "m.txt").string());
  // Count 0 plus the 32 padding bytes of the count record, with no cell records.
  EXPECT_EQ(read_file(dir / "m.dat"), std::string(36, '\0'));
  // The count is right-aligned in a 9-character field followed by a newline.
  EXPECT_EQ(read_file(dir / "m.txt"), "        0\n");
  loadm(units, field, (dir / "m.dat").string());
  EXPECT_TRUE(all_zero(field));
  field.fill(3.0);
  // Loading a file with count 0 still clears the field filled with 3.0.
  loadmt(units, field, (dir / "m.txt").string());
  EXPECT_TRUE(all_zero(field));
}

TEST(VectorFiles, SavingReplacesAnExistingFile) {
  TempDir dir;
  io::Units units;
  GoldenSample g;
  write_file(dir / "m.txt", std::string(5000, 'x'));
  savemt(units, g.field, g.mask, (dir / "m.txt").string());
  // The 5000-byte file is longer than the golden text, so an exact match means the old content was
  // truncated, not overwritten in place.
  EXPECT_EQ(read_file(dir / "m.txt"), read_file(source_path("tests/golden/dynamics/field_text.txt")));
}

// ------------------------------------------------------------------ reading rules

TEST(VectorFiles, TextReadingRules) {
  TempDir dir;
  io::Units units;
  // An implied point before the last five digits, blanks inside fields, a short line, characters
  // after the last field, a later entry for the same cell, a cell that is empty in any mask, and
  // lines beyond the count.
  write_file(dir / "m.txt",
             "        4   trailing\n"
             "     1     0     0              125000               -1 2                 1e2\n"
             "     0     1     0                 2.5\n"
             "     1     0     0                 1.0                 2.0                 3.0 extra\n"
             " 0        0     0             -0.5\n"
             "this line is beyond the count\n");
  // Grid 0..1 by 0..1 by 0..0; the line naming (0, 0, 0) lands there although no mask is passed,
  // since the reader takes no mask.
  Field f = test::vector_field(1, 1, 0);
  loadmt(units, f, (dir / "m.txt").string());
  // Cell (1, 0, 0) is named twice; the second line, with text after its third value, overwrites
  // the first.
  EXPECT_EQ(f(1, 0, 0, 1), 1.0);  // the later entry wins
  EXPECT_EQ(f(1, 0, 0, 2), 2.0);
  EXPECT_EQ(f(1, 0, 0, 3), 3.0);
  // The short line for (0, 1, 0) ends after x, so y and z stay at the cleared 0.0.
  EXPECT_EQ(f(0, 1, 0, 1), 2.5);
  EXPECT_EQ(f(0, 1, 0, 2), 0.0);
  EXPECT_EQ(f(0, 0, 0, 1), -0.5);

  write_file(dir / "n.txt",
             "        1\n"
             "     1     0     0              125000               -1 2                 1e2\n");
  loadmt(units, f, (dir / "n.txt").string());
  // "125000" has no point, so one is implied before the last five digits: 1.25000.
  EXPECT_DOUBLE_EQ(f(1, 0, 0, 1), 1.25);    // implied decimal point
  // "-1 2" becomes "-12" once blanks are dropped, then the implied point gives -0.00012.
  EXPECT_DOUBLE_EQ(f(1, 0, 0, 2), -12e-5);  // blanks inside are ignored, then the implied point
  EXPECT_DOUBLE_EQ(f(1, 0, 0, 3), 100.0);   // an exponent is read as written
  // Loading n.txt clears what m.txt left, so (0, 1, 0) is zero again.
  EXPECT_EQ(f(0, 1, 0, 1), 0.0);            // the earlier file's values are gone
}

TEST(VectorFiles, CountBelowOneReadsNothing) {
  TempDir dir;
  io::Units units;
  Field f = test::vector_field(1, 0, 0);
  // A negative count, which no writer gives, is read as none with a warning.
  struct Case {
    const char* text;
    bool warned;
  };
  // Count 0 with a cell line after it reads nothing and stays silent; -3 reads nothing and warns;
  // a blank count line acts as count 0 with no warning.
  for (const Case& c : {Case{"        0\n     0     0     0    1.0\n", false}, Case{"       -3\n", true},
                        Case{"\n", false}}) {
    SCOPED_TRACE(c.text);
    write_file(dir / "m.txt", c.text);
    f.fill(4.0);
    const std::string err = captured_stderr([&] { loadmt(units, f, (dir / "m.txt").string()); });
    EXPECT_TRUE(all_zero(f));
    EXPECT_EQ(err.find("announces -3 entries: nothing is read") != std::string::npos, c.warned) << err;
  }
  // The file holds one full record, yet the count -1 means nothing is read and a warning names the
  // count.
  write_file(dir / "m.dat", binary_file(-1, {{0, 0, 0, {1, 2, 3}}}));
  f.fill(4.0);
  const std::string err = captured_stderr([&] { loadm(units, f, (dir / "m.dat").string()); });
  EXPECT_TRUE(all_zero(f));
  EXPECT_NE(err.find("announces -1 entries"), std::string::npos) << err;
}

TEST(VectorFiles, BinaryRecordsOutsideTheGridAreSkippedWithOneWarning) {
  TempDir dir;
  io::Units units;
  // Grid 0..2 x 0..1 x 0..0: records with i = NX + 1, a negative j and k = NZ + 1 lie outside.
  write_file(dir / "m.dat", binary_file(5, {{3, 0, 0, {9, 9, 9}},
                                            {1, 1, 0, {1, 2, 3}},
                                            {0, -1, 0, {9, 9, 9}},
                                            {2, 0, 1, {9, 9, 9}},
                                            {2, 0, 0, {4, 5, 6}}}));
  Field f = test::vector_field(2, 1, 0);
  const std::string err = captured_stderr([&] { loadm(units, f, (dir / "m.dat").string()); });
  EXPECT_EQ(f(1, 1, 0, 2), 2.0);
  EXPECT_EQ(f(2, 0, 0, 3), 6.0);
  // No record names (0, 0, 0), so it keeps the cleared 0.0.
  EXPECT_EQ(f(0, 0, 0, 1), 0.0);
  EXPECT_NE(err.find("NAVEK warning:"), std::string::npos) << err;
  EXPECT_NE(err.find("m.dat"), std::string::npos) << err;
  EXPECT_NE(err.find("3 entries name a cell outside the grid (0..2, 0..1, 0..0)"), std::string::npos) << err;
  // All skipped records are reported in a single warning line with their count, not one line each.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

TEST(VectorFiles, TextRecordsOutsideTheGridAreSkippedWithOneWarning) {
  TempDir dir;
  io::Units units;
  // Grid 0..1 by 0..0 by 0..0: i = 2 and i = -1 lie outside; only (0, 0, 0) is stored.
  write_file(dir / "m.txt",
             "        3\n"
             "     2     0     0                 1.0                 1.0                 1.0\n"
             "     0     0     0                 1.0                 2.0                 3.0\n"
             "    -1     0     0                 1.0                 1.0                 1.0\n");
  Field f = test::vector_field(1, 0, 0);
  const std::string err = captured_stderr([&] { loadmt(units, f, (dir / "m.txt").string()); });
  EXPECT_EQ(f(0, 0, 0, 3), 3.0);
  EXPECT_EQ(f(1, 0, 0, 1), 0.0);
  EXPECT_NE(err.find("2 entries name a cell outside the grid (0..1, 0..0, 0..0)"), std::string::npos) << err;
}

// ------------------------------------------------------------------ failures

TEST(VectorFiles, FilesThatCannotBeReadEndTheRunNamingTheFile) {
  TempDir dir;
  io::Units units;
  write_file(dir / "short.dat", binary_file(3, {{0, 0, 0, {1, 2, 3}}, {1, 0, 0, {1, 2, 3}}}));
  write_file(dir / "empty.dat", "");
  // One byte more than a count record and one cell record, so the size is not a multiple of 36.
  write_file(dir / "odd.dat", binary_file(1, {{0, 0, 0, {1, 2, 3}}}) + "x");
  write_file(dir / "short.txt",
             "        3\n"
             "     0     0     0                 1.0                 2.0                 3.0\n");
  write_file(dir / "empty.txt", "");
  write_file(dir / "letters.txt", "        1\n     0     0     0                 one\n");
  // Twenty asterisks, as the text writer puts out for a value too wide for its field, cannot be
  // parsed back.
  write_file(dir / "stars.txt", "        1\n     0     0     0" + std::string(20, '*') + "\n");
  write_file(dir / "badcount.txt", "      1.0\n");
  // Values that are not finite numbers would spoil every field computed from them.
  write_file(dir / "nan.txt", "        1\n     0     0     0                 1.0                 NaN\n");
  // HUGE_VAL is positive infinity; the count occupies record 1, so the first cell is reported as
  // record 2.
  write_file(dir / "inf.dat", binary_file(1, {{0, 0, 0, {1, HUGE_VAL, 3}}}));

  struct Case {
    const char* file;
    bool binary;
    const char* reason;
  };
  const Case cases[] = {
      {"missing.dat", true, "cannot open file"},
      {"missing.txt", false, "cannot open file"},
      {"short.dat", true, "is too short: its count announces 3 cell records, it holds 2"},
      {"empty.dat", true, "is empty"},
      {"odd.dat", true, "not a whole number of 36-byte records"},
      {"short.txt", false, "is too short: its count announces 3 cell lines, it holds 1"},
      {"empty.txt", false, "ends after line 0"},
      {"letters.txt", false, "line 2: cannot read"},
      {"stars.txt", false, "line 2: cannot read"},
      {"badcount.txt", false, "line 1: cannot read"},
      {"nan.txt", false, "line 2: the value nan is not a finite number"},
      {"inf.dat", true, "record 2: the value inf is not a finite number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Field f = test::vector_field(1, 0, 0);
    const std::string path = (dir / c.file).string();
    // Each case must throw; the message has to hold the path in double quotes and the case's
    // reason.
    const std::string e = error_of([&] { c.binary ? loadm(units, f, path) : loadmt(units, f, path); });
    EXPECT_NE(e.find(std::string("\"") + path + "\""), std::string::npos) << e;
    EXPECT_NE(e.find(c.reason), std::string::npos) << e;
  }
  Field f = test::vector_field(1, 0, 0);
  f.fill(5.0);
  EXPECT_THROW(loadm(units, f, (dir / "short.dat").string()), RunError);
  // The size check of short.dat comes before clearing, so the field filled with 5.0 is untouched
  // when the reader throws.
  EXPECT_EQ(f(0, 0, 0, 1), 5.0);  // checked before the field is cleared
}

TEST(VectorFiles, ValuesTooWideForTheTextLayoutAreReported) {
  TempDir dir;
  io::Units units;
  Mask mask = test::cell_mask(0, 0, 0);
  mask(0, 0, 0) = 1;
  Field f = test::vector_field(0, 0, 0);
  // At five decimals, 1.0e15 needs 22 characters and -1.0e14 also 22, both over the 20 of a value
  // field, so each is written as 20 asterisks; 0.0 prints normally.
  f(0, 0, 0, 1) = 1.0e15;
  f(0, 0, 0, 2) = -1.0e14;
  const std::string path = (dir / "m.txt").string();
  const std::string err = captured_stderr([&] { savemt(units, f, mask, path); });
  EXPECT_EQ(read_file(path),
            "        1\n     0     0     0" + std::string(40, '*') + "             0.00000\n");
  // One warning for the file, naming it and the first line with asterisks.
  EXPECT_EQ(err, "NAVEK warning: file \"" + path +
                     "\" line 2: a value too wide for its fixed-width field is written as asterisks, which "
                     "cannot be read back as a number (reported once per file)\n");
  // The asterisks written above make the file unreadable, so reading it back throws.
  EXPECT_THROW(loadmt(units, f, path), RunError);
}

TEST(VectorFiles, WritingWhereNoFileCanBeCreatedFails) {
  io::Units units;
  GoldenSample g;
  // The folder does not exist, so neither writer can create its file and both throw RunError.
  EXPECT_THROW(savem(units, g.field, g.mask, "/nonexistent-folder/m.dat"), RunError);
  EXPECT_THROW(savemt(units, g.field, g.mask, "/nonexistent-folder/m.txt"), RunError);
}

// ------------------------------------------------------------------ drive-field file

TEST(DriveFieldFile, GoldenFileReadsAsWritten) {
  io::Units units;
  // Grid 0..2 by 0..1 by 0..0 of complex three-component vectors; filling with (3, 3) shows which
  // cells the reader clears.
  FArray<std::complex<double>, 4> hrf(Range{0, 2}, Range{0, 1}, Range{0, 0}, Range{1, 3});
  hrf.fill({3.0, 3.0});
  loadhrft(units, hrf, source_path("tests/golden/dynamics/drive_field.txt").string());
  using C = std::complex<double>;
  // (0, 0, 0): the second entry overwrote the first; trailing text ignored.
  EXPECT_EQ(hrf(0, 0, 0, 1), C(9.0, 8.0));
  EXPECT_EQ(hrf(0, 0, 0, 2), C(7.0, 6.0));
  EXPECT_EQ(hrf(0, 0, 0, 3), C(5.0, 4.0));
  // (2, 1, 0): the line ends after the first real.
  EXPECT_EQ(hrf(2, 1, 0, 1), C(3.25, 0.0));
  EXPECT_EQ(hrf(2, 1, 0, 2), C(0.0, 0.0));
  EXPECT_EQ(hrf(2, 1, 0, 3), C(0.0, 0.0));
  // (1, 0, 0): blanks inside fields, implied points, an exponent.
  EXPECT_DOUBLE_EQ(hrf(1, 0, 0, 1).real(), 12.5);
  EXPECT_DOUBLE_EQ(hrf(1, 0, 0, 1).imag(), -7e-5);
  EXPECT_DOUBLE_EQ(hrf(1, 0, 0, 2).real(), 1e-5);
  EXPECT_DOUBLE_EQ(hrf(1, 0, 0, 2).imag(), -1.0);
  EXPECT_EQ(hrf(1, 0, 0, 3), C(0.0, 100.0));
  // Every cell the file does not name is cleared.
  for (long i = 0; i <= 2; ++i)
    for (long j = 0; j <= 1; ++j) {
      // Skips the three cells the golden file names; all others must be cleared to zero.
      if ((i == 0 && j == 0) || (i == 2 && j == 1) || (i == 1 && j == 0)) continue;
      for (int c = 1; c <= 3; ++c) EXPECT_EQ(hrf(i, j, 0, c), C(0.0, 0.0));
    }
}

TEST(DriveFieldFile, EntriesOutsideTheGridAndShortFiles) {
  TempDir dir;
  io::Units units;
  FArray<std::complex<double>, 4> hrf(Range{0, 1}, Range{0, 0}, Range{0, 0}, Range{1, 3});
  // The first line names j = 1 on a grid whose j is 0..0 and is skipped; the second gives x its
  // real part 1.0 and imaginary part 2.0.
  write_file(dir / "d.txt",
             "        2\n"
             "     1     1     0                 1.0\n"
             "     1     0     0                 1.0                 2.0\n");
  const std::string err = captured_stderr([&] { loadhrft(units, hrf, (dir / "d.txt").string()); });
  EXPECT_EQ(hrf(1, 0, 0, 1), std::complex<double>(1.0, 2.0));
  // A single skipped entry is worded in the singular.
  EXPECT_NE(err.find("1 entry names a cell outside the grid"), std::string::npos) << err;

  // Count 2 but one cell line: reading fails naming the file and both numbers.
  write_file(dir / "s.txt", "        2\n     1     0     0                 1.0\n");
  const std::string e = error_of([&] { loadhrft(units, hrf, (dir / "s.txt").string()); });
  EXPECT_NE(e.find("s.txt\" is too short: its count announces 2 cell lines, it holds 1"), std::string::npos)
      << e;
  // A file that does not exist fails with a message holding its name.
  EXPECT_NE(error_of([&] { loadhrft(units, hrf, (dir / "none.txt").string()); }).find("none.txt"),
            std::string::npos);
}

}  // namespace
}  // namespace navek
