// Field arguments of a command; see field_context.h.
#include "dynamics/field_context.h"

#include <string>

#include "base/resources.h"
#include "dynamics/field_fft.h"

namespace navek {

// An unallocated MS table gives nmat = 0, so every non-zero mask value fails; a negative value
// fails as well.
void check_field_inputs(const RunState& st) {
  const SampleState& s = st.sample;
  const long nmat = s.ms.allocated() ? s.ms.extent(0) : 0;
  std::vector<long> cells(static_cast<std::size_t>(nmat + 1), 0);
  for (std::int32_t v : s.masque) {
    if (v == 0) continue;
    if (v < 0 || v > nmat)
      fail("the mask holds material " + std::to_string(v) + " but LOAD_MAT defined " + std::to_string(nmat) +
           " material(s)");
    ++cells[static_cast<std::size_t>(v)];
  }
  // Each material that owns cells and has MS = 0 gets one warning, which names its cell count.
  for (long m = 1; m <= nmat; ++m)
    if (cells[static_cast<std::size_t>(m)] > 0 && s.ms(m) == 0.0)
      warn("material " + std::to_string(m) + " has MS = 0: its " +
           std::to_string(cells[static_cast<std::size_t>(m)]) +
           " cell(s) carry no magnetization and add no field");
}

// The workspace is made once, sized from the mask's upper bounds (n = ubound + 1 per axis), and is
// rebound on every call; binding fails if the mask's grid has changed since then. The real-space
// tensor is passed only when it is allocated.
FieldWorkspace& bound_fft_workspace(RunState& st) {
  SampleState& s = st.sample;
  if (!st.dyn.field_ws)
    st.dyn.field_ws.reset(new FieldWorkspace(static_cast<std::int32_t>(s.masque.ubound(0)),
                                             static_cast<std::int32_t>(s.masque.ubound(1)),
                                             static_cast<std::int32_t>(s.masque.ubound(2))));
  bind_fft_tensor(*st.dyn.field_ws, s.aij_fft, s.ms, s.masque, s.aij.allocated() ? &s.aij : nullptr);
  return *st.dyn.field_ws;
}

// The context holds pointers into st, so st must outlive it. aij is set for either method, but the
// FFT workspace is made and bound only when fmode is not 1.
FieldContext field_context(RunState& st, std::int32_t fmode) {
  FieldContext f;
  f.ms = &st.sample.ms;
  f.masque = &st.sample.masque;
  f.mp = st.dyn.mp;
  f.beta = st.dyn.beta;
  f.fmode = fmode;
  f.aij = &st.sample.aij;
  if (fmode != 1) f.fft = &bound_fft_workspace(st);
  f.cells = magnetic_cells(st.sample.masque);
  return f;
}

}  // namespace navek

namespace navek {

void warn_zero_vectors(const RunState& st) {
  const FArray<double, 4>& m = st.dyn.m;
  const FArray<std::int32_t, 3>& mk = st.sample.masque;
  const long nc = m.extent(0) * m.extent(1) * m.extent(2);
  long zero = 0;
  for (long p = 0; p < nc; ++p) {
    const std::int32_t mat = mk.data()[p];
    // Empty cells and cells of materials with MS = 0 are not counted; only an exact zero in all
    // three components counts.
    if (mat == 0 || st.sample.ms(mat) == 0.0) continue;
    if (m.data()[p] == 0.0 && m.data()[p + nc] == 0.0 && m.data()[p + 2 * nc] == 0.0) ++zero;
  }
  if (zero > 0)
    warn(std::to_string(zero) +
         " magnetic cell(s) have a zero magnetization vector: they have no direction "
         "and stay zero");
}

void require_vector_field_memory(const RunState& st, const std::string& command) {
  const double cells = static_cast<double>(st.sample.masque.size());
  // Three real vector fields (24 bytes per cell each) and the complex drive (48 bytes per cell).
  const double bytes = cells * (3 * 24.0 + (st.dyn.hrf_allocated ? 0.0 : 48.0));
  require_memory(bytes, command + ": the magnetization and fields of " + number_text(cells) + " cells");
}

std::array<Range, 4> vector_field_bounds(const RunState& st) {
  const FArray<std::int32_t, 3>& mk = st.sample.masque;
  // The grid axes run from 0 to the mask's upper bound, and the components from 1 to 3.
  return {Range{0, mk.ubound(0)}, Range{0, mk.ubound(1)}, Range{0, mk.ubound(2)}, Range{1, 3}};
}

}  // namespace navek
