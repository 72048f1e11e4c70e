// Mask files in their three layouts: hand-checked golden files, round trips that reproduce the bytes,
// records in any order, cells outside the grid, and files that are missing, short or unreadable.
#include <gtest/gtest.h>

#include <string>

#include "base/error.h"
#include "sample/mask_files.h"
#include "tests/sample/fixtures.h"
#include "tests/support/golden.h"
#include "tests/support/run_navek.h"

namespace navek {
namespace {

using Mask = FArray<std::int32_t, 3>;
using test::expect_golden;
using test::read_file;
using test::source_path;
using test::TempDir;
using test::write_file;

// The mask of the golden files: grid 2 x 1 x 0, rows (1 0 2) and (3 1 0).
Mask golden_mask() {
  Mask m(Range{0, 2}, Range{0, 1}, Range{0, 0});
  const int v[2][3] = {{1, 0, 2}, {3, 1, 0}};
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 3; ++i) m(i, j, 0) = v[j][i];
  return m;
}

struct Layout {
  const char* name;
  const char* golden;
  void (*save)(io::Units&, const Mask&, const std::string&);
  GridSize (*header)(io::Units&, const std::string&);
  void (*load)(io::Units&, Mask&, const std::string&);
};

const Layout kLayouts[] = {
    {"Binary", "mask.dat", savemasque, loadmasqueparam, loadmasque},
    {"Text", "mask.txt", savemasquet, loadmasqueparamt, loadmasquet},
    {"Picture", "mask_picture.txt", savemasquet2, loadmasqueparamt2, loadmasquet2},
};

class MaskLayout : public ::testing::TestWithParam<Layout> {};

TEST_P(MaskLayout, WritesTheGoldenFile) {
  TempDir dir;
  io::Units units;
  GetParam().save(units, golden_mask(), (dir / "m").string());
  expect_golden(read_file(dir / "m"), std::string("sample/") + GetParam().golden);
}

TEST_P(MaskLayout, LoadSaveAgainIsByteIdentical) {
  const Layout& l = GetParam();
  TempDir dir;
  io::Units units;
  // A larger mask with every material that the layout can hold.
  Mask m(Range{0, 4}, Range{0, 3}, Range{0, 11});
  long n = 0;
  for (std::int32_t& v : m) v = static_cast<std::int32_t>((n++ * 7) % 10);
  l.save(units, m, (dir / "a").string());
  const GridSize g = l.header(units, (dir / "a").string());
  EXPECT_EQ(g.nx, 4);
  EXPECT_EQ(g.ny, 3);
  EXPECT_EQ(g.nz, 11);
  Mask back(Range{0, g.nx}, Range{0, g.ny}, Range{0, g.nz});
  l.load(units, back, (dir / "a").string());
  for (std::size_t i = 0; i < m.size(); ++i) ASSERT_EQ(back.data()[i], m.data()[i]);
  l.save(units, back, (dir / "b").string());
  EXPECT_EQ(read_file(dir / "a"), read_file(dir / "b"));
}

TEST_P(MaskLayout, MissingFileIsAnErrorNamingIt) {
  TempDir dir;
  io::Units units;
  test::expect_run_error([&] { GetParam().header(units, (dir / "absent.msk").string()); }, "absent.msk");
}

TEST_P(MaskLayout, ShortFileIsAnErrorNamingIt) {
  const Layout& l = GetParam();
  TempDir dir;
  io::Units units;
  l.save(units, golden_mask(), (dir / "full").string());
  std::string bytes = read_file(dir / "full");
  // Drop the last cell: 16 bytes of the binary file, the last line of a text file.
  bytes.resize(std::string(l.name) == "Binary" ? bytes.size() - 16 : bytes.rfind('\n', bytes.size() - 2) + 1);
  write_file(dir / "short", bytes);
  Mask m = golden_mask();
  test::expect_run_error([&] { l.load(units, m, (dir / "short").string()); }, "short\"");
}

INSTANTIATE_TEST_SUITE_P(Layouts, MaskLayout, ::testing::ValuesIn(kLayouts),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MaskFiles, HeaderOfTheSmallGrid) {
  TempDir dir;
  io::Units units;
  savemasquet(units, golden_mask(), (dir / "m.txt").string());
  const std::string text = read_file(dir / "m.txt");
  EXPECT_EQ(text.substr(0, text.find('\n')), "      6     2     1     0");  // 25 characters
  savemasque(units, golden_mask(), (dir / "m.dat").string());
  EXPECT_EQ(read_file(dir / "m.dat").size(), 112u);
}

TEST(MaskFiles, TextRecordsInAnyOrderLoadToTheSameMask) {
  TempDir dir;
  io::Units units;
  write_file(
      dir / "m.txt",
      "      6     2     1     0\n     2     1     0  0\n     1     1     0  1\n     0     0     0  1\n"
      "     2     0     0  2\n     0     1     0  3\n     1     0     0  0\n");
  Mask m(Range{0, 2}, Range{0, 1}, Range{0, 0});
  loadmasquet(units, m, (dir / "m.txt").string());
  const Mask want = golden_mask();
  for (std::size_t i = 0; i < m.size(); ++i) EXPECT_EQ(m.data()[i], want.data()[i]);
}

TEST(MaskFiles, CellsOutsideTheGridAreSkippedWithAWarning) {
  TempDir dir;
  io::Units units;
  // The golden 3 x 2 mask read into a 2 x 2 grid: column i = 2 lies outside.
  Mask m(Range{0, 1}, Range{0, 1}, Range{0, 0});
  for (const char* f : {"mask.dat", "mask.txt", "mask_picture.txt"}) {
    SCOPED_TRACE(f);
    m.fill(-1);
    testing::internal::CaptureStderr();
    const std::string path = source_path(std::string("tests/golden/sample/") + f).string();
    if (std::string(f) == "mask.dat")
      loadmasque(units, m, path);
    else if (std::string(f) == "mask.txt")
      loadmasquet(units, m, path);
    else
      loadmasquet2(units, m, path);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("2 cell(s) of the mask file"), std::string::npos) << err;
    EXPECT_EQ(m(0, 0, 0), 1);
    EXPECT_EQ(m(1, 0, 0), 0);
    EXPECT_EQ(m(0, 1, 0), 3);
    EXPECT_EQ(m(1, 1, 0), 1);
  }
}

// Every writer puts the cells of the whole grid in the file: a header whose count differs from its grid
// (a file cut or made by hand) is refused, before a mask of the header's grid would be allocated.
TEST(MaskFiles, CountThatDiffersFromTheGridIsAnError) {
  TempDir dir;
  io::Units units;
  io::BinaryOut& out = units.open_binary_out((dir / "s.dat").string(), 16);
  out.append(io::RecordBuf(16).i32(2).i32(3).i32(3).i32(0));
  out.append(io::RecordBuf(16).i32(3).i32(2).i32(0).i32(4));
  out.append(io::RecordBuf(16).i32(0).i32(1).i32(0).i32(2));
  units.close_shared();
  Mask m(Range{0, 3}, Range{0, 3}, Range{0, 0});
  for (auto read : {loadmasqueparam, loadmasqueparamt, loadmasqueparamt2}) {
    const std::string name = read == loadmasqueparam ? "s.dat" : "s.txt";
    if (read != loadmasqueparam)
      write_file(dir / name, "      2     3     3     0\nz=0\n0000\n0000\n0000\n0000\n");
    test::expect_run_error([&] { read(units, (dir / name).string()); },
                           "announces 2 cells, but its grid of 4 x 4 x 1 cells has 16");
  }
  test::expect_run_error([&] { loadmasque(units, m, (dir / "s.dat").string()); }, "announces 2 cells");
}

TEST(MaskFiles, PictureLabelsAndMaterialsOutsideOneDigit) {
  TempDir dir;
  io::Units units;
  Mask m(Range{0, 1}, Range{0, 0}, Range{0, 10});
  m(0, 0, 10) = 10;
  m(1, 0, 10) = -1;
  m(1, 0, 3) = 5;
  savemasquet2(units, m, (dir / "p.txt").string());
  const std::vector<std::string> lines = test::split_lines(read_file(dir / "p.txt"));
  ASSERT_EQ(lines.size(), 23u);
  EXPECT_EQ(lines[1], "z=0");
  EXPECT_EQ(lines[7], "z=3");
  EXPECT_EQ(lines[8], "05");
  EXPECT_EQ(lines[21], "z=10");
  EXPECT_EQ(lines[22], "**");
  // Loading it stops at the asterisks; without them the layers above 9 load correctly.
  Mask back(Range{0, 1}, Range{0, 0}, Range{0, 10});
  EXPECT_THROW(loadmasquet2(units, back, (dir / "p.txt").string()), RunError);
  m(0, 0, 10) = 8;
  m(1, 0, 10) = 0;
  savemasquet2(units, m, (dir / "q.txt").string());
  loadmasquet2(units, back, (dir / "q.txt").string());
  EXPECT_EQ(back(0, 0, 10), 8);
  EXPECT_EQ(back(1, 0, 3), 5);
}

TEST(MaskFiles, PictureRowsShorterThanTheGridAreAnError) {
  TempDir dir;
  io::Units units;
  write_file(dir / "p.txt", "      6     2     1     0\nz=0\n10\n310\n");
  Mask m(Range{0, 2}, Range{0, 1}, Range{0, 0});
  test::expect_run_error([&] { loadmasquet2(units, m, (dir / "p.txt").string()); }, "p.txt\" line 3");
  // Blanks read as empty cells; characters after the row are ignored.
  write_file(dir / "b.txt", "      6     2     1     0\nz=0\n1 2 and more\n 3 \n");
  loadmasquet2(units, m, (dir / "b.txt").string());
  EXPECT_EQ(m(1, 0, 0), 0);
  EXPECT_EQ(m(2, 0, 0), 2);
  EXPECT_EQ(m(1, 1, 0), 3);
}

TEST(MaskFiles, HeaderAnnouncingAnImpossibleGridIsAnError) {
  TempDir dir;
  io::Units units;
  write_file(dir / "h.txt", "      1 99999 99999 99999\n     0     0     0  1\n");
  EXPECT_THROW(loadmasqueparamt(units, (dir / "h.txt").string()), RunError);
}

}  // namespace
}  // namespace navek
