// Start, banner and command loop. Each line's first token is compared with the keyword table; a token
// that matches nothing is skipped (any such line is a comment). Errors end the run with one line on
// standard error and status 1; END ends it with status 0.
#include "interpreter/run.h"

#include <csignal>
#include <new>
#include <stdexcept>

#include "interpreter/command_table.h"

namespace navek {

int run_script(Session& s) {
  clear_diag_context();
  int status = 0;
  try {
    s.out.free({"NAVEK version 2.0"});
    s.out.free({"micromagnetic relaxation and spin-wave eigenmodes of small samples"});
    s.out.free_end();
    for (;;) {
      clear_diag_context();
      try {
        s.script.read({io::ListReader::Item::word(s.st.par.liner)});
      } catch (const io::ScriptEnd&) {
        set_diag_context("", s.script.line());
        fail("input.dat ends without END");
      }
      const Command* cmd = find_command(s.st.par.liner);
      if (!cmd) continue;
      set_diag_context(cmd->keyword, s.script.line());
      if (!cmd->handler) break;  // END
      try {
        cmd->handler(s);
      } catch (const io::ScriptEnd&) {
        fail("input.dat ends while this command reads its parameters (no END)");
      }
    }
    s.script.close();
    clear_diag_context();
    s.units.close_all();
  } catch (const RunError& e) {
    report_error(e.what());
    status = 1;
  } catch (const std::bad_alloc&) {
    report_error("not enough memory for this command");
    status = 1;
  } catch (const std::exception& e) {
    report_error(std::string("internal error: ") + e.what());
    status = 1;
  }
  if (status != 0) {
    // Close what is still open so that finished files reach the disk; errors here add nothing.
    try {
      s.units.close_all();
    } catch (const std::exception&) {
    }
  }
  return status;
}

int run_program() {
  // A file-size limit (ulimit -f) must end a write with an error naming the file, not kill the process
  // without a word: with the signal ignored, the write fails with EFBIG and is reported as any other.
  std::signal(SIGXFSZ, SIG_IGN);
  try {
    Session s(io::ListReader("input.dat"));
    return run_script(s);
  } catch (const RunError& e) {
    report_error(e.what());
    return 1;
  }
}

}  // namespace navek
