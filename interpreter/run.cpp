// Start, banner and command loop. Each line's first token is compared with the keyword table; a token
// that matches nothing is skipped (any such line is a comment). Errors end the run with one line on
// standard error and status 1; END ends it with status 0. Errors outside every command carry the step of
// the run as their keyword: START when the script cannot be opened or standard output cannot take the
// banner (closed, a full device), SCRIPT when a line read in search of the next command cannot be read
// (longer than a line may be, a read error), END when the script ends without END and when the files are
// completed at the end.
#include "interpreter/run.h"

#include <csignal>
#include <new>
#include <optional>
#include <stdexcept>

#include "interpreter/command_table.h"
#include "numeric/threads.h"

namespace navek {

int run_script(Session& s) {
  // The command and the script line in the messages belong to this run: they are cleared when it ends,
  // so that nothing after it (another run in the same process) is told of a command no longer running.
  struct RunContext {
    RunContext() { clear_diag_context(); }
    ~RunContext() { clear_diag_context(); }
  } context;
  std::optional<std::string> failure;  // the reason of a run-ending error
  try {
    // The banner is the start's: a standard output that cannot take it (/dev/full) ends the run there.
    set_diag_context("START", 0);
    s.out.free({"NAVEK version 2.0"});
    s.out.free({"micromagnetic relaxation and spin-wave eigenmodes of small samples"});
    s.out.free_end();
    for (;;) {
      // No command is running while the next keyword is looked for: what fails there is the script's.
      set_diag_context("SCRIPT", s.script.line());
      try {
        s.script.read({io::ListReader::Item::word(s.st.par.liner)});
      } catch (const io::ScriptEnd&) {
        set_diag_context("END", s.script.line());
        if (s.script.line() == 0) fail("input.dat is empty: it holds no command and no END");
        fail("input.dat ends without END");
      }
      const Command* cmd = find_command(s.st.par.liner);
      if (!cmd) continue;
      set_diag_context(cmd->keyword, s.script.line());
      if (!cmd->handler) break;  // END
      // Each command's teams take the processors that other jobs leave free now.
      numeric::fit_threads_to_load();
      try {
        cmd->handler(s);
      } catch (const io::ScriptEnd&) {
        fail("input.dat ends while this command reads its parameters (no END)");
      }
      s.units.end_of_command();
    }
    // The files still open are completed under END: a failure here is END's error.
    s.script.close();
    s.units.close_all();
  } catch (const RunError& e) {
    failure = e.what();
  } catch (const std::bad_alloc&) {
    failure = "not enough memory for this command";
  } catch (const std::exception& e) {
    failure = std::string("internal error: ") + e.what();
  }
  if (!failure) return 0;
  // After an error, what is complete reaches the disk and a file the failing command was writing is
  // dropped, the old one kept (old contents put back) before the error is told: a user who reads it
  // may end the process at once.
  s.units.close_after_error();
  report_error(*failure);
  return 1;
}

int run_program() {
  set_diag_context("START", 0);
  try {
    // Before anything opens a file: a closed standard input or error must not be taken by one, and a
    // closed standard output must be told before the script takes its number.
    io::hold_standard_streams();
    // A file-size limit (ulimit -f) must end a write with an error naming the file, not kill the process
    // without a word: with the signal ignored, the write fails with EFBIG and is reported as any other.
    std::signal(SIGXFSZ, SIG_IGN);
    io::install_signal_cleanup();
    numeric::release_idle_blas_threads();
    Session s(io::ListReader("input.dat"));
    return run_script(s);
  } catch (const RunError& e) {
    report_error(e.what());
    return 1;
  }
}

}  // namespace navek
