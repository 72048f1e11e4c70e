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
  std::string where = "input.dat line " + std::to_string(g_line);
  if (g_keyword.empty()) return where;
  return g_keyword + " (" + where + ")";
}

static void emit(const char* kind, const std::string& text) {
  std::fflush(stdout);
  std::string ctx = diag_context();
  if (ctx.empty())
    std::fprintf(stderr, "NAVEK %s: %s\n", kind, text.c_str());
  else
    std::fprintf(stderr, "NAVEK %s: %s: %s\n", kind, ctx.c_str(), text.c_str());
  std::fflush(stderr);
}

void warn(const std::string& text) { emit("warning", text); }
void report_error(const std::string& reason) { emit("error", reason); }

}  // namespace navek
