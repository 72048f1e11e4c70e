// Test support: run the built navek on a script in a fresh temporary folder, and read what it wrote.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace navek::test {

// A temporary folder, removed when the object goes away (kept when NAVEK_KEEP_TEST_DIRS is set).
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

struct RunResult {
  int status = -1;
  std::string out;  // standard output
  std::string err;  // standard error
  std::vector<std::string> out_lines() const;
};

// Writes `script` as input.dat (and the extra files) into `dir` and runs navek there, on `threads`
// OpenMP threads and one BLAS thread; threads = 0 sets no thread variable (the program then fits its
// counts to the machine's load, as a user's run does). `before`, a shell command, runs first in the
// shell that starts the program, which starts only when it succeeds (MemoryGroup::entry_command).
RunResult run_navek(const TempDir& dir, const std::string& script,
                    const std::map<std::string, std::string>& files = {}, int threads = 2,
                    const std::string& before = "");

std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, const std::string& content);
std::vector<std::string> split_lines(const std::string& text);
// The numbers of each line of a text (read as blank-separated values, up to the first that is no number).
std::vector<std::vector<double>> number_rows(const std::string& text);
// Path of a file of the source tree (golden files live under tests/golden/).
std::filesystem::path source_path(const std::string& relative);

}  // namespace navek::test
