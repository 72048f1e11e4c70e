// The run-ending error and the warning channel. A RunError is thrown anywhere and caught once in main,
// which prints it as one line on standard error with the command and script line in hand; a warning is
// printed at once with the same context and the run goes on.
#pragma once

#include <stdexcept>
#include <string>

namespace navek {

struct RunError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] inline void fail(const std::string& reason) { throw RunError(reason); }

// The command whose handler is running and the script line last read; set by the command loop.
void set_diag_context(const std::string& keyword, int line);
void set_diag_line(int line);  // the script reader moves the line on as it reads
void clear_diag_context();
// "<KEYWORD> (input.dat line N)", "<KEYWORD> (input.dat)" before the first line is read, "input.dat line N"
// outside a command, or "" before the script.
std::string diag_context();

// A real value as a message shows it: six significant digits, "nan", "inf" ("1e+300", not 301 digits).
std::string number_text(double v);

// One line "NAVEK warning: <context>: <text>" on standard error.
void warn(const std::string& text);
// One line "NAVEK notice: <context>: <text>" on standard error: information that asks for nothing (the
// expected duration of a long computation).
void notice(const std::string& text);
// One line "NAVEK error: <context>: <reason>" on standard error.
void report_error(const std::string& reason);

}  // namespace navek
