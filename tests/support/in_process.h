// Test support: the program run inside the test process. InTempDir makes a fresh temporary folder the
// working directory for its life and goes back on leaving, so that the files a command writes land
// there as they would in the program's own folder. InProcessRun is a session on a script text: its
// standard output goes to "stdout.txt" of the working directory, its random engine is seeded with a
// fixed number, and it runs one handler or the whole script and gives back what was printed and the
// error the run ended with.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "state/session.h"
#include "tests/support/run_navek.h"

namespace navek::test {

// The seed of a test run's random engine unless the test gives another.
constexpr std::uint64_t kTestSeed = 20261213;

// Changes the working directory to `dir` and back on leaving.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::filesystem::path& dir);
  ~ScopedCwd();
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;

 private:
  std::filesystem::path old_;
};

// A fresh temporary folder, the working directory while the object lives.
class InTempDir {
 public:
  InTempDir() : cwd_(dir_.path()) {}
  const TempDir& dir() const { return dir_; }
  const std::filesystem::path& path() const { return dir_.path(); }
  std::filesystem::path operator/(const std::string& name) const { return dir_ / name; }
  std::string read(const std::string& name) const { return read_file(dir_ / name); }
  bool exists(const std::string& name) const { return std::filesystem::exists(dir_ / name); }

 private:
  TempDir dir_;
  ScopedCwd cwd_;
};

// A session whose script is `script` and whose standard output is "stdout.txt" of the working directory
// (replaced when the run starts; one run at a time in a folder).
class InProcessRun {
 public:
  explicit InProcessRun(const std::string& script = "", std::uint64_t seed = kTestSeed);
  ~InProcessRun();
  InProcessRun(const InProcessRun&) = delete;
  InProcessRun& operator=(const InProcessRun&) = delete;

  Session& session() { return *s_; }
  RunState& st() { return s_->st; }
  const RunState& st() const { return s_->st; }

  // Runs one handler on the session: the reason of the run-ending error, "" when it succeeds.
  std::string run(Handler h);
  // Runs one handler that reads `params` instead of the session's script, on this run's state and
  // standard output.
  std::string run_on(const std::string& params, Handler h);
  // Runs the whole script as the program does (banner, commands up to END, the error line): returns
  // the exit status; what it printed on standard error is then in err().
  int run_script();
  const std::string& err() const { return err_; }

  // Closes the run's files and standard output; what the run printed, whole or as lines. Nothing can be
  // printed afterwards.
  std::string printed();
  std::vector<std::string> printed_lines() { return split_lines(printed()); }

 private:
  std::filesystem::path out_path_;
  std::unique_ptr<io::TextOut> out_;
  std::unique_ptr<Session> s_;
  std::string err_;
  std::string printed_;
  bool closed_ = false;
};

}  // namespace navek::test
