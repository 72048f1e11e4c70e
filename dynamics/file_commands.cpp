// The magnetization and field file commands M_SAVE, M_LOAD, H_SAVE and H_LOAD: one line of a selector
// and a file name each. M_SAVE and H_SAVE write the text or binary vector-field file or a VRML scene
// (selector 4 for M, 3 for H); M_LOAD creates the vector fields of the run and fills M from a file;
// H_LOAD replaces H. A selector that chooses no file does nothing and needs nothing.
#include "dynamics/field_context.h"
#include "dynamics/vector_files.h"
#include "dynamics/vrml.h"
#include "interpreter/handlers.h"
#include "state/preconditions.h"

namespace navek {
namespace {

using Item = io::ListReader::Item;

void read_selector_and_name(Session& s) {
  s.script.read({s.st.par.ftype, Item::name(s.st.par.fname)});
}

// M_SAVE and H_SAVE: writes `field` (M or H) in the layout that the selector chooses; vrml_selector
// is the value that asks for a VRML scene (4 for M, 3 for H).
void save_command(Session& s, const FArray<double, 4>& field, int vrml_selector, const char* confirmation) {
  read_selector_and_name(s);
  RunState& st = s.st;
  const std::int32_t ftype = st.par.ftype;
  if (ftype == 1 || ftype == 2 || ftype == vrml_selector) {
    require_mask(st);
    require_magnetization(st);
    const std::string& fname = st.par.fname;
    if (ftype == 1) {
      savemt(s.units, field, st.sample.masque, fname);
    } else if (ftype == 2) {
      savem(s.units, field, st.sample.masque, fname);
    } else {
      const AnalysisState& a = st.analysis;
      print_red_m(s.units, field, st.sample.masque, a.vrml4, a.vrml1, a.vrml2, a.vrml3, fname);
    }
  }
  s.out.free({confirmation});
}

}  // namespace

void cmd_m_save(Session& s) {
  save_command(s, s.st.dyn.m, 4, "M_SAVE ok");
}

void cmd_m_load(Session& s) {
  read_selector_and_name(s);
  RunState& st = s.st;
  require_mask(st);
  // The magnetization exists once per run: INIT_M or M_LOAD, not both. A drive field set earlier by
  // SET_HRF is kept.
  create_vector_fields(st, "M_LOAD");
  load_vector_field(s.units, st.par.ftype, st.dyn.m, st.par.fname);
  s.out.free({"M_LOAD ok"});
}

void cmd_h_save(Session& s) {
  save_command(s, s.st.dyn.h, 3, "H_SAVE ok");
}

void cmd_h_load(Session& s) {
  read_selector_and_name(s);
  if (s.st.par.ftype == 1 || s.st.par.ftype == 2) require_magnetization(s.st);
  load_vector_field(s.units, s.st.par.ftype, s.st.dyn.h, s.st.par.fname);
  s.out.free({"H_LOAD ok"});
}

}  // namespace navek
