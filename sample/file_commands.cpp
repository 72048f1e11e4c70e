// Mask and tensor file commands: MASQUE_LOAD and MASQUE_SAVE (selector 1 text, 2 binary, 3 picture),
// TENSOR_SAVE and TENSOR_LOAD (one material's slice; selector 1 text, 2 binary). TENSOR_LOAD creates
// the tensor when none exists and always refreshes its transform. TENSOR_MACRO writes the macro tensor.
#include "dynamics/field_context.h"
#include "dynamics/macro.h"
#include "interpreter/handlers.h"
#include "sample/command_checks.h"
#include "sample/mask_files.h"
#include "sample/tensor_fft.h"
#include "sample/tensor_files.h"
#include "state/preconditions.h"

namespace navek {

using Item = io::ListReader::Item;

namespace {

// The mask file layouts by selector: 1 text, 2 binary, 3 picture.
struct MaskLayout {
  GridSize (*header)(io::Units&, const std::string&);
  void (*load)(io::Units&, FArray<std::int32_t, 3>&, const std::string&);
  void (*save)(io::Units&, const FArray<std::int32_t, 3>&, const std::string&);
};
const MaskLayout kMaskLayouts[] = {{loadmasqueparamt, loadmasquet, savemasquet},
                                   {loadmasqueparam, loadmasque, savemasque},
                                   {loadmasqueparamt2, loadmasquet2, savemasquet2}};

// Reads the selector and the file name of a mask command (two lines); another selector than 1..3 has
// no layout and does nothing.
const MaskLayout* read_mask_layout(Session& s) {
  ScriptParams& p = s.st.par;
  s.script.read({p.k});
  s.script.read({Item::name(p.fname)});
  return p.k >= 1 && p.k <= 3 ? &kMaskLayouts[p.k - 1] : nullptr;
}

}  // namespace

void cmd_masque_load(Session& s) {
  RunState& st = s.st;
  if (const MaskLayout* layout = read_mask_layout(s)) {
    const GridSize g = layout->header(s.units, st.par.fname);
    create_masque(st, g.nx, g.ny, g.nz);
    layout->load(s.units, st.sample.masque, st.par.fname);
  }
  s.out.free({"MASQUE_LOAD ok"});
}

void cmd_masque_save(Session& s) {
  if (const MaskLayout* layout = read_mask_layout(s)) {
    require_mask(s.st);
    layout->save(s.units, s.st.sample.masque, s.st.par.fname);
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
  if (!sm.aij.allocated()) {
    require_materials(st);
    require_mask(st);
    create_tensor_arrays(st);
  }
  if (p.ftype == 1)
    loadtensort(s.units, sm.aij, p.k, p.fname);
  else if (p.ftype == 2)
    loadtensor(s.units, sm.aij, p.k, p.fname);
  transform_tensor(sm.aij, sm.aij_fft);
  s.out.free({"TENSOR_LOAD ok"});
}

void cmd_tensor_macro(Session& s) {
  RunState& st = s.st;
  require_tensor(st);
  check_field_inputs(st);
  calcmacro(s.units, bound_fft_workspace(st), st.sample.ms, st.sample.masque);
  s.out.free({"TENSOR_MACRO ok"});
}

}  // namespace navek
