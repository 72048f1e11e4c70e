// Initial magnetization states; see init_states.h.
#include "dynamics/init_states.h"

#include <cmath>
#include <string>

#include "base/error.h"

namespace navek {
namespace {

// The cell count of one component, which initdir also uses as the stride between the components of
// the flat data, so that component c of cell p sits at p + c * nc.
long cells_of(const FArray<double, 4>& m) {
  return m.extent(0) * m.extent(1) * m.extent(2);
}

// One layer of a vortex about (xc, yc) with circulation sign `sense` (+1 clockwise seen from +z).
void vortex_layer(FArray<double, 4>& m, const FArray<double, 1>& ms, const FArray<std::int32_t, 3>& masque,
                  double xc, double yc, long k, double sense) {
  // The rows i are split among threads, and each iteration writes only its own cells. Only the
  // components it sets are written, so the rest keep the zero from the caller's fill.
  const long n1 = m.extent(0), n2 = m.extent(1);
#pragma omp parallel for schedule(static) if (n1 >= 12)
  for (long i = 0; i < n1; ++i)
    for (long j = 0; j < n2; ++j) {
      const std::int32_t mat = masque(i, j, k);
      if (mat == 0) continue;
      const double dx = static_cast<double>(i) - xc, dy = static_cast<double>(j) - yc;
      const double r = std::sqrt(dx * dx + dy * dy);
      // Outside the core the moment is tangent to the circle and has length ms. For example, with
      // sense +1, a cell at dx = 2, dy = 0 gets (0, -ms): clockwise seen from +z.
      if (r > 0.9) {
        m(i, j, k, 1) = (sense * dy) * ms(mat) / r;
        m(i, j, k, 2) = (-sense * dx) * ms(mat) / r;
      } else {
        m(i, j, k, 3) = ms(mat);
      }
    }
}

}  // namespace

void initdir(FArray<double, 4>& m, const FArray<double, 1>& ms, const FArray<std::int32_t, 3>& masque,
             double dirx, double diry, double dirz) {
  // The direction is divided by its norm in the loop, so (3, 0, 4) has n = 5 and a cell with ms 2
  // gets (1.2, 0, 1.6).
  const double n = std::sqrt(dirx * dirx + diry * diry + dirz * dirz);
  if (n == 0.0) fail("the direction of the uniform state is the zero vector");
  if (!std::isfinite(n)) fail("the direction of the uniform state is not finite");
  m.fill(0.0);
  const long nc = cells_of(m);
  const std::int32_t* mk = masque.data();
  double* md = m.data();
  const double d[3] = {dirx, diry, dirz};
#pragma omp parallel for schedule(static) if (nc > 4096)
  // p indexes the mask and the first component plane of m alike.
  for (long p = 0; p < nc; ++p) {
    if (mk[p] == 0) continue;
    const double msm = ms(mk[p]);
    for (int c = 0; c < 3; ++c) md[p + c * nc] = d[c] * msm / n;
  }
}

void initvortex(FArray<double, 4>& m, const FArray<double, 1>& ms, const FArray<std::int32_t, 3>& masque,
                double xc, double yc) {
  m.fill(0.0);
  for (long k = 0; k < m.extent(2); ++k) vortex_layer(m, ms, masque, xc, yc, k, 1.0);
}

void initvortex9(FArray<double, 4>& m, const FArray<double, 1>& ms, const FArray<std::int32_t, 3>& masque,
                 double xc, double yc) {
  m.fill(0.0);
  vortex_layer(m, ms, masque, xc, yc, 0, 1.0);
  // A grid of one layer gets only layer 0.
  if (m.extent(2) >= 2) vortex_layer(m, ms, masque, xc, yc, 1, -1.0);
}

void initrandom(FArray<double, 4>& m, const FArray<double, 1>& ms, const FArray<std::int32_t, 3>& masque,
                RandomEngine& rng) {
  m.fill(0.0);
  const long n1 = m.extent(0), n2 = m.extent(1), n3 = m.extent(2);
  // This loop is serial because the order of the draws over the cells fixes the state that a seed
  // gives.
  for (long i = 0; i < n1; ++i)
    for (long j = 0; j < n2; ++j)
      for (long k = 0; k < n3; ++k) {
        const std::int32_t mat = masque(i, j, k);
        if (mat == 0) continue;
        double a1, a2, a3, r;
        do {  // three draws of exactly 0.5 give no direction: draw again
          a1 = rng.uniform() - 0.5;
          a2 = rng.uniform() - 0.5;
          a3 = rng.uniform() - 0.5;
          r = std::sqrt(a1 * a1 + a2 * a2 + a3 * a3);
        } while (r == 0.0);
        // The second draw goes to component 3 and the third to component 2.
        m(i, j, k, 1) = a1 / r * ms(mat);
        m(i, j, k, 2) = a3 / r * ms(mat);
        m(i, j, k, 3) = a2 / r * ms(mat);
      }
}

}  // namespace navek
