// What the machine can hold: the checks that turn a request which obviously cannot be met (more memory
// than the machine can give, more output than its disk can take) into a clear run-ending error before
// any of it is allocated or written, instead of the kernel's out-of-memory killer or a full disk
// half-way through a command. The limits are those of that moment: available memory, the address space
// left under the process's limit and the room its control group leaves (a container or a batch job
// sees the whole host in /proc/meminfo, and the group's limit kills it all the same), free space and
// free inodes of the file system that receives the files; nothing that fits is refused.
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include "base/control_group.h"

namespace navek {

// Physical memory of the machine in bytes; 0 when the system does not tell.
double physical_memory_bytes();
// Memory this process holds now (its resident set) in bytes; 0 when the system does not tell.
double resident_memory_bytes();
// Address space this process has mapped now (the size of its virtual memory); 0 when the system does not
// tell.
double mapped_address_space_bytes();
// The address-space limit of this process (ulimit -v) in bytes; infinite without one.
double address_space_limit_bytes();
// Address space this process may still map under its limit (ulimit -v): the limit less what is mapped
// now and less the reserve below (`less_reserve` false: not less it, for the layer that keeps it); 0 at
// least; infinite without a limit.
double address_space_left_bytes(bool less_reserve = true);
// What the run will still map under an address-space limit without a check of its own (the stacks of
// the members of a thread team that the run time makes again, the work buffers a library was promised):
// the layer that knows them gives the function that counts them, and every check of the address space
// leaves that much free.
void set_address_space_reserve(double (*reserve)());
// Memory that new allocations can still get: the machine's (the kernel's MemAvailable: free memory and
// the caches it can give back; without it, the physical memory less what this process holds), and no
// more than the address space left under the process's limit (ulimit -v), if it has one, nor than the
// room its control groups leave (control_group_memory). The `left` of refusing_bound().
double available_memory_bytes();

// What the memory limits of the control groups leave for new allocations, from the files `read` gives
// in the folders of the process's groups (base/control_group.h). A group's room is its limit (cgroup v2
// "memory.max", v1 "memory.limit_in_bytes") less its working set: what it holds ("memory.current",
// "memory.usage_in_bytes") less the file cache that the kernel gives back when the group needs memory
// (the file pages of "memory.stat"). A group without a limit, or whose limit cannot be read, limits
// nothing; one whose working set cannot be told is held to its limit alone.
struct GroupMemory {
  double room = HUGE_VAL;   // the smallest room of the groups, in bytes; infinite without a limit
  double limit = HUGE_VAL;  // the limit of the group that leaves it
};
GroupMemory control_group_memory(const std::vector<GroupFolder>& folders, const FileText& read);

// Ends the run when `bytes` more memory exceed what the run can still get (available_memory_bytes):
// a larger request would end in swapping or the out-of-memory killer. `what` names the request
// ("SOLVE_MATRIX of 16000 positions and 20 modes").
void require_memory(double bytes, const std::string& what);

// What require_memory holds a request against: available_memory_bytes(), or no limit (infinity) when the
// system does not tell the size of its memory. A computation that learns its size only on its way (a
// count) reads it once and stops as soon as it has passed it.
double memory_limit_bytes();

// The bound that leaves the least memory for new allocations, which a refusal names: the machine (its
// available memory; `whole` is its physical memory), the process's address-space limit (ulimit -v;
// `whole` is the limit) or the memory limit of a control group (`whole` is that limit). `left` is what
// it leaves.
struct MemoryBound {
  enum class Kind { kMachine, kAddressSpace, kControlGroup };
  Kind kind = Kind::kMachine;
  double whole = 0.0;
  double left = 0.0;
};
// The bound that leaves the least now; on a tie the machine is named before the address space, and both
// before a control group.
MemoryBound refusing_bound();

// The error of require_memory for a request of `bytes` beyond `limit` (a reading of memory_limit_bytes).
// With `more_than` the request is known only from below, as a count stopped on its way leaves it: the
// message says "needs more than" where it says "needs about". It names the bound that refuses now
// (refusing_bound): a user must see why a machine with more memory refuses.
[[noreturn]] void refuse_memory(double bytes, double limit, const std::string& what, bool more_than = false);

// The text of that error, for tests: `bound` is the bound that refuses.
std::string memory_refusal(double bytes, double limit, const std::string& what, bool more_than,
                           const MemoryBound& bound);

// Allocations smaller than this are not checked: they cannot matter, and the check reads /proc.
constexpr double kMemoryCheckBytes = 64.0 * 1024 * 1024;

// Ends the run when `files` new files holding `bytes` in all would not fit on the file system that
// holds `path` (a file name; its directory is looked at): more bytes than are free there, or more files
// than there are free inodes. Nothing is checked when the file system cannot be asked.
void require_disk_space(const std::string& path, double bytes, double files, const std::string& what);

// A byte count as text with three significant digits and a unit ("1.2 GB", "830 kB").
std::string bytes_text(double bytes);

}  // namespace navek
