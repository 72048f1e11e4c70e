// The local frame of a cell's magnetization: e_theta, e_phi and e_m (along the magnetization), built
// from the vector alone. Mode vectors hold, per position, the components along e_theta and e_phi.
#pragma once

namespace navek {

// Columns are the axes: (a, c) is component a (1 x, 2 y, 3 z) of axis c (1 e_theta, 2 e_phi, 3 e_m).
struct Frame {
  double f[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};  // column-major
  double operator()(int a, int c) const { return f[(a - 1) + 3 * (c - 1)]; }
};

// Frame of the magnetization (mx, my, mz). Within about 4.47e-4 rad of +z or -z it snaps to the pole
// frame (theta 0 or pi, phi 0); the zero vector gives the zero matrix.
Frame calcmatr(double mx, double my, double mz);

}  // namespace navek
