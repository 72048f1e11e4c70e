// Tensor files in their two layouts: hand-checked golden files of a one-cell grid, round trips, loading
// into larger and smaller grids, and files that are missing or short.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/error.h"
#include "sample/tensor.h"
#include "sample/tensor_files.h"
#include "tests/sample/fixtures.h"
#include "tests/support/run_navek.h"

namespace navek {
namespace {

using test::read_file;
using test::source_path;
using test::TempDir;
using test::tensor_array;
using test::write_file;

// Exact binary values: 100 ix + 10 iy + iz - a/4 - b/16.
double golden_value(long ix, long iy, long iz, int a, int b) {
  // Every term is a multiple of 1/16, so values such as (1, 0, 1, 2, 3) = 101 - 0.5 - 0.1875 =
  // 100.3125 are exact in binary and in nine printed decimals.
  return 100 * ix + 10 * iy + iz - a * 0.25 - b * 0.0625;
}

// Material k of an array filled with the golden values, the other materials with -7.
FArray<double, 6> golden_tensor(long nx, long ny, long nz, long nmat, int k) {
  // Filling the other materials with -7 makes a save or load of the wrong material visible.
  FArray<double, 6> aij = tensor_array(nx, ny, nz, nmat);
  for (long m = 1; m <= nmat; ++m)
    for (long ix = -nx; ix <= nx + 1; ++ix)
      for (long iy = -ny; iy <= ny + 1; ++iy)
        for (long iz = -nz; iz <= nz + 1; ++iz)
          for (int a = 1; a <= 3; ++a)
            for (int b = 1; b <= 3; ++b)
              aij(ix, iy, iz, a, b, m) = m == k ? golden_value(ix, iy, iz, a, b) : -7.0;
  return aij;
}

// The name is used as the test suffix and to pick exact or tolerant comparison; golden is the file
// under tests/golden/sample/; save and load take the material number and the path.
struct Layout {
  const char* name;
  const char* golden;
  void (*save)(io::Units&, const FArray<double, 6>&, int, const std::string&);
  void (*load)(io::Units&, FArray<double, 6>&, int, const std::string&);
};

const Layout kLayouts[] = {
    {"Binary", "tensor.dat", savetensor, loadtensor},
    {"Text", "tensor.txt", savetensort, loadtensort},
};

class TensorLayout : public ::testing::TestWithParam<Layout> {};

TEST_P(TensorLayout, WritesTheGoldenFileOfAOneCellGrid) {
  TempDir dir;
  io::Units units;
  const std::string golden = read_file(source_path(std::string("tests/golden/sample/") + GetParam().golden));
  // Saving material 2 of a two-material tensor must give the same bytes as material 1 of a
  // one-material tensor below, so only the chosen material reaches the file.
  GetParam().save(units, golden_tensor(0, 0, 0, 2, 2), 2, (dir / "t").string());
  EXPECT_EQ(read_file(dir / "t"), golden);
  // The shape of the macro tensor: (0:1, 0:1, 0:1, 1:3, 1:3, 1:1).
  GetParam().save(units, golden_tensor(0, 0, 0, 1, 1), 1, (dir / "macro").string());
  EXPECT_EQ(read_file(dir / "macro"), golden);
}

TEST_P(TensorLayout, RoundTripOfAComputedTensor) {
  const Layout& l = GetParam();
  TempDir dir;
  io::Units units;
  FArray<double, 6> aij = tensor_array(2, 1, 1, 2);
  test::Materials m = test::materials({1.3e8, 0}, {800, 1000});
  // The tensor comes from tensornewall instead of hand-set values, so the round trip sees ordinary
  // non-exact doubles.
  tensornewall(m.a, m.ms, aij, 5, 4, 3, 1);
  l.save(units, aij, 1, (dir / "a").string());
  FArray<double, 6> back = tensor_array(2, 1, 1, 2);
  // The 5.0 fill shows any entry that load leaves untouched, in particular all of material 2.
  back.fill(5.0);
  l.load(units, back, 1, (dir / "a").string());
  // The binary layout must round-trip exactly; the text layout only to within 5e-10, as its values
  // are printed to nine decimals.
  const bool binary = std::string(l.name) == "Binary";
  for (long ix = -2; ix <= 3; ++ix)
    for (long iy = -1; iy <= 2; ++iy)
      for (long iz = -1; iz <= 2; ++iz)
        for (int a = 1; a <= 3; ++a)
          for (int b = 1; b <= 3; ++b) {
            if (binary)
              ASSERT_EQ(back(ix, iy, iz, a, b, 1), aij(ix, iy, iz, a, b, 1));
            else
              ASSERT_NEAR(back(ix, iy, iz, a, b, 1), aij(ix, iy, iz, a, b, 1), 5e-10);
            ASSERT_EQ(back(ix, iy, iz, a, b, 2), 5.0);  // the other material is untouched
          }
  // Saving the reloaded tensor must reproduce the first file byte for byte, so text rounding is
  // stable over a second pass.
  l.save(units, back, 1, (dir / "b").string());
  EXPECT_EQ(read_file(dir / "a"), read_file(dir / "b"));
}

TEST_P(TensorLayout, LargerGridLoadsIntoASmallerOneAndTheReverse) {
  const Layout& l = GetParam();
  TempDir dir;
  io::Units units;
  // The file covers ix -2..3, iy -1..2, iz -1..2; the smaller grid covers ix -1..2, iy 0..1, iz
  // -1..2, so part of the file must be skipped with a warning.
  l.save(units, golden_tensor(2, 1, 1, 1, 1), 1, (dir / "big").string());
  FArray<double, 6> small = tensor_array(1, 0, 1, 1);
  testing::internal::CaptureStderr();
  l.load(units, small, 1, (dir / "big").string());
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("lie outside this grid's range and were skipped"), std::string::npos) << err;
  for (long ix = -1; ix <= 2; ++ix)
    for (long iy = 0; iy <= 1; ++iy)
      for (long iz = -1; iz <= 2; ++iz) EXPECT_EQ(small(ix, iy, iz, 3, 2, 1), golden_value(ix, iy, iz, 3, 2));

  // The one-cell file holds displacements 0..1 on each axis, all inside the larger grid, so no
  // warning may be printed.
  l.save(units, golden_tensor(0, 0, 0, 1, 1), 1, (dir / "one").string());
  FArray<double, 6> large = tensor_array(2, 1, 0, 1);
  testing::internal::CaptureStderr();
  l.load(units, large, 1, (dir / "one").string());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(large(1, 1, 1, 2, 3, 1), golden_value(1, 1, 1, 2, 3));
  // tensor_array starts at zero, and entries the file does not reach keep that value.
  EXPECT_EQ(large(-1, 0, 0, 2, 3, 1), 0.0);  // displacements the file does not hold keep their values
  EXPECT_EQ(large(2, 0, 0, 1, 1, 1), 0.0);
}

TEST_P(TensorLayout, MissingOrShortFileIsAnErrorNamingIt) {
  const Layout& l = GetParam();
  TempDir dir;
  io::Units units;
  FArray<double, 6> aij = tensor_array(0, 0, 0, 1);
  for (const char* name : {"absent.ten", "short.ten"}) {
    if (std::string(name) == "short.ten") {
      std::string bytes = read_file(source_path(std::string("tests/golden/sample/") + l.golden));
      // The binary copy loses its last 84 bytes, the record size checked below; the text copy
      // loses its last 49 bytes.
      bytes.resize(std::string(l.name) == "Binary" ? bytes.size() - 84 : bytes.size() - 49);
      write_file(dir / name, bytes);
    }
    // Both the missing and the truncated file must end the run with an error whose reason names
    // the file.
    test::expect_run_error([&] { l.load(units, aij, 1, (dir / name).string()); }, name);
  }
}

TEST_P(TensorLayout, MaterialOutsideTheTensorIsRefusedBeforeTheFileIsTouched) {
  TempDir dir;
  io::Units units;
  FArray<double, 6> aij = tensor_array(0, 0, 0, 2);
  // Material 3 of a two-material tensor and material 0 are both out of range.
  EXPECT_THROW(GetParam().save(units, aij, 3, (dir / "x").string()), RunError);
  EXPECT_THROW(GetParam().save(units, aij, 0, (dir / "x").string()), RunError);
  // The file must not exist afterwards, so the range check comes before the file is opened.
  EXPECT_FALSE(std::filesystem::exists(dir / "x"));
}

INSTANTIATE_TEST_SUITE_P(Layouts, TensorLayout, ::testing::ValuesIn(kLayouts),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TensorFiles, BinaryHeaderHoldsTheCountTheGridAndTheZeroBlock) {
  TempDir dir;
  io::Units units;
  savetensor(units, golden_tensor(2, 1, 0, 1, 1), 1, (dir / "t.dat").string());
  const std::string bytes = read_file(dir / "t.dat");
  // For nx = 2, ny = 1, nz = 0 the axes have 6, 4 and 2 displacements: 48 records plus the header
  // record, each 84 bytes.
  ASSERT_EQ(bytes.size(), (6u * 4 * 2 + 1) * 84);
  std::int32_t head[3];
  std::memcpy(head, bytes.data(), 12);
  // The header's three leading int32 values are the record count 48, then 2 and 1, which are nx
  // and ny of this grid.
  EXPECT_EQ(head[0], 48);
  EXPECT_EQ(head[1], 2);
  EXPECT_EQ(head[2], 1);
  // Displacement (0, 0, 0) stands in record 1 and again in its own record.
  const std::size_t own = 84 * (1 + ((0 + 2) * 4 + (0 + 1)) * 2 + 0);
  EXPECT_EQ(bytes.substr(12, 72), bytes.substr(own + 12, 72));
}

TEST(TensorFiles, TextValuesTooWideAreAsterisks) {
  TempDir dir;
  io::Units units;
  FArray<double, 6> aij = tensor_array(0, 0, 0, 1);
  // 2e6 does not fit the 16-character field with nine decimals, while -1.0000000004 rounds to
  // -1.000000000.
  aij(0, 0, 0, 1, 2, 1) = 2e6;
  aij(0, 0, 0, 1, 3, 1) = -1.0000000004;
  savetensort(units, aij, 1, (dir / "t.txt").string());
  const std::vector<std::string> lines = test::split_lines(read_file(dir / "t.txt"));
  // The third line is the row a = 1, b = 1..3, with the too-wide value printed as sixteen
  // asterisks.
  EXPECT_EQ(lines[2], "     0.000000000****************    -1.000000000");
}

}  // namespace
}  // namespace navek
