// The field arguments of a command, taken from the run state: the checks that every whole-sample field
// needs, the magnetic cells, and the FFT workspace of the run, made at the first FFT field for the grid
// (which never changes once created) and bound to the tensor once per command.
#pragma once

#include <array>
#include <cstdint>

#include "dynamics/field.h"
#include "state/run_state.h"

namespace navek {

// Checks that the mask's materials are in the material table and warns (once per command) about a
// material with MS = 0 that owns cells: its cells carry no magnetization and no field of their own.
void check_field_inputs(const RunState& st);

// The field context of method fmode (1 direct sum, else FFT) with the state's MS, MP and BETA. For the
// FFT the run's workspace is made when needed and bound to the present tensor.
FieldContext field_context(RunState& st, std::int32_t fmode);

// The run's FFT workspace, made at the first call and bound to the present tensor.
FieldWorkspace& bound_fft_workspace(RunState& st);

}  // namespace navek

namespace navek {

// Warns when magnetic cells of a material with MS != 0 hold an exactly zero vector: they have no
// direction, no torque acts on them, and they stay zero through relaxations and runs.
void warn_zero_vectors(const RunState& st);

// The bounds (0:nx, 0:ny, 0:nz, 1:3) of the vector fields of the grid of the mask.
std::array<Range, 4> vector_field_bounds(const RunState& st);

// M, H and HINIT (and the drive HRF when it does not exist yet) of the grid must fit in the memory;
// `command` names the command that creates them.
void require_vector_field_memory(const RunState& st, const std::string& command);

// Creates the vector fields of the run over the grid of the mask, once per run (INIT_M or M_LOAD, a
// second creation is an error): M, H and HINIT, and the drive HRF unless SET_HRF made it already. Their
// memory is checked first; `command` names the command in a refusal. The new fields are zero.
void create_vector_fields(RunState& st, const std::string& command);

}  // namespace navek
