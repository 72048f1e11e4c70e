// The program start and command loop: banner, keyword reading and dispatch until END.
#pragma once

#include "state/session.h"

namespace navek {

// Prints the banner and runs the commands of the session's script until END. Returns the exit status:
// 0 after END, 1 after a run-ending error (already reported on standard error).
int run_script(Session& s);

// Opens "input.dat" in the working directory and runs it; the program's entry.
int run_program();

}  // namespace navek
