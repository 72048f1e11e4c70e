// Long computations say so: before a computation whose estimated time here passes kNoticeSeconds (the
// tensors, the dense solve, the Arnoldi iteration), one line on standard error names the work and its
// rough duration, so that a typo in a size is noticed at once instead of after hours of silence; while it
// runs, a progress line on standard error is kept up to date, only when standard error is a terminal
// (a log file gets the one notice line, never a stream of progress). Standard output is never touched.
#pragma once

#include <atomic>
#include <chrono>
#include <string>

namespace navek {

// Work estimated at more than this many seconds gets the notice (and the progress line on a terminal).
constexpr double kNoticeSeconds = 10.0;

// "3.2 s", "4.1 min", "2.5 hours", "3.1 days", "12 years".
std::string duration_text(double seconds);

class LongWork {
 public:
  // `what` names the work ("the dipole-sum tensor of material 1: 2.4e+12 kernel evaluations"), `seconds`
  // is its estimated time on this machine, `units` the number of advance() calls that complete it (0 when
  // unknown: the progress then counts them). With `at_least` the estimate is a lower bound. Prints
  // "NAVEK notice: <context>: <what>: about <time> here" when the estimate passes kNoticeSeconds.
  LongWork(const std::string& what, double seconds, double units = 0.0, bool at_least = false);
  ~LongWork();
  LongWork(const LongWork&) = delete;
  LongWork& operator=(const LongWork&) = delete;

  // One unit of the work is done. Any thread may call it; only the first thread of the team refreshes the
  // progress line, at most once a second.
  void advance();

 private:
  void show(long done);

  std::string what_;
  double units_;
  bool progress_ = false;  // a long work on a terminal
  bool shown_ = false;
  std::atomic<long> done_{0};
  std::chrono::steady_clock::time_point start_, last_;
};

}  // namespace navek
