// Mask and tensor file commands: MASQUE_LOAD and MASQUE_SAVE (selector 1 text, 2 binary, 3 picture),
// TENSOR_SAVE and TENSOR_LOAD (one material's slice; selector 1 text, 2 binary). TENSOR_LOAD creates
// the tensor when none exists and always refreshes its transform. TENSOR_MACRO is not built yet.
#include "interpreter/handlers.h"
#include "interpreter/preconditions.h"
#include "sample/command_checks.h"
#include "sample/mask_files.h"
#include "sample/tensor_fft.h"
#include "sample/tensor_files.h"

namespace navek {

using Item = io::ListReader::Item;

void cmd_masque_load(Session& s) {
  RunState& st = s.st;
  ScriptParams& p = st.par;
  s.script.read({p.k});
  s.script.read({Item::name(p.fname)});
  if (p.k >= 1 && p.k <= 3) {
    const GridSize g = p.k == 2 ? loadmasqueparam(s.units, p.fname) : loadmasqueparamt(s.units, p.fname);
    create_masque(st, g.nx, g.ny, g.nz);
    if (p.k == 2)
      loadmasque(s.units, st.sample.masque, p.fname);
    else if (p.k == 1)
      loadmasquet(s.units, st.sample.masque, p.fname);
    else
      loadmasquet2(s.units, st.sample.masque, p.fname);
  }
  s.out.free({"MASQUE_LOAD ok"});
}

void cmd_masque_save(Session& s) {
  RunState& st = s.st;
  ScriptParams& p = st.par;
  s.script.read({p.k});
  s.script.read({Item::name(p.fname)});
  if (p.k >= 1 && p.k <= 3) {
    require_mask(st);
    if (p.k == 2)
      savemasque(s.units, st.sample.masque, p.fname);
    else if (p.k == 1)
      savemasquet(s.units, st.sample.masque, p.fname);
    else
      savemasquet2(s.units, st.sample.masque, p.fname);
  }
  s.out.free({"MASQUE_SAVE ok"});
}

void cmd_tensor_save(Session& s) {
  RunState& st = s.st;
  ScriptParams& p = st.par;
  s.script.read({p.k, p.ftype, Item::name(p.fname)});
  if (p.ftype == 1 || p.ftype == 2) {
    require_tensor(st);
    require_material_number(st, p.k, 1);
    if (p.ftype == 1)
      savetensort(s.units, st.sample.aij, p.k, p.fname);
    else
      savetensor(s.units, st.sample.aij, p.k, p.fname);
  }
  s.out.free({"TENSOR_SAVE ok"});
}

void cmd_tensor_load(Session& s) {
  RunState& st = s.st;
  ScriptParams& p = st.par;
  SampleState& sm = st.sample;
  s.script.read({p.k, p.ftype, Item::name(p.fname)});
  const bool reads = p.ftype == 1 || p.ftype == 2;
  if (reads) require_material_number(st, p.k, 1);
  if (!sm.tensor_ready) {
    require_materials(st);
    require_tensor_grid(st);
    create_tensor_arrays(st);
    sm.tensor_ready = true;
  }
  if (p.ftype == 1)
    loadtensort(s.units, sm.aij, p.k, p.fname);
  else if (p.ftype == 2)
    loadtensor(s.units, sm.aij, p.k, p.fname);
  transform_tensor(sm.aij, sm.aij_fft);
  s.out.free({"TENSOR_LOAD ok"});
}

void cmd_tensor_macro(Session&) { not_available("TENSOR_MACRO"); }

}  // namespace navek
