// Context and printing of warnings and run-ending errors (standard error only).
#include "base/error.h"

#include <cstdio>

namespace navek {
namespace {
std::string g_keyword;
int g_line = 0;
}  // namespace

void set_diag_context(const std::string& keyword, int line) {
  g_keyword = keyword;
  g_line = line;
}

void set_diag_line(int line) { g_line = line; }

void clear_diag_context() {
  g_keyword.clear();
  g_line = 0;
}

std::string diag_context() {
  if (g_line <= 0 && g_keyword.empty()) return "";
  std::string where = g_line <= 0 ? "input.dat" : "input.dat line " + std::to_string(g_line);
  if (g_keyword.empty()) return where;
  return g_keyword + " (" + where + ")";
}

// Control characters (a line end, a NUL byte) in a message, for instance text taken from a binary file
// given where a text file is due, are shown as \xNN: the message stays one whole line.
static std::string one_line(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) {
      static const char hex[] = "0123456789abcdef";
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

static void emit(const char* kind, const std::string& text) {
  std::fflush(stdout);
  const std::string ctx = diag_context();
  const std::string line =
      "NAVEK " + std::string(kind) + ": " + (ctx.empty() ? "" : ctx + ": ") + one_line(text) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

std::string number_text(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

void warn(const std::string& text) { emit("warning", text); }
void notice(const std::string& text) { emit("notice", text); }
void report_error(const std::string& reason) { emit("error", reason); }

}  // namespace navek
