// Test support: the files the program writes, read back for checks (rows of numbers of a text table,
// the binary mode file, the binary vector-field file), Ghostscript's verdict on a PostScript picture,
// and the demagnetizing factors of a rectangular prism to check them against.
#pragma once

#include <array>
#include <complex>
#include <filesystem>
#include <vector>

#include "tests/support/prism.h"

namespace navek::test {

// The numbers of every line of a text table file, split at blanks. Unlike number_rows, a field that is
// not a number (the asterisks of an overflowing field, NaN) keeps its place and reads as NaN, so that the
// columns stay in place and a check on that value fails.
std::vector<std::vector<double>> numeric_rows(const std::filesystem::path& p);

// A binary mode file ("eig.dat", "eigl.dat"): the frequency of every mode (internal units) and its two
// complex components per position.
struct ModeFile {
  int nmag = 0;
  std::vector<std::complex<double>> w;
  std::vector<std::vector<std::array<std::complex<double>, 2>>> modes;  // [mode][position - 1]
};
ModeFile read_mode_file(const std::filesystem::path& p);

// |<a, b>| / (|a| |b|) over both components of every position: 1 when two mode vectors differ only by a
// complex factor.
double mode_overlap(const std::vector<std::array<std::complex<double>, 2>>& a,
                    const std::vector<std::array<std::complex<double>, 2>>& b);

// A binary vector-field file: cell indices and the vector of every listed cell, in file order.
struct CellVector {
  int i, j, k;
  std::array<double, 3> v;
};
std::vector<CellVector> read_vector_file(const std::filesystem::path& p);

// The self block (displacement 0) of a binary tensor file, (a, b) at index (a - 1) + 3 (b - 1): for the
// macro tensor of TENSOR_MACRO, the sample-averaged tensor.
std::array<double, 9> read_tensor_self_block(const std::filesystem::path& p);

// Ghostscript reads the file as PostScript without an error.
bool ghostscript_accepts(const std::filesystem::path& file);

}  // namespace navek::test
