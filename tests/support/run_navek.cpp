// Test support: temporary folders and subprocess runs of the built program.
#include "tests/support/run_navek.h"

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace navek::test {

TempDir::TempDir() {
  // mkdtemp replaces the XXXXXX in place, so the template must be a writable buffer; it throws
  // rather than return a folder that does not exist.
  std::string tmpl = (std::filesystem::temp_directory_path() / "navek-test-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // The folder is kept whenever the variable is set, even to an empty value.
  if (std::getenv("NAVEK_KEEP_TEST_DIRS")) return;
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of a destructor.
  std::filesystem::remove_all(path_, ec);
}

std::vector<std::string> RunResult::out_lines() const {
  return split_lines(out);
}

RunResult run_navek(const TempDir& dir, const std::string& script,
                    const std::map<std::string, std::string>& files, int threads, const std::string& before) {
  write_file(dir / "input.dat", script);
  for (const auto& [name, content] : files) write_file(dir / name, content);
  // threads = 0 removes the inherited thread variables, so the test's environment cannot fix the
  // program's counts.
  const std::string counts = threads > 0
                                 ? "OMP_NUM_THREADS=" + std::to_string(threads) + " OPENBLAS_NUM_THREADS=1 "
                                 : "env -u OMP_NUM_THREADS -u OPENBLAS_NUM_THREADS -u GOTO_NUM_THREADS ";
  // Joined with &&, so a failing `before` or cd stops the program from starting; the status is
  // then the shell's. Output goes to files in the folder, which are read back and removed below.
  const std::string cmd = (before.empty() ? "" : before + " && ") + "cd '" + dir.path().string() + "' && " +
                          counts + "'" + NAVEK_EXE + "' > navek.stdout 2> navek.stderr";
  const int raw = std::system(cmd.c_str());
  RunResult r;
  // A run ended by a signal, or a shell that could not be started, gives -1.
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.out = read_file(dir / "navek.stdout");
  r.err = read_file(dir / "navek.stderr");
  std::filesystem::remove(dir / "navek.stdout");
  std::filesystem::remove(dir / "navek.stderr");
  return r;
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  // A missing or unreadable file reads as empty, just like an empty file.
  if (!f) return {};
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void write_file(const std::filesystem::path& p, const std::string& content) {
  std::ofstream f(p, std::ios::binary);
  f << content;
  if (!f) throw std::runtime_error("cannot write " + p.string());
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // A final newline adds no empty line: "a\n\nb" gives {"a", "", "b"}, "a\n" gives {"a"}, and ""
  // gives none.
  while (start < text.size()) {
    std::size_t e = text.find('\n', start);
    if (e == std::string::npos) e = text.size();
    lines.push_back(text.substr(start, e - start));
    start = e + 1;
  }
  return lines;
}

std::vector<std::vector<double>> number_rows(const std::string& text) {
  std::vector<std::vector<double>> rows;
  for (const std::string& line : split_lines(text)) {
    std::istringstream is(line);
    std::vector<double> v;
    // Reading stops at the first field that is not a number: "1 2 x 3" gives {1, 2}. A blank line
    // still adds an empty row, so rows stay aligned with lines.
    double x;
    while (is >> x) v.push_back(x);
    rows.push_back(v);
  }
  return rows;
}

std::filesystem::path source_path(const std::string& relative) {
  // NAVEK_SOURCE_DIR is defined when the tests are compiled.
  return std::filesystem::path(NAVEK_SOURCE_DIR) / relative;
}

}  // namespace navek::test
