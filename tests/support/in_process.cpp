// Test support: in-process runs of the program; see in_process.h.
#include "tests/support/in_process.h"

#include <gtest/gtest.h>

#include <utility>

#include "base/error.h"
#include "interpreter/run.h"

namespace navek::test {

// The old directory is recorded before the change, so the destructor can return to it.
ScopedCwd::ScopedCwd(const std::filesystem::path& dir) : old_(std::filesystem::current_path()) {
  std::filesystem::current_path(dir);
}

ScopedCwd::~ScopedCwd() {
  // The error_code overload keeps the destructor from throwing if the old directory can no longer
  // be entered.
  std::error_code ec;
  std::filesystem::current_path(old_, ec);
}

// s_ is built on *out_, so out_ must be constructed first; the members are declared in that order.
InProcessRun::InProcessRun(const std::string& script, std::uint64_t seed)
    : out_path_(std::filesystem::absolute("stdout.txt")),
      out_(std::make_unique<io::TextOut>(out_path_.string(), io::Writing::kStandardOutput)),
      s_(std::make_unique<Session>(io::ListReader::from_text(script), *out_)) {
  s_->st.rng = RandomEngine(seed);
}

InProcessRun::~InProcessRun() {
  // Closing through printed() flushes the output, and its exceptions are swallowed so the
  // destructor never throws.
  try {
    printed();
  } catch (const std::exception&) {
  }
}

std::string InProcessRun::run(Handler h) {
  try {
    h(*s_);
  } catch (const RunError& e) {
    return e.what();
  }
  return "";
}

std::string InProcessRun::run_on(const std::string& params, Handler h) {
  Session other(io::ListReader::from_text(params), *out_);
  // The handler works on this run's state, swapped into a session that reads params; the state is
  // swapped back after a RunError as well.
  std::swap(other.st, s_->st);
  std::string reason;
  try {
    h(other);
  } catch (const RunError& e) {
    reason = e.what();
  }
  std::swap(other.st, s_->st);
  return reason;
}

int InProcessRun::run_script() {
  ::testing::internal::CaptureStderr();
  const int status = navek::run_script(*s_);
  err_ = ::testing::internal::GetCapturedStderr();
  return status;
}

std::string InProcessRun::printed() {
  // closed_ makes later calls return the cached text instead of closing the files twice.
  if (!closed_) {
    closed_ = true;
    s_->units.close_all();
    out_->close();
    printed_ = read_file(out_path_);
  }
  return printed_;
}

}  // namespace navek::test
