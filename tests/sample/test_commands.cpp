// The sample and tensor commands run in-process from small scripts: lengths converted into grids and
// bodies, confirmation lines, the state they leave, and the errors that name the command to give first.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "interpreter/run.h"
#include "sample/tensor.h"
#include "tests/sample/fixtures.h"
#include "tests/support/in_process.h"
#include "tests/support/run_navek.h"

namespace navek {
namespace {

// Runs a script in-process (banner, commands, END) in a temporary working folder and keeps its state,
// output and standard error.
struct Script {
  // The tests expect status 0 after a clean run and 1 after a run-ending error; err keeps the
  // whole standard error so cases can compare it exactly.
  explicit Script(const std::string& text) : run(text) {
    status = run.run_script();
    err = run.err();
    std::vector<std::string> all = run.printed_lines();
    // The min keeps the slice valid when fewer than three lines were printed.
    lines.assign(all.begin() + std::min<std::size_t>(3, all.size()), all.end());  // after the banner
  }
  const SampleState& sample() const { return run.st().sample; }
  // Members are built in declaration order, so dir must stay before run: the temporary folder is
  // entered before InProcessRun is made and left only after it is destroyed.
  test::InTempDir dir;
  test::InProcessRun run;
  int status = -1;
  std::string err;
  std::vector<std::string> lines;
};

// One material, with exchange constant 1.3e8 and MS 800, the same values test::materials is given
// below.
const std::string kPermalloy = "LOAD_MAT\n1\n1.3e8 800\n";

// Each cell adds 1 when it holds v and 0 otherwise, over every cell of the mask.
long cells_holding(const FArray<std::int32_t, 3>& m, std::int32_t v) {
  long n = 0;
  for (std::int32_t c : m) n += c == v;
  return n;
}

TEST(MasqueCreate, GridSizesRoundToWholeCells) {
  struct Case {
    const char* cell;
    const char* lengths;
    std::int32_t nx, ny, nz;
  };
  // The expected sizes fit cells = length / edge rounded to nearest, with halves up, and nx =
  // cells - 1: 10 gives 9, 2.5 gives 2 and 2.49 gives 1. In tenths, 0.7 / 0.1 gives 6 and 0.1 /
  // 0.1 gives 0. Lengths 2.5 and 5 in cells of 5 both round to one cell.
  const Case cases[] = {{"1 1 1", "10 2.5 2.49", 9, 2, 1},
                        {"0.1 0.1 0.1", "0.3 0.7 0.1", 2, 6, 0},
                        {"5 5 5", "2.5 5 2.5", 0, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lengths);
    Script r(std::string("SET_CELL\n") + c.cell + "\nMASQUE_CREATE\n" + c.lengths + "\nMASQUE_INFO\nEND\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.sample().nx, c.nx);
    EXPECT_EQ(r.sample().ny, c.ny);
    EXPECT_EQ(r.sample().nz, c.nz);
    EXPECT_TRUE(r.sample().masque.allocated());
    // The four lines are the SET_CELL line, the MASQUE_CREATE confirmation, MASQUE_INFO's count
    // and cells per axis, then its own confirmation.
    ASSERT_EQ(r.lines.size(), 4u);
    EXPECT_EQ(r.lines[1], " MASQUE_CREATE ok");
    EXPECT_EQ(r.lines[2], io::free_text({0, c.nx + 1, c.ny + 1, c.nz + 1}));
    EXPECT_EQ(r.lines[3], " MASQUE_INFO ok");
  }
}

// A 5 x 10 x 1 box on a 10 x 10 x 1 grid marks 50 cells; the info line gives that count, then the
// cells along each axis.
TEST(MasqueInfo, CountsTheNonEmptyCells) {
  Script r(kPermalloy +
           "SET_CELL\n1 1 1\nMASQUE_CREATE\n10 10 1\nADD_SHAPE\n3\n5 10 1 0 0 0 1\nMASQUE_INFO\nEND\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.lines[4], "           50          10          10           1");
  EXPECT_EQ(r.sample().count, 50);
}

TEST(AddShape, BodiesFromLengths) {
  struct Case {
    const char* name;
    const char* cell;
    const char* grid;
    const char* shape;  // K and its line
    std::int32_t count;
    std::vector<std::array<int, 3>> cells;  // some cells that must hold material 1
  };
  // Box and cylinder positions count from the grid's first cell (X0 = 0.3 in cells of 0.1 starts
  // at index 3). The ring and sphere cases centre on the middle cell: a disc 5 across covers the
  // 13 cells within two of (2, 2), a hole of 3 removes only the centre, and a sphere 3 across is
  // the centre cell and its 6 neighbours.
  const Case cases[] = {
      {"BoxOfOneCell", "2 2 2", "8 8 8", "3\n2 2 2 0 0 0 1", 1, {{0, 0, 0}}},
      {"BoxFromLengthsWithRounding",
       "0.1 0.1 0.1",
       "1 0.1 0.1",
       "3\n0.3 0.1 0.1 0.3 0 0 1",
       3,
       {{3, 0, 0}, {5, 0, 0}}},
      // WX = 0.5 at X0 = 0.3 in cells of 0.1 spans indices 3..7; WY = DY gives a zero semi-axis.
      {"CylinderRimKeptDespiteRounding",
       "0.1 0.1 0.1",
       "1 0.3 0.1",
       "4\n0.5 0.1 0.1 0.3 0 0 1",
       5,
       {{3, 0, 0}, {7, 0, 0}}},
      {"RingWithSmallHoleIsFull", "1 1 1", "5 5 1", "1\n5 1 1 0 0 0 1", 13, {{2, 2, 0}}},
      {"RingWithHole", "1 1 1", "5 5 1", "1\n5 3 1 0 0 0 1", 12, {{2, 1, 0}}},
      {"Sphere", "1 1 1", "3 3 3", "2\n3 0 0 0 1", 7, {{1, 1, 1}, {0, 1, 1}}},
      {"OtherSelectorMarksNothing", "1 1 1", "3 3 3", "5", 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Script r(kPermalloy + "SET_CELL\n" + c.cell + "\nMASQUE_CREATE\n" + c.grid + "\nADD_SHAPE\n" + c.shape +
             "\nEND\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.lines.back(), " ADD_SHAPE ok");
    EXPECT_EQ(cells_holding(r.sample().masque, 1), c.count);
    // The sample's count is compared only when the shape marked cells.
    if (c.count > 0) {
      EXPECT_EQ(r.sample().count, c.count);
    }
    for (const auto& cell : c.cells) EXPECT_EQ(r.sample().masque(cell[0], cell[1], cell[2]), 1);
  }
}

TEST(AddShape, BoxReachingOutsideIsClippedWithAWarning) {
  Script r(kPermalloy + "SET_CELL\n1 1 1\nMASQUE_CREATE\n4 4 1\nADD_SHAPE\n3\n10 2 1 2 0 0 1\nEND\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.sample().count, 4);  // i = 2..3 of 2..11, j = 0..1, one layer
  EXPECT_EQ(
      r.err,
      "NAVEK warning: ADD_SHAPE (input.dat line 10): the box 2..11 x 0..1 x 0..0 reaches outside the grid "
      "0..3 x 0..3 x 0..0: only its cells inside the grid are set\n");
}

TEST(StudyShape, GridSizedToTheBody) {
  struct Case {
    const char* name;
    const char* cell;
    const char* shape;
    std::int32_t nx, ny, nz, count;
  };
  // Each grid is the body size over the cell edge, so diameter 10 in cells of 1 gives indices
  // 0..9. The ring has 13 cells per layer times 3 layers = 39, the box 3 x 2 x 1 = 6, and the
  // cylinder 7 per layer times 2 = 14.
  const Case cases[] = {
      {"Sphere", "1 1 1", "2\n10", 9, 9, 9, 360},
      // THICK / DZ = 0.3 / 0.1 sizes three layers and fills all three.
      {"RingOfThreeThinLayers", "1 1 0.1", "1\n5 0 0.3", 4, 4, 2, 39},
      {"Box", "2 2 2", "3\n6 4 2", 2, 1, 0, 6},
      {"EllipticCylinder", "1 1 1", "4\n5 3 2", 4, 2, 1, 14},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Script r(std::string("SET_CELL\n") + c.cell + "\nSTUDY_SHAPE\n" + c.shape + "\nEND\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.sample().nx, c.nx);
    EXPECT_EQ(r.sample().ny, c.ny);
    EXPECT_EQ(r.sample().nz, c.nz);
    EXPECT_EQ(r.lines.back(), io::free_text({"STUDY_SHAPE ok", c.count}));
    EXPECT_EQ(cells_holding(r.sample().masque, 1), c.count);
    EXPECT_EQ(r.err, "");
  }
}

TEST(StudyShape, OtherSelectorCreatesNoMaskAndShowsTheEarlierCount) {
  // Selector 7 succeeds with a count of 0 even before SET_CELL and makes no mask, so the second
  // STUDY_SHAPE fails for the cell size rather than for a second mask.
  Script r("STUDY_SHAPE\n7\nSTUDY_SHAPE\n2\n3\nEND\n");
  ASSERT_EQ(r.status, 1);
  EXPECT_EQ(r.lines[0], io::free_text({"STUDY_SHAPE ok", 0}));
  EXPECT_NE(r.err.find("give SET_CELL first"), std::string::npos) << r.err;
}

TEST(TensorCreate, ClosedFormReadsOneLineAndBuildsTheTransform) {
  // Lengths of 10 in cells of 5 give nx = ny = nz = 1, so aij spans -1..2 on each axis. The 0
  // selects the closed form and is the only line TENSOR_CREATE reads.
  Script r(kPermalloy + "SET_CELL\n5 5 5\nSTUDY_SHAPE\n3\n10 10 10\nTENSOR_CREATE\n0\nMASQUE_INFO\nEND\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.lines[3], " TENSOR_CREATE ok");
  EXPECT_EQ(r.lines[5], " MASQUE_INFO ok");
  const SampleState& sm = r.sample();
  EXPECT_TRUE(sm.aij.allocated());
  EXPECT_NEAR(sm.aij(0, 0, 0, 1, 1, 1), -4 * 3.14159265358979323846 / 3, 1e-12);
  // Neighbours along x: exchange 2A/(D^2 MS^2) = 16.25 on a traceless demagnetizing block with T22 = T33.
  const double e = 2 * 1.3e8 / (25 * 640000.0);
  EXPECT_NEAR(sm.aij(1, 0, 0, 2, 2, 1), sm.aij(1, 0, 0, 3, 3, 1), 1e-12);
  // Once the exchange is removed from each diagonal entry, T11 + T22 + T33 = 0, written with T33 =
  // T22.
  EXPECT_NEAR((sm.aij(1, 0, 0, 1, 1, 1) - e) + 2 * (sm.aij(1, 0, 0, 2, 2, 1) - e), 0.0, 1e-12);
  EXPECT_GT(sm.aij(1, 0, 0, 1, 1, 1) - e, 1.0);
  // The zero frequency of a slice is the sum of the slice.
  double sum = 0;
  for (long ix = -1; ix <= 2; ++ix)
    for (long iy = -1; iy <= 2; ++iy)
      for (long iz = -1; iz <= 2; ++iz) sum += sm.aij(ix, iy, iz, 3, 3, 1);
  // Index (1, 1, 1) of aij_fft is the zero frequency, so its real part equals the sum of all 4 x 4
  // x 4 entries of component (3, 3) for material 1.
  EXPECT_NEAR(sm.aij_fft(1, 1, 1, 3, 3, 1).real(), sum, 1e-9);
}

TEST(TensorCreate, SubcellCountSelectsTheDipoleSum) {
  // The selector line's value 2 is itself a sub-cell count; the next line adds counts 2 and 1 and
  // the value 7.5 that the run keeps as par.r0.
  Script r(kPermalloy + "SET_CELL\n5 5 5\nSTUDY_SHAPE\n3\n10 5 5\nTENSOR_CREATE\n2\n2 1 7.5\nEND\n");
  ASSERT_EQ(r.status, 0) << r.err;
  // 10 x 5 x 5 in cells of 5 gives nx = 1 and ny = nz = 0.
  FArray<double, 6> want = test::tensor_array(1, 0, 0, 1);
  test::Materials m = test::materials({1.3e8}, {800});
  calctensorc(m.a, m.ms, want, 2, 2, 1, 7.5, 5, 5, 5, 1);
  const SampleState& sm = r.sample();
  // Exact equality holds only if TENSOR_CREATE reaches calctensorc with these same arguments in
  // the same order.
  for (std::size_t i = 0; i < want.size(); ++i) ASSERT_EQ(sm.aij.data()[i], want.data()[i]);
  EXPECT_EQ(r.run.st().par.r0, 7.5);
}

TEST(Anisotropy, FieldAndConstantFormsAndTheRefreshedTransform) {
  // Two materials with A = 0 and MS 800 and 500, on a body of one cell, so every tensor entry sits
  // at offset (0, 0, 0).
  const std::string base =
      "LOAD_MAT\n2\n0 800\n0 500\nSET_CELL\n5 5 5\nSTUDY_SHAPE\n3\n5 5 5\nTENSOR_CREATE\n0\n";
  Script plain(base + "END\n");
  Script field(base + "ADD_ANISOTROPY_FIELD\n2 0 0 2 1000\nEND\n");
  Script constant(base + "ADD_ANISOTROPY\n2 0 0 1 5e5\nADD_ANISOTROPY\n2 0 0 1 5e5\nEND\n");
  ASSERT_EQ(field.status, 0) << field.err;
  ASSERT_EQ(constant.status, 0) << constant.err;
  EXPECT_EQ(field.lines.back(), " ADD_ANISOTROPY_FIELD ok");
  EXPECT_EQ(constant.lines.back(), " ADD_ANISOTROPY ok");
  const FArray<double, 6>& p = plain.sample().aij;
  for (const Script* s : {&field, &constant}) {
    const FArray<double, 6>& t = s->sample().aij;
    for (std::size_t i = 0; i < t.size(); ++i) {
      // The only entry allowed to differ is found by address: (0, 0, 0, 3, 3, 2). Every other
      // entry must match the plain run bit for bit.
      const bool changed = &t.data()[i] == &t(0, 0, 0, 3, 3, 2);
      if (!changed) {
        ASSERT_EQ(t.data()[i], p.data()[i]);
      }
    }
    // 4 KA / MS once for the field form; twice KA / MS^2 for the constant.
    EXPECT_DOUBLE_EQ(t(0, 0, 0, 3, 3, 2) - p(0, 0, 0, 3, 3, 2),
                     s == &field ? 4 * 1000 / 500.0 : 2 * 5e5 / 25e4);
    // A change at offset zero adds the same amount to every frequency, so the non-zero frequency
    // (2, 1, 1) must move by 4 * 1000 / 500 = 8, or by 2 * 5e5 / 500^2 = 4, showing the transform
    // was recomputed after the change.
    EXPECT_NEAR(
        s->sample().aij_fft(2, 1, 1, 3, 3, 2).real() - plain.sample().aij_fft(2, 1, 1, 3, 3, 2).real(),
        s == &field ? 8.0 : 4.0, 1e-12);
  }
}

struct ErrorCase {
  const char* name;
  std::string script;
  // The whole standard error must match, so any extra warning fails the case.
  std::string message;  // the whole standard error
};

class CommandErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(CommandErrors, StopTheRunWithAClearMessage) {
  Script r(GetParam().script);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, GetParam().message);
}

const std::string kGrid = kPermalloy + "SET_CELL\n5 5 5\nMASQUE_CREATE\n10 10 5\n";

// Missing prerequisites name the command's own line, while bad values name the line that holds
// them. ADD_SHAPE accepts materials 0..nmat, but the anisotropy commands and TENSOR_LOAD accept
// only 1..nmat. In SubcellCountZero the counts read are 2 (the selector), 0 and 2.
const ErrorCase kErrorCases[] = {
    {"MaskBeforeTheCellSize", "MASQUE_CREATE\n1 1 1\nEND\n",
     "NAVEK error: MASQUE_CREATE (input.dat line 1): needs the cell size: give SET_CELL first\n"},
    {"ZeroCellEdge", "SET_CELL\n5 0 5\nMASQUE_CREATE\n1 1 1\nEND\n",
     "NAVEK error: MASQUE_CREATE (input.dat line 3): the cell edges must be positive finite numbers "
     "(SET_CELL gave 5, 0, 5)\n"},
    {"ShapeBeforeTheMask", "SET_CELL\n5 5 5\nADD_SHAPE\n2\n5 0 0 0 1\nEND\n",
     "NAVEK error: ADD_SHAPE (input.dat line 3): needs a mask: give MASQUE_CREATE, STUDY_SHAPE or "
     "MASQUE_LOAD "
     "first\n"},
    {"ShapeMaterialAboveNmat", kGrid + "ADD_SHAPE\n2\n5 0 0 0 2\nEND\n",
     "NAVEK error: ADD_SHAPE (input.dat line 10): material 2 is outside 0..1 (LOAD_MAT gave 1 materials)\n"},
    {"ShapeMaterialNegative", kGrid + "ADD_SHAPE\n3\n5 5 5 0 0 0 -1\nEND\n",
     "NAVEK error: ADD_SHAPE (input.dat line 10): material -1 is outside 0..1 (LOAD_MAT gave 1 materials)\n"},
    {"SecondMask", kGrid + "STUDY_SHAPE\n2\n10\nEND\n",
     "NAVEK error: STUDY_SHAPE (input.dat line 10): the array MASQUE already exists: it can be created only "
     "once "
     "per run\n"},
    {"GridTooLarge", "SET_CELL\n1 1 1\nMASQUE_CREATE\n1e4 1e4 1e4\nEND\n",
     "NAVEK error: MASQUE_CREATE (input.dat line 4): a grid of 10000 x 10000 x 10000 cells is too large\n"},
    {"TensorBeforeMaterials", "SET_CELL\n5 5 5\nMASQUE_CREATE\n5 5 5\nTENSOR_CREATE\n0\nEND\n",
     "NAVEK error: TENSOR_CREATE (input.dat line 5): needs the material table: give LOAD_MAT first\n"},
    {"TensorBeforeTheGrid", kPermalloy + "SET_CELL\n5 5 5\nTENSOR_CREATE\n0\nEND\n",
     "NAVEK error: TENSOR_CREATE (input.dat line 6): needs a mask: give MASQUE_CREATE, STUDY_SHAPE or "
     "MASQUE_LOAD first\n"},
    // A length under half a cell edge gives no cell along its axis: refused where the grid is made.
    {"GridWithoutCellsAlongX", kPermalloy + "SET_CELL\n5 5 5\nMASQUE_CREATE\n1 5 5\nTENSOR_CREATE\n0\nEND\n",
     "NAVEK error: MASQUE_CREATE (input.dat line 7): the grid of 0 x 1 x 1 cells has no cell along x: every "
     "axis needs at least one cell (a length of at least half a cell edge)\n"},
    {"GridWithoutALayer", kPermalloy + "SET_CELL\n5 5 10\nMASQUE_CREATE\n120 120 3\nSET_SCALE\n1 1 1\nEND\n",
     "NAVEK error: MASQUE_CREATE (input.dat line 7): the grid of 24 x 24 x 0 cells has no cell along z: "
     "every axis needs at least one cell (a length of at least half a cell edge)\n"},
    {"StudiedRingThinnerThanHalfACell", "SET_CELL\n5 5 10\nSTUDY_SHAPE\n1\n100 0 4\nEND\n",
     "NAVEK error: STUDY_SHAPE (input.dat line 5): the grid of 20 x 20 x 0 cells has no cell along z: every "
     "axis needs at least one cell (a length of at least half a cell edge)\n"},
    {"StudiedSphereSmallerThanHalfACell", "SET_CELL\n5 5 5\nSTUDY_SHAPE\n2\n2\nEND\n",
     "NAVEK error: STUDY_SHAPE (input.dat line 5): the grid of 0 x 0 x 0 cells has no cell along x: every "
     "axis needs at least one cell (a length of at least half a cell edge)\n"},
    {"TensorOfAMaterialWithoutMagnetization",
     "LOAD_MAT\n2\n1e8 800\n1e8 0\nSET_CELL\n5 5 5\nMASQUE_CREATE\n5 5 5\nTENSOR_CREATE\n0\nEND\n",
     "NAVEK error: TENSOR_CREATE (input.dat line 9): material 2 has MS = 0: the exchange and "
     "anisotropy "
     "terms of the tensor divide by it\n"},
    {"SubcellCountZero", kGrid + "TENSOR_CREATE\n2\n0 2 10\nEND\n",
     "NAVEK error: TENSOR_CREATE (input.dat line 10): the sub-cell counts must be at least 1 (got 2, 0, "
     "2)\n"},
    {"SecondTensor", kGrid + "TENSOR_CREATE\n0\nTENSOR_CREATE\n0\nEND\n",
     "NAVEK error: TENSOR_CREATE (input.dat line 11): the array AIJ already exists: it can be created only "
     "once "
     "per run\n"},
    {"AnisotropyBeforeTheTensor", kGrid + "ADD_ANISOTROPY\n1 0 0 1 1e5\nEND\n",
     "NAVEK error: ADD_ANISOTROPY (input.dat line 8): needs the interaction tensor: give TENSOR_CREATE or "
     "TENSOR_LOAD first\n"},
    {"AnisotropyMaterialZero", kGrid + "TENSOR_CREATE\n0\nADD_ANISOTROPY\n0 0 0 1 1e5\nEND\n",
     "NAVEK error: ADD_ANISOTROPY (input.dat line 11): material 0 is outside 1..1 (LOAD_MAT gave 1 "
     "materials)\n"},
    {"AnisotropyFieldMaterialAbove", kGrid + "TENSOR_CREATE\n0\nADD_ANISOTROPY_FIELD\n2 0 0 1 1e5\nEND\n",
     "NAVEK error: ADD_ANISOTROPY_FIELD (input.dat line 11): material 2 is outside 1..1 (LOAD_MAT gave 1 "
     "materials)\n"},
    {"TensorLoadMaterialAbove", kGrid + "TENSOR_LOAD\n3 2 t.dat\nEND\n",
     "NAVEK error: TENSOR_LOAD (input.dat line 9): material 3 is outside 1..1 (LOAD_MAT gave 1 materials)\n"},
    {"MaskFileMissing", "MASQUE_LOAD\n2\nno-such-mask.dat\nEND\n",
     "NAVEK error: MASQUE_LOAD (input.dat line 3): cannot open file \"no-such-mask.dat\": No such file or "
     "directory\n"},
};

// Case names become test names, so each must be unique and made only of letters and digits.
INSTANTIATE_TEST_SUITE_P(Scripts, CommandErrors, ::testing::ValuesIn(kErrorCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CommandErrors, RejectedShapeChangesNothing) {
  // The first box fills all 4 cells of the grid. The second, with material 9, ends the run, and
  // the mask and count must still show those 4 cells.
  Script r(kGrid + "ADD_SHAPE\n3\n10 10 5 0 0 0 1\nADD_SHAPE\n3\n5 5 5 0 0 0 9\nEND\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(cells_holding(r.sample().masque, 1), 4);
  EXPECT_EQ(r.sample().count, 4);
}

}  // namespace
}  // namespace navek
