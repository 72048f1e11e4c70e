// The effective field: the direct sum against the plain definition, the FFT convolution against the
// direct sum on every magnetic cell (and against the definition on the empty ones), the damping and
// spin-current term, and materials that must not turn the field into NaN.
#include <gtest/gtest.h>
#include <omp.h>

#include <array>
#include <cmath>
#include <limits>

#include "dynamics/field.h"
#include "dynamics/field_fft.h"
#include "dynamics/init_states.h"
#include "sample/tensor.h"
#include "sample/tensor_fft.h"
#include "tests/dynamics/sample_fixture.h"
#include "tests/support/output_files.h"

namespace navek::test {
namespace {

// A mask with empty cells scattered through it and every material present.
FArray<std::int32_t, 3> scattered_mask(const Grid& g, unsigned seed) {
  FArray<std::int32_t, 3> mask = make_mask(g);
  std::mt19937 gen(seed);
  for (auto& v : mask) v = static_cast<std::int32_t>(gen() % (g.nmat + 1));  // 0 .. nmat
  mask(0, 0, 0) = 1;
  return mask;
}

FArray<double, 4> random_m(const Grid& g, const FArray<std::int32_t, 3>& mask, unsigned seed) {
  FArray<double, 4> m = make_field(g);
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int i = 0; i <= g.nx; ++i)
    for (int j = 0; j <= g.ny; ++j)
      for (int k = 0; k <= g.nz; ++k)
        for (int c = 1; c <= 3; ++c) m(i, j, k, c) = mask(i, j, k) != 0 ? 800.0 * u(gen) : 0.0;
  return m;
}

// An FFT field h against the direct sum hd on the magnetic cells and, on the empty ones, against the
// preset field plus the plain definition ref of the interaction field (the stray field, which the direct
// sum leaves out), within tol.
void expect_fft_field(const Grid& g, const FArray<std::int32_t, 3>& mask, const FArray<double, 4>& h,
                      const FArray<double, 4>& hd, const FArray<double, 4>& preset,
                      const FArray<double, 4>& ref, double tol) {
  for (int i = 0; i <= g.nx; ++i)
    for (int j = 0; j <= g.ny; ++j)
      for (int k = 0; k <= g.nz; ++k)
        for (int a = 1; a <= 3; ++a) {
          SCOPED_TRACE(testing::Message() << i << " " << j << " " << k << " " << a);
          if (mask(i, j, k) != 0)
            EXPECT_NEAR(h(i, j, k, a), hd(i, j, k, a), tol);
          else
            EXPECT_NEAR(h(i, j, k, a), preset(i, j, k, a) + ref(i, j, k, a), tol);
        }
}

TEST(DirectSum, SingleCellGetsItsSelfBlockThenTheTerm) {
  const Grid g{0, 0, 0, 1};
  FArray<double, 6> aij = random_tensor(g, 3);
  FArray<std::int32_t, 3> mask = make_mask(g);
  mask(0, 0, 0) = 1;
  FArray<double, 1> ms(Range{1, 1});
  ms(1) = 2.0;
  FArray<double, 4> m = make_field(g), h = make_field(g);
  m(0, 0, 0, 1) = 0.6;
  m(0, 0, 0, 2) = -0.8;
  h(0, 0, 0, 3) = 5.0;  // preset applied field
  const std::array<double, 3> mp{0.1, 0.2, -0.3};
  const double beta = 0.25;
  calcfields(m, ms, mp, beta, mask, aij, h);
  double h1[3], w[3];
  for (int a = 0; a < 3; ++a) {
    h1[a] = (a == 2 ? 5.0 : 0.0);
    for (int b = 0; b < 3; ++b) h1[a] += aij(0, 0, 0, a + 1, b + 1, 1) * m(0, 0, 0, b + 1);
    w[a] = beta * h1[a] - mp[a];
  }
  const double mv[3] = {0.6, -0.8, 0.0};
  const double x[3] = {mv[1] * w[2] - mv[2] * w[1], mv[2] * w[0] - mv[0] * w[2], mv[0] * w[1] - mv[1] * w[0]};
  for (int a = 0; a < 3; ++a) EXPECT_NEAR(h(0, 0, 0, a + 1), h1[a] + x[a] / 2.0, 1e-13) << a;
}

TEST(DirectSum, EmptyCellsKeepThePresetAndMagneticCellsMatchTheDefinition) {
  const Grid g{3, 2, 1, 2};
  FArray<std::int32_t, 3> mask = scattered_mask(g, 11);
  mask(1, 1, 0) = 0;
  FArray<double, 6> aij = random_tensor(g, 12);
  FArray<double, 1> ms(Range{1, 2});
  ms(1) = 800;
  ms(2) = 500;
  FArray<double, 4> m = random_m(g, mask, 13), h = make_field(g);
  for (auto& v : h) v = 7.0;
  calcfields(m, ms, {0, 0, 0}, 0.0, mask, aij, h);
  FArray<double, 4> ref = reference_field(g, aij, m, mask);
  for (int i = 0; i <= g.nx; ++i)
    for (int j = 0; j <= g.ny; ++j)
      for (int k = 0; k <= g.nz; ++k)
        for (int c = 1; c <= 3; ++c) {
          if (mask(i, j, k) == 0)
            EXPECT_EQ(h(i, j, k, c), 7.0);
          else
            EXPECT_NEAR(h(i, j, k, c), 7.0 + ref(i, j, k, c), 1e-9);
        }
}

TEST(DampingTerm, IsPerpendicularToMAndVanishesWithoutDampingOrCurrent) {
  const Grid g{1, 0, 0, 1};
  FArray<std::int32_t, 3> mask = make_mask(g);
  mask(0, 0, 0) = 1;
  FArray<double, 1> ms(Range{1, 1});
  ms(1) = 800;
  FArray<double, 4> m = make_field(g), h = make_field(g);
  m(0, 0, 0, 1) = 480;
  m(0, 0, 0, 3) = 640;
  h(0, 0, 0, 1) = 10;
  h(0, 0, 0, 2) = 20;
  h(0, 0, 0, 3) = 30;
  h(1, 0, 0, 2) = 4;  // empty cell
  FArray<double, 4> h0 = h;
  add_damping_term(m, ms, {0, 0, 0}, 0.0, mask, h);
  for (std::size_t p = 0; p < h.size(); ++p) EXPECT_EQ(h.data()[p], h0.data()[p]);
  add_damping_term(m, ms, {1, 0, 0}, 0.1, mask, h);
  double dot = 0;
  for (int c = 1; c <= 3; ++c) dot += (h(0, 0, 0, c) - h0(0, 0, 0, c)) * m(0, 0, 0, c);
  EXPECT_NEAR(dot, 0.0, 1e-9);
  EXPECT_NE(h(0, 0, 0, 2), h0(0, 0, 0, 2));
  EXPECT_EQ(h(1, 0, 0, 2), 4.0);
}

struct FftCase {
  const char* name;
  Grid grid;
  double asymmetry;  // 0: symmetric tensor, six components
};

class FftField : public ::testing::TestWithParam<FftCase> {};

TEST_P(FftField, MatchesTheDirectSumOnMagneticCellsAndTheDefinitionEverywhere) {
  const FftCase& c = GetParam();
  const Grid& g = c.grid;
  FArray<std::int32_t, 3> mask = scattered_mask(g, 21);
  FArray<double, 6> aij = random_tensor(g, 22, c.asymmetry);
  FArray<cplx, 6> aij_fft = transform_tensor(g, aij);
  FArray<double, 1> ms(Range{1, g.nmat});
  for (int m = 1; m <= g.nmat; ++m) ms(m) = 300.0 * m;
  FArray<double, 4> m = random_m(g, mask, 23);
  const std::array<double, 3> mp{1.0, -2.0, 0.5};
  const double beta = 0.05;

  FArray<double, 4> hd = make_field(g), hf = make_field(g);
  for (std::size_t p = 0; p < hd.size(); ++p) hd.data()[p] = hf.data()[p] = 0.25 * static_cast<double>(p % 7);
  calcfields(m, ms, mp, beta, mask, aij, hd);
  FieldWorkspace ws(g.nx, g.ny, g.nz);
  bind_fft_tensor(ws, aij_fft, ms, mask);
  EXPECT_EQ(ws.ncomp, c.asymmetry == 0.0 ? 6 : 9);
  FArray<double, 4> preset = hf;
  calcfieldsfft(ws, m, ms, mp, beta, hf, mask);

  const double scale = max_abs(hd);
  expect_fft_field(g, mask, hf, hd, preset, reference_field(g, aij, m, mask), 1e-12 * scale);

  // A second evaluation through the same workspace gives the same field (no state left behind).
  FArray<double, 4> again = preset;
  calcfieldsfft(ws, m, ms, mp, beta, again, mask);
  for (std::size_t p = 0; p < again.size(); ++p) EXPECT_EQ(again.data()[p], hf.data()[p]);
  // And the one-off form without a kept workspace agrees.
  FArray<double, 4> once = preset;
  calcfieldsfft(aij_fft, m, ms, mp, beta, once, mask);
  for (std::size_t p = 0; p < once.size(); ++p) EXPECT_NEAR(once.data()[p], hf.data()[p], 1e-12 * scale);
}

const FftCase kFftCases[] = {
    {"ThreeDTwoMaterials", {4, 3, 2, 2}, 0.0},
    {"ThreeDOddSizes", {2, 4, 1, 1}, 0.0},
    {"SingleLayerTwoMaterials", {5, 3, 0, 2}, 0.0},
    {"SingleCell", {0, 0, 0, 1}, 0.0},
    {"LineAlongY", {0, 6, 0, 1}, 0.0},
    {"ColumnAlongZ", {0, 0, 3, 1}, 0.0},
    {"ThreeMaterialsNotSymmetric", {3, 2, 2, 3}, 0.125},
    {"SingleLayerNotSymmetric", {3, 4, 0, 1}, 0.5},
    // Rows wider than fit a chunk of the x transforms together, with rows left over for the plans of the
    // rest (20 rows a chunk for 100 cells of one material, 10 for two).
    {"SingleLayerRowsLeftOver", {99, 29, 0, 1}, 0.0},
    {"ThreeDRowsLeftOverTwoMaterials", {99, 10, 1, 2}, 0.0},
};

INSTANTIATE_TEST_SUITE_P(Samples, FftField, ::testing::ValuesIn(kFftCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The tensors a command makes, for materials of MS 800, 500 and 300 and A 1.3e-6 erg/cm (lengths in nm):
// point dipoles of 5 nm cubes (the test's own), or TENSOR_CREATE's closed form or dipole sum (two
// sub-cells along each axis within 12 nm) of 5 x 4 x 3 nm cells.
enum class Tensor { kPointDipoles, kClosedForm, kDipoleSum };

struct Materials {
  explicit Materials(const Grid& g) : ms(Range{1, g.nmat}), a(Range{1, g.nmat}) {
    for (int m = 1; m <= g.nmat; ++m) {
      ms(m) = msv[static_cast<std::size_t>(m - 1)];
      a(m) = 1.3e8;
    }
  }
  const std::vector<double> msv{800.0, 500.0, 300.0};
  FArray<double, 1> ms, a;
};

FArray<double, 6> command_tensor(const Grid& g, const Materials& mat, Tensor kind) {
  if (kind == Tensor::kPointDipoles)
    return dipole_tensor(g, 5.0, std::vector<double>(static_cast<std::size_t>(g.nmat), 1.3e8), mat.msv);
  FArray<double, 6> aij = make_aij(g);
  if (kind == Tensor::kClosedForm)
    tensornewall_all(mat.a, mat.ms, aij, 5.0, 4.0, 3.0);
  else
    calctensorc_all(mat.a, mat.ms, aij, 2, 2, 2, 12.0, 5.0, 4.0, 3.0);
  return aij;
}

// A tensor that is even under inversion of the displacement (the point-dipole tensor of physical cells,
// or the closed form and the dipole sum of TENSOR_CREATE, whose entries that vanish by symmetry hold
// rounding noise of opposite signs at r and -r; several materials) has a real spectrum: bound with the
// tensor in real space, the workspace takes the real product, and the field still matches the direct sum
// and the definition.
struct RealTensorCase {
  const char* name;
  Grid grid;
  Tensor tensor = Tensor::kPointDipoles;
};

class FftFieldRealTensor : public ::testing::TestWithParam<RealTensorCase> {};

TEST_P(FftFieldRealTensor, MatchesTheDirectSumAndTheComplexProduct) {
  const Grid& g = GetParam().grid;
  FArray<std::int32_t, 3> mask = scattered_mask(g, 61);
  const Materials mat(g);
  const FArray<double, 1>& ms = mat.ms;
  FArray<double, 6> aij = command_tensor(g, mat, GetParam().tensor);
  FArray<cplx, 6> aij_fft = transform_tensor(g, aij);
  FArray<double, 4> m = random_m(g, mask, 62);
  const std::array<double, 3> mp{0.5, 0.0, -1.0};

  FArray<double, 4> hd = make_field(g), hr = make_field(g), hc = make_field(g);
  calcfields(m, ms, mp, 0.05, mask, aij, hd);
  FieldWorkspace real_ws(g.nx, g.ny, g.nz), complex_ws(g.nx, g.ny, g.nz);
  bind_fft_tensor(real_ws, aij_fft, ms, mask, &aij);
  bind_fft_tensor(complex_ws, aij_fft, ms, mask);
  EXPECT_TRUE(real_ws.real_tensor);
  EXPECT_EQ(real_ws.ncomp, 6);
  EXPECT_FALSE(complex_ws.real_tensor);
  calcfieldsfft(real_ws, m, ms, mp, 0.05, hr, mask);
  calcfieldsfft(complex_ws, m, ms, mp, 0.05, hc, mask);

  const double scale = max_abs(hd);
  expect_fft_field(g, mask, hr, hd, make_field(g), reference_field(g, aij, m, mask), 1e-12 * scale);
  for (std::size_t p = 0; p < hr.size(); ++p) EXPECT_NEAR(hr.data()[p], hc.data()[p], 1e-12 * scale) << p;
}

const RealTensorCase kRealTensorCases[] = {
    {"ThreeDTwoMaterials", {4, 3, 2, 2}},
    {"SingleLayerThreeMaterials", {6, 5, 0, 3}},
    {"SingleCell", {0, 0, 0, 1}},
    {"ColumnAlongZ", {0, 0, 3, 1}},
    {"ClosedFormThreeDTwoMaterials", {6, 5, 3, 2}, Tensor::kClosedForm},
    {"ClosedFormSingleLayer", {9, 7, 0, 1}, Tensor::kClosedForm},
    {"ClosedFormLineAlongX", {7, 0, 0, 1}, Tensor::kClosedForm},
    {"DipoleSumThreeDTwoMaterials", {6, 5, 3, 2}, Tensor::kDipoleSum},
    {"DipoleSumSingleLayer", {9, 7, 0, 1}, Tensor::kDipoleSum},
};

INSTANTIATE_TEST_SUITE_P(Samples, FftFieldRealTensor, ::testing::ValuesIn(kRealTensorCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The rounding noise of the closed form grows with the distance: the tensors of TENSOR_CREATE on films
// and boxes of tens to a hundred cells across, on a strip of 2000 cells, and of cells longer than wide or
// flat, still take the real product.
struct LargeTensorCase {
  const char* name;
  Grid grid;
  double dx, dy, dz;
  Tensor tensor;
  double a;  // A of the material (0: the largest entry is the demagnetizing one)
};

class FftFieldLargeTensor : public ::testing::TestWithParam<LargeTensorCase> {};

TEST_P(FftFieldLargeTensor, TensorCreateKeepsTheRealProduct) {
  const LargeTensorCase& c = GetParam();
  const Grid& g = c.grid;
  FArray<double, 1> ms(Range{1, 1}), a(Range{1, 1});
  ms(1) = 800.0;
  a(1) = c.a;
  FArray<double, 6> aij = make_aij(g);
  if (c.tensor == Tensor::kClosedForm)
    tensornewall_all(a, ms, aij, c.dx, c.dy, c.dz);
  else
    calctensorc_all(a, ms, aij, 3, 3, 3, 2.5 * c.dx, c.dx, c.dy, c.dz);
  // Only the choice of the product is looked at: a transform of zeros binds as well as the tensor's.
  FArray<cplx, 6> aij_fft(Range{1, 2 * g.nx + 2}, Range{1, 2 * g.ny + 2}, Range{1, 2 * g.nz + 2}, Range{1, 3},
                          Range{1, 3}, Range{1, 1});
  FArray<std::int32_t, 3> mask = make_mask(g);
  mask.fill(1);
  FieldWorkspace ws(g.nx, g.ny, g.nz);
  bind_fft_tensor(ws, aij_fft, ms, mask, &aij);
  EXPECT_TRUE(ws.real_tensor);
  EXPECT_EQ(ws.ncomp, 6);
}

const LargeTensorCase kLargeTensorCases[] = {
    {"FilmOfPermalloyCells", {99, 99, 0, 1}, 5, 5, 3, Tensor::kClosedForm, 0.0},
    {"StripOfCubes", {1999, 0, 0, 1}, 1, 1, 1, Tensor::kClosedForm, 0.0},
    {"BoxOfTallCells", {19, 19, 19, 1}, 2, 2, 10, Tensor::kClosedForm, 0.0},
    {"BoxOfPermalloyWithExchange", {31, 31, 7, 1}, 5, 5, 3, Tensor::kClosedForm, 1.3e8},
    {"FilmOfFlatCells", {99, 99, 0, 1}, 20, 20, 1, Tensor::kClosedForm, 0.0},
    {"DipoleSumFilm", {99, 99, 0, 1}, 5, 5, 3, Tensor::kDipoleSum, 0.0},
};

INSTANTIATE_TEST_SUITE_P(Grids, FftFieldLargeTensor, ::testing::ValuesIn(kLargeTensorCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A loaded tensor may couple two cells by a term that is odd under inversion of the displacement,
// A(-r) = -A(r), in an entry (a, b) off the diagonal where the displacement along a or b is zero: there
// the closed form and the dipole sum hold only rounding noise of that shape, and the real product drops
// it. An odd term added to the last material's tensor, from 1e-13 to twice the largest entry of the
// tensor: the FFT field equals the direct sum to rounding, and only a term as small as that noise keeps
// the real product.
struct OddTermCase {
  const char* name;
  Grid grid;
  Tensor tensor;
  std::array<int, 3> r;  // the term's displacement; -r gets the opposite value
  int a, b;              // its entry, and (b, a) too when `symmetric`
  double size;           // relative to the largest entry of the material's tensor
  bool real;             // the real product is still taken
  bool symmetric = true;
};

class FftFieldOddTerm : public ::testing::TestWithParam<OddTermCase> {};

TEST_P(FftFieldOddTerm, MatchesTheDirectSum) {
  const OddTermCase& c = GetParam();
  const Grid& g = c.grid;
  const Materials mat(g);
  const FArray<double, 1>& ms = mat.ms;
  FArray<double, 6> aij = command_tensor(g, mat, c.tensor);
  const int k = g.nmat;
  double largest = 0;
  for (int ix = -g.nx; ix <= g.nx; ++ix)
    for (int iy = -g.ny; iy <= g.ny; ++iy)
      for (int iz = -g.nz; iz <= g.nz; ++iz)
        for (int a = 1; a <= 3; ++a)
          for (int b = 1; b <= 3; ++b) largest = std::max(largest, std::fabs(aij(ix, iy, iz, a, b, k)));
  const double t = c.size * largest;
  const auto [rx, ry, rz] = c.r;
  aij(rx, ry, rz, c.a, c.b, k) += t;
  aij(-rx, -ry, -rz, c.a, c.b, k) -= t;
  if (c.symmetric) {
    aij(rx, ry, rz, c.b, c.a, k) += t;
    aij(-rx, -ry, -rz, c.b, c.a, k) -= t;
  }
  FArray<cplx, 6> aij_fft = transform_tensor(g, aij);
  FArray<std::int32_t, 3> mask = scattered_mask(g, 81);
  FArray<double, 4> m = random_m(g, mask, 82);
  const std::array<double, 3> mp{0.5, 0.0, -1.0};

  FArray<double, 4> hd = make_field(g), hf = make_field(g);
  calcfields(m, ms, mp, 0.05, mask, aij, hd);
  FieldWorkspace ws(g.nx, g.ny, g.nz);
  bind_fft_tensor(ws, aij_fft, ms, mask, &aij);
  EXPECT_EQ(ws.real_tensor, c.real);
  EXPECT_EQ(ws.ncomp, c.symmetric ? 6 : 9);
  calcfieldsfft(ws, m, ms, mp, 0.05, hf, mask);
  expect_fft_field(g, mask, hf, hd, make_field(g), reference_field(g, aij, m, mask), 1e-12 * max_abs(hd));
}

const OddTermCase kOddTermCases[] = {
    // One layer of 7 x 13 cells: xz and yz vanish everywhere, xy where x or y is zero.
    {"LayerTwiceTheLargestEntry", {6, 12, 0, 1}, Tensor::kClosedForm, {1, 0, 0}, 1, 3, 2.0, false},
    {"LayerLargestEntry", {6, 12, 0, 1}, Tensor::kClosedForm, {0, 1, 0}, 1, 2, 1.0, false},
    {"LayerThousandth", {6, 12, 0, 1}, Tensor::kClosedForm, {2, 3, 0}, 2, 3, 1e-3, false},
    {"LayerMillionth", {6, 12, 0, 1}, Tensor::kClosedForm, {0, 2, 0}, 1, 2, 1e-6, false},
    {"LayerAtANeighbourAboveTheNoise", {6, 12, 0, 1}, Tensor::kClosedForm, {1, 0, 0}, 1, 3, 1e-12, false},
    {"LayerFarAwayAsSmallAsTheNoise", {6, 12, 0, 1}, Tensor::kClosedForm, {6, 12, 0}, 2, 3, 1e-13, true},
    {"LayerPointDipolesNotSymmetric",
     {6, 12, 0, 1},
     Tensor::kPointDipoles,
     {0, 3, 0},
     1,
     2,
     1e-3,
     false,
     false},
    {"LayerDipoleSumLargestEntry", {6, 12, 0, 1}, Tensor::kDipoleSum, {0, 1, 0}, 1, 2, 1.0, false},
    {"TwoCells", {1, 0, 0, 1}, Tensor::kClosedForm, {1, 0, 0}, 1, 3, 1.0, false},
    // Three layers of 7 x 13 cells, and a column of two.
    {"BoxTwiceTheLargestEntry", {6, 12, 2, 1}, Tensor::kClosedForm, {1, 0, 0}, 1, 3, 2.0, false},
    {"BoxThousandth", {6, 12, 2, 1}, Tensor::kClosedForm, {0, 2, 1}, 1, 2, 1e-3, false},
    {"BoxMillionthSecondMaterial", {6, 12, 2, 2}, Tensor::kClosedForm, {3, 0, -1}, 1, 2, 1e-6, false},
    {"BoxTrillionth", {6, 12, 2, 1}, Tensor::kClosedForm, {0, 0, 1}, 1, 3, 1e-12, false},
    {"BoxDipoleSumLargestEntry", {6, 12, 2, 1}, Tensor::kDipoleSum, {1, 1, 0}, 1, 3, 1.0, false},
    {"BoxDipoleSumAsSmallAsTheNoise", {6, 12, 2, 1}, Tensor::kDipoleSum, {4, 0, 2}, 1, 2, 1e-13, true},
    {"BoxPointDipolesNotSymmetric", {6, 12, 2, 1}, Tensor::kPointDipoles, {2, 0, 1}, 2, 3, 0.5, false, false},
    {"ColumnOfTwo", {0, 0, 1, 1}, Tensor::kClosedForm, {0, 0, 1}, 1, 3, 0.5, false},
};

INSTANTIATE_TEST_SUITE_P(Tensors, FftFieldOddTerm, ::testing::ValuesIn(kOddTermCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The two cells of a loaded tensor (TENSOR_LOAD): the self term -4pi/3 on the diagonal and the coupling
// xz = zx = 1 at displacement (1, 0, 0), -1 at (-1, 0, 0). M = (0, 0, 800) on cell 0 and none on cell 1
// gives Hx = 800 on cell 1 by the direct sum and by the FFT field.
TEST(FftField, OddCouplingOfTwoCellsIsKept) {
  const Grid g{1, 0, 0, 1};
  FArray<double, 6> aij = make_aij(g);
  for (int a = 1; a <= 3; ++a) aij(0, 0, 0, a, a, 1) = -4.0 * M_PI / 3.0;
  aij(1, 0, 0, 1, 3, 1) = aij(1, 0, 0, 3, 1, 1) = 1.0;
  aij(-1, 0, 0, 1, 3, 1) = aij(-1, 0, 0, 3, 1, 1) = -1.0;
  FArray<std::int32_t, 3> mask = make_mask(g);
  mask.fill(1);
  FArray<double, 1> ms(Range{1, 1});
  ms(1) = 800;
  FArray<double, 4> m = make_field(g), hd = make_field(g), hf = make_field(g);
  m(0, 0, 0, 3) = 800.0;
  calcfields(m, ms, {0, 0, 0}, 0.0, mask, aij, hd);
  FieldWorkspace ws(g.nx, g.ny, g.nz);
  bind_fft_tensor(ws, transform_tensor(g, aij), ms, mask, &aij);
  EXPECT_FALSE(ws.real_tensor);
  calcfieldsfft(ws, m, ms, {0, 0, 0}, 0.0, hf, mask);
  EXPECT_EQ(hd(1, 0, 0, 1), 800.0);
  EXPECT_NEAR(hf(1, 0, 0, 1), 800.0, 1e-12 * 800.0);
  for (int i = 0; i <= 1; ++i)
    for (int c = 1; c <= 3; ++c) EXPECT_NEAR(hf(i, 0, 0, c), hd(i, 0, 0, c), 1e-12 * 800.0) << i << " " << c;
}

// Grids large enough for a thread team: the field of a workspace whose threads take the chunks of rows
// and the columns of the spectrum as they come equals the field of a workspace planned for one thread,
// and run again, when the units fall to other threads, it is the same to the bit.
struct TeamCase {
  const char* name;
  Grid grid;
  bool dipole;  // the point-dipole tensor (real product), else a random one (complex product)
};

class FftFieldTeam : public ::testing::TestWithParam<TeamCase> {};

TEST_P(FftFieldTeam, SharesGiveTheFieldOfOneThread) {
  const TeamCase& c = GetParam();
  const Grid& g = c.grid;
  FArray<std::int32_t, 3> mask = scattered_mask(g, 71);
  const std::vector<double> a(static_cast<std::size_t>(g.nmat), 1.3e8), msv{800.0, 500.0};
  FArray<double, 6> aij = c.dipole ? dipole_tensor(g, 5.0, a, msv) : random_tensor(g, 72);
  FArray<cplx, 6> aij_fft = transform_tensor(g, aij);
  FArray<double, 1> ms(Range{1, g.nmat});
  for (int m = 1; m <= g.nmat; ++m) ms(m) = msv[static_cast<std::size_t>(m - 1)];
  FArray<double, 4> m = random_m(g, mask, 73);

  const int threads = omp_get_max_threads();
  omp_set_num_threads(4);
  FieldWorkspace one(g.nx, g.ny, g.nz, 1);
  FieldWorkspace four(g.nx, g.ny, g.nz, 4);
  EXPECT_EQ(one.team, 1);
  EXPECT_EQ(four.team, 4);
  bind_fft_tensor(one, aij_fft, ms, mask, &aij);
  bind_fft_tensor(four, aij_fft, ms, mask, &aij);
  EXPECT_EQ(four.real_tensor, c.dipole);
  FArray<double, 4> h1 = make_field(g), h4 = make_field(g), h2 = make_field(g);
  calcfieldsfft(one, m, ms, {0.5, 0, 0}, 0.1, h1, mask);
  calcfieldsfft(four, m, ms, {0.5, 0, 0}, 0.1, h4, mask);
  omp_set_num_threads(
      2);  // an evaluation takes the present count: two of the four; the units fall differently
  calcfieldsfft(four, m, ms, {0.5, 0, 0}, 0.1, h2, mask);
  omp_set_num_threads(threads);

  // The same bits: one thread transforms its rows in larger chunks than each of four, but every row in
  // the same batch.
  EXPECT_NE(one.chunk, four.chunk);
  for (std::size_t p = 0; p < h1.size(); ++p) {
    EXPECT_EQ(h4.data()[p], h1.data()[p]) << p;
    EXPECT_EQ(h2.data()[p], h4.data()[p]) << p;
  }
}

const TeamCase kTeamCases[] = {
    {"SingleLayerDipole", {63, 127, 0, 2}, true},
    {"SingleLayerRowsLeftOverAtThePlanesEnd", {63, 126, 0, 1}, true},
    {"SingleLayerRandom", {63, 127, 0, 1}, false},
    {"ThreeDDipole", {31, 31, 7, 1}, true},
    {"ThreeDRandomTwoMaterials", {31, 31, 7, 2}, false},
};

INSTANTIATE_TEST_SUITE_P(Grids, FftFieldTeam, ::testing::ValuesIn(kTeamCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FftField, MaterialsWithZeroMsOrNoCellDoNotTurnTheFieldIntoNaN) {
  // Material 2 has MS = 0 (its exchange coupling would be infinite) and owns cells; material 3 owns no
  // cell and has a tensor of NaN. Neither may spoil the field of material 1.
  const Grid g{3, 3, 1, 3};
  FArray<std::int32_t, 3> mask = make_mask(g);
  for (int i = 0; i <= 3; ++i)
    for (int j = 0; j <= 3; ++j) mask(i, j, 0) = 1;
  mask(1, 1, 1) = 2;
  mask(2, 2, 1) = 2;
  FArray<double, 6> aij = random_tensor(g, 31);
  for (int ix = -3; ix <= 4; ++ix)
    for (int iy = -3; iy <= 4; ++iy)
      for (int iz = -1; iz <= 2; ++iz)
        for (int a = 1; a <= 3; ++a) {
          aij(ix, iy, iz, a, a, 2) = std::numeric_limits<double>::infinity();
          for (int b = 1; b <= 3; ++b) aij(ix, iy, iz, a, b, 3) = std::nan("");
        }
  FArray<cplx, 6> aij_fft = transform_tensor(g, aij);
  FArray<double, 1> ms(Range{1, 3});
  ms(1) = 800;
  ms(2) = 0;
  ms(3) = 500;
  FArray<double, 4> m = random_m(g, mask, 32);
  m(1, 1, 1, 1) = m(1, 1, 1, 2) = m(1, 1, 1, 3) = 0.0;
  m(2, 2, 1, 1) = m(2, 2, 1, 2) = m(2, 2, 1, 3) = 0.0;
  FArray<double, 4> hf = make_field(g), hd = make_field(g);
  calcfieldsfft(aij_fft, m, ms, {0.5, 0, 0}, 0.1, hf, mask);
  calcfields(m, ms, {0.5, 0, 0}, 0.1, mask, aij, hd);
  for (double v : hf) ASSERT_TRUE(std::isfinite(v));
  for (double v : hd) ASSERT_TRUE(std::isfinite(v));
  for (int i = 0; i <= 3; ++i)
    for (int j = 0; j <= 3; ++j)
      for (int c = 1; c <= 3; ++c) EXPECT_NEAR(hf(i, j, 0, c), hd(i, j, 0, c), 1e-9 * max_abs(hd));
}

TEST(FftField, WithoutMagneticCellsAddsNothing) {
  const Grid g{2, 1, 0, 1};
  FArray<std::int32_t, 3> mask = make_mask(g);
  FArray<double, 6> aij = random_tensor(g, 41);
  FArray<double, 1> ms(Range{1, 1});
  ms(1) = 800;
  FArray<double, 4> m = make_field(g), h = make_field(g);
  for (auto& v : h) v = 3.0;
  calcfieldsfft(transform_tensor(g, aij), m, ms, {0, 0, 0}, 0.0, h, mask);
  for (double v : h) EXPECT_EQ(v, 3.0);
}

TEST(FieldContext, DispatchesByMethodAndTheEnergyIsMinusMDotHPerCell) {
  const Grid g{2, 2, 1, 1};
  FArray<std::int32_t, 3> mask = scattered_mask(g, 51);
  FArray<double, 6> aij = random_tensor(g, 52);
  FArray<cplx, 6> aij_fft = transform_tensor(g, aij);
  FArray<double, 1> ms(Range{1, 1});
  ms(1) = 800;
  FArray<double, 4> m = random_m(g, mask, 53);
  FieldWorkspace ws(g.nx, g.ny, g.nz);
  bind_fft_tensor(ws, aij_fft, ms, mask);
  FieldContext f;
  f.ms = &ms;
  f.masque = &mask;
  f.aij = &aij;
  f.fft = &ws;
  f.cells = magnetic_cells(mask);
  FArray<double, 4> h1 = make_field(g), h2 = make_field(g);
  f.fmode = 1;
  add_field(f, m, h1);
  f.fmode = 2;
  add_field(f, m, h2);
  double e = 0;
  long n = 0;
  for (int i = 0; i <= g.nx; ++i)
    for (int j = 0; j <= g.ny; ++j)
      for (int k = 0; k <= g.nz; ++k) {
        if (mask(i, j, k) == 0) continue;
        ++n;
        for (int c = 1; c <= 3; ++c) {
          EXPECT_NEAR(h1(i, j, k, c), h2(i, j, k, c), 1e-12 * max_abs(h1));
          e -= m(i, j, k, c) * h1(i, j, k, c);
        }
      }
  EXPECT_NEAR(energy_per_cell(f.cells, m, h1), e / n, 1e-9 * std::fabs(e / n));
  // The cells are listed i outermost, k innermost.
  ASSERT_GE(f.cells.size(), 2u);
  for (std::size_t c = 1; c < f.cells.size(); ++c) {
    const auto key = [&](std::size_t q) { return (f.cells.i[q] * 100 + f.cells.j[q]) * 100 + f.cells.k[q]; };
    EXPECT_LT(key(c - 1), key(c));
  }
}

}  // namespace
}  // namespace navek::test

namespace navek::test {
namespace {

TEST(DemagnetizingFactor, PrismFormulaGivesAThirdForACubeAndSumsToOne) {
  EXPECT_NEAR(prism_factor(1, 1, 1), 1.0 / 3.0, 1e-12);
  const double a = 3, b = 1.5, c = 0.4;
  EXPECT_NEAR(prism_factor(a, b, c) + prism_factor(b, c, a) + prism_factor(c, a, b), 1.0, 1e-12);
}

struct BoxCase {
  const char* name;
  Grid grid;
  double dx, dy, dz;
};

class UniformBox : public ::testing::TestWithParam<BoxCase> {};

// The closed-form tensor is the volume average of the field of one cell over another, so the field of a
// uniformly magnetized box of cells, averaged over the box, is exactly -4pi N M with N the box's
// demagnetizing tensor; both field methods must give it.
TEST_P(UniformBox, MeanFieldIsTheDemagnetizingFieldOfTheBox) {
  const BoxCase& c = GetParam();
  const Grid& g = c.grid;
  FArray<double, 1> a(Range{1, 1}), ms(Range{1, 1});
  ms(1) = 800.0;  // A = 0: no exchange
  FArray<double, 6> aij = make_aij(g);
  tensornewall(a, ms, aij, c.dx, c.dy, c.dz, 1);
  FArray<cplx, 6> aij_fft(Range{1, 2 * g.nx + 2}, Range{1, 2 * g.ny + 2}, Range{1, 2 * g.nz + 2}, Range{1, 3},
                          Range{1, 3}, Range{1, 1});
  transform_tensor(aij, aij_fft);
  FArray<std::int32_t, 3> mask = make_mask(g);
  mask.fill(1);
  const double lx = (g.nx + 1) * c.dx, ly = (g.ny + 1) * c.dy, lz = (g.nz + 1) * c.dz;
  const std::array<double, 3> n = prism_factors(lx, ly, lz);
  const double cells = (g.nx + 1.0) * (g.ny + 1.0) * (g.nz + 1.0);
  for (int axis = 0; axis < 3; ++axis) {
    FArray<double, 4> m = make_field(g);
    initdir(m, ms, mask, axis == 0, axis == 1, axis == 2);
    for (int method = 1; method <= 2; ++method) {
      SCOPED_TRACE(testing::Message() << "axis " << axis << " method " << method);
      FArray<double, 4> h = make_field(g);
      if (method == 1)
        calcfields(m, ms, {0, 0, 0}, 0.0, mask, aij, h);
      else
        calcfieldsfft(aij_fft, m, ms, {0, 0, 0}, 0.0, h, mask);
      for (int comp = 0; comp < 3; ++comp) {
        double mean = 0;
        for (int i = 0; i <= g.nx; ++i)
          for (int j = 0; j <= g.ny; ++j)
            for (int k = 0; k <= g.nz; ++k) mean += h(i, j, k, comp + 1) / cells;
        EXPECT_NEAR(mean, comp == axis ? -4 * M_PI * n[axis] * 800.0 : 0.0, 1e-7 * 800.0) << comp;
      }
    }
  }
}

const BoxCase kBoxes[] = {
    {"CubeOfCubes", {2, 2, 2, 1}, 5, 5, 5},
    {"ThinElongated", {7, 2, 0, 1}, 5, 5, 5},
    {"FlatCells", {3, 4, 1, 1}, 4, 5, 2},
    {"Column", {0, 0, 5, 1}, 3, 3, 6},
};

INSTANTIATE_TEST_SUITE_P(Boxes, UniformBox, ::testing::ValuesIn(kBoxes),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace navek::test
