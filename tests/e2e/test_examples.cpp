// The example scripts of examples/, run as they stand: each finishes cleanly, writes the files its comment
// block promises, and its numbers are finite and physically sensible (frequencies in rad/ns with
// SET_GYRO 0.017588: a permalloy disk's edge and centre modes, a stripe's degenerate end modes, a driven
// response at the drive frequency, a projection that finds the driven mode).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/output_files.h"
#include "tests/support/run_navek.h"

namespace navek::test {
namespace {

using Rows = std::vector<std::vector<double>>;

// The numbers of a text table, one row per line; every field must be a finite number (a NaN, an infinity
// or the asterisks of a value too wide for its column fail the test).
Rows numbers(const std::filesystem::path& p) {
  const Rows rows = numeric_rows(p);
  for (std::size_t r = 0; r < rows.size(); ++r)
    for (double v : rows[r]) EXPECT_TRUE(std::isfinite(v)) << p.filename() << " line " << r + 1;
  return rows;
}

// Runs examples/<name>.dat as it stands; a clean run ends with status 0 and nothing on standard error
// (no error, no warning).
RunResult run_example(const TempDir& dir, const std::string& name) {
  RunResult r = run_navek(dir, read_file(source_path("examples/" + name + ".dat")));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  return r;
}

bool has_line(const RunResult& r, const std::string& line) {
  const std::vector<std::string> lines = r.out_lines();
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

bool starts_with(const std::string& text, const std::string& head) {
  return text.compare(0, head.size(), head) == 0;
}

// Index of the row whose column `col` is largest.
std::size_t argmax(const Rows& rows, std::size_t col) {
  std::size_t best = 0;
  for (std::size_t i = 1; i < rows.size(); ++i)
    if (rows[i][col] > rows[best][col]) best = i;
  return best;
}

TEST(Examples, EachOpensWithItsCommentBlockAndEndsWithEnd) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(source_path("examples"))) {
    if (entry.path().extension() != ".dat") continue;
    ++count;
    SCOPED_TRACE(entry.path().filename().string());
    const std::vector<std::string> lines = split_lines(read_file(entry.path()));
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(starts_with(lines.front(), "# " + entry.path().stem().string() + ": ")) << lines.front();
    for (const char* part : {"# Writes:", "# Takes about"})
      EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
        return starts_with(l, part);
      })) << part;
    EXPECT_EQ(lines.back(), "END");
  }
  EXPECT_EQ(count, 4);
}

// disk_modes: a 120 nm permalloy disk in 1000 Oe along x, its 30 lowest modes with damping 0.01, their
// coupling to a uniform drive along y, the spectrum, tables and pictures.
TEST(Examples, DiskModesFindsTheEdgeAndCentreModesOfItsSpectrum) {
  TempDir dir;
  const RunResult r = run_example(dir, "disk_modes");
  ASSERT_EQ(r.status, 0);
  EXPECT_TRUE(has_line(r, " STUDY_SHAPE ok         408"));
  EXPECT_TRUE(has_line(r, "          408          24          24           1"));
  EXPECT_EQ(r.out_lines().back(), " DRAW_MODES_P ok");

  const Rows omega = numbers(dir / "omega.dat");
  ASSERT_EQ(omega.size(), 30u);
  for (std::size_t i = 0; i < omega.size(); ++i) {
    EXPECT_EQ(omega[i][0], i + 1.0);
    EXPECT_GE(omega[i][1], omega[i == 0 ? 0 : i - 1][1]);  // ascending frequency
    EXPECT_LT(omega[i][2], 0.0);                           // every mode decays with the damping
  }
  // The lowest mode: an edge mode of the nearly saturated disk, below the Kittel frequency with the disk's
  // mean demagnetizing factors (50 rad/ns) but far from zero (a badly relaxed state gives soft modes).
  EXPECT_GT(omega[0][1], 20.0);
  EXPECT_LT(omega[0][1], 50.0);

  // The couplings: two modes dominate, one edge mode and the centre mode above it.
  const Rows c = numbers(dir / "coupling.dat");
  ASSERT_EQ(c.size(), 30u);
  Rows by_coupling = c;
  std::sort(by_coupling.begin(), by_coupling.end(),
            [](const auto& a, const auto& b) { return std::fabs(a[2]) > std::fabs(b[2]); });
  const double edge = std::min(by_coupling[0][3], by_coupling[1][3]);
  const double centre = std::max(by_coupling[0][3], by_coupling[1][3]);
  EXPECT_GT(std::fabs(by_coupling[1][2]), 50 * std::fabs(by_coupling[2][2]));
  EXPECT_LT(edge, 50.0);
  EXPECT_GT(centre, 55.0);
  EXPECT_LT(centre, 75.0);
  for (std::size_t i = 0; i < c.size(); ++i) EXPECT_NEAR(c[i][3], omega[i][1], 1e-4);

  // The spectrum peaks at one of the two, within the step of 0.2 rad/ns, and names it.
  const Rows abs = numbers(dir / "absorption.dat");
  ASSERT_GT(abs.size(), 100u);
  for (const auto& row : abs) ASSERT_EQ(row.size(), 3u);
  const std::vector<double>& peak = abs[argmax(abs, 1)];
  const auto& peak_mode = c[static_cast<std::size_t>(peak[2]) - 1];
  EXPECT_TRUE(peak_mode[3] == edge || peak_mode[3] == centre);
  EXPECT_NEAR(peak[0], peak_mode[3], 0.2);
  // The band starts at 0.7 times the lowest strongly coupled frequency.
  EXPECT_NEAR(abs.front()[0], 0.7 * edge, 1e-4);

  // Mode files: header, 408 cells, marker, then 30 modes of a frequency record and 408 positions.
  EXPECT_EQ(std::filesystem::file_size(dir / "eig.dat"), (408u + 2 + 30 * 409) * 36);
  EXPECT_EQ(std::filesystem::file_size(dir / "eigl.dat"), (408u + 2 + 30 * 409) * 36);
  EXPECT_EQ(split_lines(read_file(dir / "modes.txt")).size(), 30u * (1 + 408));
  // Picture of the one-layer mask: header, "z=0" and 24 rows.
  EXPECT_EQ(split_lines(read_file(dir / "disk.txt")).size(), 26u);
  for (int n = 1; n <= 4; ++n) {
    SCOPED_TRACE(n);
    const std::string id = std::to_string(n);
    const Rows phases = numbers(dir / ("0-" + id + "p.dat"));
    ASSERT_EQ(phases.size(), 408u);
    // Normalised: the largest semi-major axis is 1.
    EXPECT_NEAR(phases[argmax(phases, 6)][6], 1.0, 1e-5);
    EXPECT_TRUE(starts_with(read_file(dir / ("0-" + id + ".eps")), "%!PS-Adobe-3.0 EPSF-3.0\n"));
    EXPECT_TRUE(starts_with(read_file(dir / ("3-" + id + ".eps")), "%!PS-Adobe-3.0 EPSF-3.0\n"));
  }
  EXPECT_TRUE(ghostscript_accepts(dir / "0-3.eps"));
  EXPECT_TRUE(ghostscript_accepts(dir / "3-3.eps"));
  EXPECT_TRUE(starts_with(read_file(dir / "relaxed.wrl"), "#VRML V2.0 utf8\n"));
  EXPECT_EQ(numbers(dir / "fort.101").front()[0], 1.0);
}

// stripe_arnoldi: a 600 x 40 x 10 nm stripe in 500 Oe along its length, 4 modes by the sparse Arnoldi path.
TEST(Examples, StripeArnoldiFindsTheDegenerateEndModesBelowTheStandingWaves) {
  TempDir dir;
  const RunResult r = run_example(dir, "stripe_arnoldi");
  ASSERT_EQ(r.status, 0);
  EXPECT_TRUE(has_line(r, " STUDY_SHAPE ok         960"));
  EXPECT_TRUE(has_line(r, "  The number of converged Ritz values is            8"));
  EXPECT_TRUE(has_line(r, " SOLVE_MATRIX_AR ok"));

  const Rows omega = numbers(dir / "omega.dat");
  ASSERT_EQ(omega.size(), 4u);
  for (std::size_t i = 0; i < omega.size(); ++i) {
    EXPECT_GE(omega[i][1], omega[i == 0 ? 0 : i - 1][1]);
    EXPECT_LT(std::fabs(omega[i][2]), 1e-4);  // no damping in this solve
  }
  // The two end modes: equal frequencies (the ends do not feel each other within the cut-off), far
  // below the band of standing waves.
  EXPECT_GT(omega[0][1], 30.0);
  EXPECT_LT(omega[0][1], 50.0);
  EXPECT_NEAR(omega[1][1], omega[0][1], 1e-4 * omega[0][1]);
  EXPECT_GT(omega[2][1], 1.5 * omega[0][1]);
  // This path has no left vectors: both mode files hold the right ones.
  EXPECT_EQ(read_file(dir / "eig.dat"), read_file(dir / "eigl.dat"));

  // Along the centre line: mode 1 lives at an end of the stripe, mode 3 spreads over its length.
  const Rows end_mode = numbers(dir / "0-1s1.dat");
  const Rows wave = numbers(dir / "0-3s1.dat");
  ASSERT_EQ(end_mode.size(), 120u);
  ASSERT_EQ(wave.size(), 120u);
  const double at = end_mode[argmax(end_mode, 4)][0];
  EXPECT_TRUE(at <= 5 || at >= 114) << at;
  EXPECT_LT(end_mode[60][4], 0.01);
  EXPECT_GT(wave[60][4], 0.1);
  for (int n = 1; n <= 3; ++n)
    EXPECT_TRUE(starts_with(read_file(dir / ("0-" + std::to_string(n) + ".eps")), "%!PS-Adobe-3.0"));
  EXPECT_TRUE(starts_with(read_file(dir / "relaxed.wrl"), "#VRML V2.0 utf8\n"));
}

// disk_driven: the disk of disk_modes driven at 64.38 rad/ns by 2 Oe along y for 3 ns.
TEST(Examples, DiskDrivenRespondsAtTheDriveFrequencyWithAGrowingAmplitude) {
  TempDir dir;
  const RunResult r = run_example(dir, "disk_driven");
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.out_lines().back(), " EXEC ok");

  // One line per step of 0.2 ps from 0 to 3 ns: time, mean m (over MS), energy per cell.
  const Rows trace = numbers(dir / "trace.dat");
  ASSERT_GE(trace.size(), 15000u);
  ASSERT_LE(trace.size(), 15002u);
  EXPECT_EQ(trace.front()[0], 0.0);
  EXPECT_NEAR(trace.back()[0], 3.0, 1e-3);
  for (const auto& row : trace) {
    ASSERT_EQ(row.size(), 5u);
    EXPECT_LE(row[1] * row[1] + row[2] * row[2] + row[3] * row[3], 1.0 + 1e-6);
    EXPECT_GT(row[1], 0.99);  // small-angle precession about x
  }
  // Amplitude of my about its mean over a time window.
  auto amplitude = [&](double t0, double t1) {
    double a = 0.0;
    for (const auto& row : trace)
      if (row[0] >= t0 && row[0] < t1) a = std::max(a, std::fabs(row[2]));
    return a;
  };
  EXPECT_GT(amplitude(2.5, 3.1), 0.01);
  EXPECT_GT(amplitude(2.5, 3.1), 2 * amplitude(0.0, 0.2));
  // Angular frequency of my over the last 1.5 ns from its sign changes, interpolated in time.
  std::vector<double> crossings;
  for (std::size_t i = 1; i < trace.size(); ++i) {
    const double t0 = trace[i - 1][0], y0 = trace[i - 1][2], t1 = trace[i][0], y1 = trace[i][2];
    if (t0 >= 1.5 && y0 * y1 < 0) crossings.push_back(t0 + (t1 - t0) * y0 / (y0 - y1));
  }
  ASSERT_GE(crossings.size(), 20u);
  const double omega =
      M_PI * static_cast<double>(crossings.size() - 1) / (crossings.back() - crossings.front());
  EXPECT_NEAR(omega, 64.38, 0.03 * 64.38);

  // A scene about every 0.25 ns.
  int frames = 0;
  while (std::filesystem::exists(dir / (std::to_string(frames + 1) + ".wrl"))) ++frames;
  EXPECT_GE(frames, 11);
  EXPECT_LE(frames, 12);
  for (int f = 1; f <= frames; ++f)
    EXPECT_TRUE(starts_with(read_file(dir / (std::to_string(f) + ".wrl")), "#VRML V2.0 utf8\n"));
}

// disk_projection: the disk driven at its edge mode for 2 ns, the motion projected on its 12 lowest modes.
TEST(Examples, DiskProjectionPutsTheDrivenMotionIntoTheEdgeMode) {
  TempDir dir;
  const RunResult r = run_example(dir, "disk_projection");
  ASSERT_EQ(r.status, 0);
  const std::vector<std::string> lines = r.out_lines();
  EXPECT_EQ(lines.back(), " VEC3 ok");
  // The overlap of right modes 1 and 8, printed before the run: two distinct modes are orthogonal.
  const auto hrf = std::find(lines.begin(), lines.end(), " SET_HRF ok");
  ASSERT_NE(hrf, lines.end());
  ASSERT_NE(hrf + 1, lines.end());
  double re = 1, im = 1;
  ASSERT_EQ(std::sscanf((hrf + 1)->c_str(), " (%lf ,%lf )", &re, &im), 2) << *(hrf + 1);
  EXPECT_LT(std::hypot(re, im), 1e-6);

  ASSERT_EQ(numbers(dir / "omega.dat").size(), 12u);
  const Rows max = numbers(dir / "modesmax.dat");
  ASSERT_EQ(max.size(), 12u);
  const double top = max[1][0];
  EXPECT_EQ(argmax(max, 0), 1u);  // mode 2, the driven edge mode
  EXPECT_GT(top, 100.0);
  // Modes a uniform field does not couple to, far from twice the drive frequency, stay at zero.
  for (std::size_t s : {0u, 4u, 5u, 6u}) EXPECT_LT(max[s][0], 1e-3 * top) << "mode " << s + 1;
  // The centre mode off resonance, and mode 4 at second order, are smaller but present.
  EXPECT_GT(max[2][0], 0.02 * top);
  EXPECT_LT(max[2][0], 0.5 * top);
  EXPECT_GT(max[3][0], 0.05 * top);
  EXPECT_LT(max[3][0], 0.5 * top);

  // One row per frame: the time and each mode's amplitude, or phase in 0..2 pi.
  const Rows amp = numbers(dir / "modes.dat");
  const Rows phase = numbers(dir / "phases.dat");
  ASSERT_GE(amp.size(), 190u);
  ASSERT_LE(amp.size(), 201u);
  ASSERT_EQ(phase.size(), amp.size());
  for (std::size_t f = 0; f < amp.size(); ++f) {
    ASSERT_EQ(amp[f].size(), 13u);
    ASSERT_EQ(phase[f].size(), 13u);
    EXPECT_EQ(phase[f][0], amp[f][0]);
    for (std::size_t s = 1; s <= 12; ++s) {
      EXPECT_GE(amp[f][s], 0.0);
      EXPECT_GE(phase[f][s], 0.0);
      EXPECT_LE(phase[f][s], 2 * M_PI + 1e-5);
    }
  }
  // The edge mode rises from rest to near its largest amplitude at the end.
  EXPECT_LT(amp.front()[2], 0.01 * top);
  EXPECT_GT(amp.back()[2], 0.9 * top);

  // The summary tables name the stronger modes: above 10 % modes 2 and 4, above 50 % mode 2 alone, which
  // alone has a file of its own (above 25 %).
  EXPECT_EQ(split_lines(read_file(dir / "modes01.dat")).front(),
            "                  mode2          mode4       ");
  EXPECT_EQ(split_lines(read_file(dir / "modes03.dat")).front(), "                  mode2       ");
  const Rows mode2 = numbers(dir / "mode2.dat");
  ASSERT_EQ(mode2.size(), amp.size());
  for (std::size_t f = 0; f < mode2.size(); ++f) EXPECT_DOUBLE_EQ(mode2[f][1], amp[f][2]);
  EXPECT_FALSE(std::filesystem::exists(dir / "mode3.dat"));
  EXPECT_GE(numbers(dir / "trace.dat").size(), 10000u);
}

}  // namespace
}  // namespace navek::test
