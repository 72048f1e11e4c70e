// Scripts that build a sample and its tensor, run as the program: confirmation lines, mask and tensor
// files saved, loaded and saved again without a byte changed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/run_navek.h"

namespace navek::test {
namespace {

// Drops the first three output lines, which the expected lists never include; std::min keeps the
// start iterator in range, so a run with fewer than three lines yields an empty list instead of
// overrunning.
std::vector<std::string> after_banner(const RunResult& r) {
  std::vector<std::string> lines = r.out_lines();
  return {lines.begin() + std::min<std::size_t>(3, lines.size()), lines.end()};
}

// Shared script prefix: LOAD_MAT with a count of 2 and one "A MS" line per material, then the cell
// size; every script below except the short-mask one starts with these six lines.
const std::string kTwoMaterials = "LOAD_MAT\n2\n1.3e8 800\n1e8 500\nSET_CELL\n5 5 4\n";

// Round trip: the first run writes the mask in selectors 1, 2 and 3 and the tensors in two forms,
// and each later run must rewrite them byte for byte.
TEST(SampleScripts, FilesSavedLoadedAndSavedAgainAreByteIdentical) {
  TempDir dir;
  RunResult first =
      run_navek(dir, kTwoMaterials +
                         "MASQUE_CREATE\n30 30 8\n"
                         "ADD_SHAPE\n1\n30 10 8 0 0 0 1\n"
                         "ADD_SHAPE\n3\n10 5 4 10 15 4 2\n"
                         "TENSOR_CREATE\n0\n"
                         "ADD_ANISOTROPY\n2 0 0 1 -2e5\n"
                         "MASQUE_SAVE\n1\nm.txt\nMASQUE_SAVE\n2\nm.dat\nMASQUE_SAVE\n3\n'pic.txt'\n"
                         "TENSOR_SAVE\n1 1 t1.txt\nTENSOR_SAVE\n1 2 t1.dat\nTENSOR_SAVE\n2 2 t2.dat\n"
                         "END\n");
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.err, "");
  // One confirmation per command in script order, thirteen in all; a command that printed anything
  // extra would shift this list.
  EXPECT_EQ(after_banner(first),
            (std::vector<std::string>{" LOAD_MAT ok", " SET_CELL ok", " MASQUE_CREATE ok", " ADD_SHAPE ok",
                                      " ADD_SHAPE ok", " TENSOR_CREATE ok", " ADD_ANISOTROPY ok",
                                      " MASQUE_SAVE ok", " MASQUE_SAVE ok", " MASQUE_SAVE ok",
                                      " TENSOR_SAVE ok", " TENSOR_SAVE ok", " TENSOR_SAVE ok"}));
  // Each mask layout is loaded in its own run. The picture file is named without the quotes it was
  // saved with.
  for (const char* layout : {"1\nm.txt", "2\nm.dat", "3\npic.txt"}) {
    SCOPED_TRACE(layout);
    RunResult second =
        run_navek(dir, kTwoMaterials + "MASQUE_LOAD\n" + layout +
                           "\nMASQUE_INFO\nMASQUE_SAVE\n1\nm2.txt\nMASQUE_SAVE\n2\nm2.dat\n"
                           "MASQUE_SAVE\n3\npic2.txt\n"
                           "TENSOR_LOAD\n1 2 t1.dat\nTENSOR_LOAD\n2 2 t2.dat\n"
                           "TENSOR_SAVE\n1 2 u1.dat\nTENSOR_SAVE\n2 2 u2.dat\nTENSOR_SAVE\n1 1 u1.txt\n"
                           "END\n");
    ASSERT_EQ(second.status, 0) << second.err;
    // Index 3 is the MASQUE_INFO line, after the LOAD_MAT, SET_CELL and MASQUE_LOAD confirmations;
    // the same line for all three layouts shows that each loads the same mask.
    EXPECT_EQ(after_banner(second)[3], "           32           6           6           2");
    EXPECT_EQ(read_file(dir / "m2.txt"), read_file(dir / "m.txt"));
    EXPECT_EQ(read_file(dir / "m2.dat"), read_file(dir / "m.dat"));
    EXPECT_EQ(read_file(dir / "pic2.txt"), read_file(dir / "pic.txt"));
    EXPECT_EQ(read_file(dir / "u1.dat"), read_file(dir / "t1.dat"));
    EXPECT_EQ(read_file(dir / "u2.dat"), read_file(dir / "t2.dat"));
    EXPECT_EQ(read_file(dir / "u1.txt"), read_file(dir / "t1.txt"));
  }
  // The text tensor loads back to 9 decimals, and saving it again reproduces the text.
  RunResult third = run_navek(dir, kTwoMaterials +
                                       "MASQUE_LOAD\n2\nm.dat\nTENSOR_LOAD\n1 1 t1.txt\n"
                                       "TENSOR_SAVE\n1 1 v1.txt\nEND\n");
  ASSERT_EQ(third.status, 0) << third.err;
  EXPECT_EQ(read_file(dir / "v1.txt"), read_file(dir / "t1.txt"));
}

// Saves a freshly created tensor of material 1, then loads it in a second run and checks that
// material 2, which was never loaded, saves as zeros.
TEST(SampleScripts, TensorLoadCreatesTheTensorAndLeavesOtherMaterialsZero) {
  TempDir dir;
  RunResult r = run_navek(
      dir, kTwoMaterials + "STUDY_SHAPE\n3\n5 5 4\nTENSOR_CREATE\n0\nTENSOR_SAVE\n1 1 a.txt\nEND\n");
  ASSERT_EQ(r.status, 0) << r.err;
  r = run_navek(dir, kTwoMaterials +
                         "STUDY_SHAPE\n3\n5 5 4\nTENSOR_LOAD\n1 1 a.txt\nTENSOR_LOAD\n1 3 nothing\n"
                         "TENSOR_SAVE\n1 1 b.txt\nTENSOR_SAVE\n2 1 c.txt\nEND\n");
  ASSERT_EQ(r.status, 0) << r.err;
  // Index 4 confirms the load with selector 3, which matches nothing and leaves the tensor
  // unchanged.
  EXPECT_EQ(after_banner(r)[3], " TENSOR_LOAD ok");
  EXPECT_EQ(after_banner(r)[4], " TENSOR_LOAD ok");
  EXPECT_EQ(read_file(dir / "b.txt"), read_file(dir / "a.txt"));
  // Splits c.txt into lines; an entry line of the zero tensor reads all 0.000000000.
  const std::vector<std::string> zero = split_lines(read_file(dir / "c.txt"));
  ASSERT_EQ(zero.size(), 33u);
  EXPECT_EQ(zero[2], "     0.000000000     0.000000000     0.000000000");
}

// Selectors 4, 7, 5 and 3 match nothing, yet each command reads its argument lines; otherwise the
// next command would read a file name and the confirmations would not line up.
TEST(SampleScripts, SelectorsThatMatchNothingConsumeTheirLines) {
  TempDir dir;
  RunResult r =
      run_navek(dir, kTwoMaterials +
                         "MASQUE_CREATE\n10 10 4\nMASQUE_SAVE\n4\nnever.txt\nMASQUE_LOAD\n7\nnever.txt\n"
                         "ADD_SHAPE\n5\nTENSOR_SAVE\n1 3 never.txt\nEND\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(after_banner(r),
            (std::vector<std::string>{" LOAD_MAT ok", " SET_CELL ok", " MASQUE_CREATE ok", " MASQUE_SAVE ok",
                                      " MASQUE_LOAD ok", " ADD_SHAPE ok", " TENSOR_SAVE ok"}));
  // No matched selector, so no command created never.txt.
  EXPECT_FALSE(std::filesystem::exists(dir / "never.txt"));
}

// The pre-existing keep.dat is passed to run_navek and must still hold its old text after the
// rejected save.
TEST(SampleScripts, RejectedSaveLeavesAnExistingFileAlone) {
  TempDir dir;
  RunResult r =
      run_navek(dir, kTwoMaterials + "STUDY_SHAPE\n2\n10\nTENSOR_CREATE\n0\nTENSOR_SAVE\n3 2 keep.dat\nEND\n",
                {{"keep.dat", "precious"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "NAVEK error: TENSOR_SAVE (input.dat line 13): material 3 is outside 1..2 (LOAD_MAT gave 2 "
            "materials)\n");
  EXPECT_EQ(read_file(dir / "keep.dat"), "precious");
}

TEST(SampleScripts, ShortMaskFileIsAnErrorNamingIt) {
  TempDir dir;
  RunResult r = run_navek(dir, "MASQUE_LOAD\n1\nm.txt\nEND\n",
                          {{"m.txt", "      6     2     1     0\n     0     0     0  1\n"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(
      r.err,
      "NAVEK error: MASQUE_LOAD (input.dat line 3): the mask text file \"m.txt\" is too short: its header "
      "announces 6 cells, it holds 1 line(s) after the header\n");
}

}  // namespace
}  // namespace navek::test
