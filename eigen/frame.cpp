// Local frame of a magnetization vector; see frame.h.
#include "eigen/frame.h"

#include <cmath>

namespace navek {

Frame calcmatr(double mx, double my, double mz) {
  const double rho2 = mx * mx + my * my;
  const double mabs = std::sqrt(rho2 + mz * mz);
  const double t = 0.9999999 * mabs;
  double ct, st, cp, sp;
  if (std::fabs(mz) < t) {
    const double rho = std::sqrt(rho2);
    ct = mz / mabs;
    st = rho / mabs;
    cp = mx / rho;
    sp = my / rho;
  } else {
    st = 0.0;
    sp = 0.0;
    if (mz > t) {
      ct = 1.0;
      cp = 1.0;
    } else if (mz < -t) {
      ct = -1.0;
      cp = 1.0;
    } else {  // |mz| == t: only the zero vector gets here
      ct = 0.0;
      cp = 0.0;
    }
  }
  Frame F;
  // e_theta
  F.f[0] = ct * cp;
  F.f[1] = ct * sp;
  F.f[2] = -st;
  // e_phi
  F.f[3] = -sp;
  F.f[4] = cp;
  F.f[5] = 0.0;
  // e_m
  F.f[6] = st * cp;
  F.f[7] = st * sp;
  F.f[8] = ct;
  return F;
}

}  // namespace navek
