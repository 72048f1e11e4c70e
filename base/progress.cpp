// Notice and progress of long computations; see progress.h.
#include "base/progress.h"

#include <omp.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/error.h"

namespace navek {

// Picks the largest unit that the duration reaches one and a half times over and prints two
// significant digits: 5400 s is 1.5 hours and gives "1.5 hours", while 80 s stays under 1.5 min
// (90 s) and gives "80 s".
std::string duration_text(double seconds) {
  struct Unit {
    double seconds;
    const char* name;
  };
  static const Unit units[] = {{365.25 * 86400, "years"}, {86400, "days"}, {3600, "hours"}, {60, "min"}};
  char buf[64];
  // A NaN or infinite duration, such as the HUGE_VAL that show() passes before any unit is done,
  // gets this text.
  if (!std::isfinite(seconds)) return "longer than can be counted";
  for (const Unit& u : units)
    if (seconds >= 1.5 * u.seconds) {
      std::snprintf(buf, sizeof buf, "%.2g %s", seconds / u.seconds, u.name);
      return buf;
    }
  std::snprintf(buf, sizeof buf, "%.2g s", seconds);
  return buf;
}

LongWork::LongWork(const std::string& what, double seconds, double units, bool at_least)
    : what_(what), units_(units), start_(std::chrono::steady_clock::now()), last_(start_) {
  // Written as a negation so that a NaN estimate also gets no notice.
  if (!(seconds > kNoticeSeconds)) return;
  notice(what + ": " + (at_least ? "at least " : "") + "about " + duration_text(seconds) +
         " on this machine");
  progress_ = isatty(STDERR_FILENO) != 0;
}

LongWork::~LongWork() {
  if (shown_) {
    // Clears the progress line, so that the next line of standard error starts clean.
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
  }
}

void LongWork::advance() {
  // Without a progress line nothing is counted: the loops of short work pay one test per unit.
  if (!progress_) return;
  // Every thread counts atomically, but only thread 0 writes, so two threads never write the line
  // at once.
  const long done = ++done_;
  if (omp_get_thread_num() != 0) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - last_ < std::chrono::seconds(1)) return;
  last_ = now;
  show(done);
}

void LongWork::show(long done) {
  const double elapsed = std::chrono::duration<double>(last_ - start_).count();
  char buf[160];
  if (units_ > 0.0) {
    // Clamped to 1 when the calls outnumber `units`. At 25 % after 30 s, 30 × 0.75 / 0.25 gives 90
    // s left.
    const double part = std::min(1.0, static_cast<double>(done) / units_);
    const double left = part > 0.0 ? elapsed * (1.0 - part) / part : HUGE_VAL;
    std::snprintf(buf, sizeof buf, "%5.1f %%, about %s left", 100.0 * part, duration_text(left).c_str());
  } else {
    std::snprintf(buf, sizeof buf, "%ld done, %s so far", done, duration_text(elapsed).c_str());
  }
  // The carriage return and erase sequence let each refresh overwrite the previous line.
  const std::string line = "\r\033[K" + what_ + ": " + buf;
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  shown_ = true;
}

}  // namespace navek
