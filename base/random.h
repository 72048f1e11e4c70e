// The run's one source of random numbers: the random starts of INIT_M 3, of RELAX's later trials and of
// the automatic time step's test state all draw from one engine that the run state owns. The program
// seeds it once from the clocks when it starts, so two runs of one script start from different random
// states and two random starts within a run differ; a test seeds it with a number and repeats itself.
#pragma once

#include <cstdint>
#include <random>

namespace navek {

class RandomEngine {
 public:
  explicit RandomEngine(std::uint64_t seed) : gen_(seed) {}

  // Seeded from the time of day, the processor time and a high-resolution clock.
  static RandomEngine from_clock();

  // A uniform number in [0, 1) with 53 random bits.
  double uniform() { return static_cast<double>(gen_() >> 11) * 0x1.0p-53; }

 private:
  std::mt19937_64 gen_;
};

}  // namespace navek
