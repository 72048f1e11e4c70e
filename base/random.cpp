// The clock seeding of the run's random engine; see random.h.
#include "base/random.h"

#include <chrono>
#include <ctime>

namespace navek {

RandomEngine RandomEngine::from_clock() {
  using namespace std::chrono;
  const auto wall =
      static_cast<std::uint64_t>(duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count());
  const auto fine = static_cast<std::uint64_t>(
      duration_cast<nanoseconds>(high_resolution_clock::now().time_since_epoch()).count());
  const auto cpu = static_cast<std::uint64_t>(std::clock());
  // Each 64-bit clock reading is split into two 32-bit words, because seed_seq mixes 32-bit
  // values; the processor time adds a fifth word.
  std::seed_seq seq{static_cast<std::uint32_t>(wall), static_cast<std::uint32_t>(wall >> 32),
                    static_cast<std::uint32_t>(fine), static_cast<std::uint32_t>(fine >> 32),
                    static_cast<std::uint32_t>(cpu)};
  RandomEngine e(0);
  // Seeding from the sequence replaces the whole state that the constructor set.
  e.gen_.seed(seq);
  return e;
}

}  // namespace navek
