// Test support: a control group held to a memory limit, as a container (`docker run --memory`) or a
// batch job holds the program, for runs that must see that limit. It is a child of this process's own
// memory group, so the limits above it still hold, and it is removed when the object goes away (the
// runs in it have ended by then). It can be made only where the tests may: as root, with a memory
// controller whose folders can be written (cgroup v1, or v2 where the controller is enabled for the
// groups below this process's); elsewhere `ready()` is false and `why_not()` says why, for a skip.
#pragma once

#include <string>

namespace navek::test {

class MemoryGroup {
 public:
  explicit MemoryGroup(double limit_bytes);
  ~MemoryGroup();
  MemoryGroup(const MemoryGroup&) = delete;
  MemoryGroup& operator=(const MemoryGroup&) = delete;

  bool ready() const { return why_not_.empty(); }
  const std::string& why_not() const { return why_not_; }
  // A shell command that moves the shell running it into the group, and with it every process it then
  // starts: the `before` of run_navek.
  std::string entry_command() const;

 private:
  bool set(const std::string& file, const std::string& value);
  std::string path_, why_not_;
};

// How a memory refusal made in this process's environment names the bound that refuses a request beyond
// every bound: "this machine can give (" with "available of its <physical memory>"; under an address-space
// limit (ulimit -v) that leaves less, "the address-space limit (ulimit -v) leaves (" with "available of its
// <limit>"; in a container or a batch job whose control group leaves less, "its control group's memory
// limit can give (" with "available of the group's limit of <limit>". The tests that expect such a
// refusal take the words from here, so that they hold on a build machine held to a limit too.
struct RefusalWords {
  std::string bound;  // "this machine can give (", ...
  std::string whole;  // "available of its 25.3 GB", ..., "available of the group's limit of 2 GB"
};
RefusalWords refusal_words();

}  // namespace navek::test
