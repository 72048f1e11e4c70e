// The checks against the machine: a request beyond its memory or its disk ends the run with a message
// that gives the sizes, before anything is allocated or written; requests that fit pass.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/farray.h"
#include "base/resources.h"
#include "tests/support/memory_group.h"
#include "tests/support/run_navek.h"

namespace navek {
namespace {

std::string error_of(void (*f)()) {
  try {
    f();
  } catch (const RunError& e) {
    return e.what();
  }
  return "";
}

TEST(Resources, ByteCountsReadAsSizes) {
  EXPECT_EQ(bytes_text(512), "512 bytes");
  EXPECT_EQ(bytes_text(1234567), "1.23 MB");
  EXPECT_EQ(bytes_text(8.7e15), "8.7 PB");
  EXPECT_EQ(bytes_text(8.7e34), "8.7e+34 bytes");
  EXPECT_EQ(bytes_text(HUGE_VAL), "more bytes than can be counted");
}

TEST(Resources, TheMachineIsAsked) {
  EXPECT_GT(physical_memory_bytes(), 0.0);
  EXPECT_GT(resident_memory_bytes(), 0.0);
  EXPECT_GT(available_memory_bytes(), 0.0);
  EXPECT_LE(available_memory_bytes(), physical_memory_bytes());
}

TEST(Resources, MemoryBeyondTheMachineIsRefused) {
  require_memory(1e6, "a small request");  // fits anywhere
  const std::string e = error_of([] { require_memory(1e18, "the request"); });
  const test::RefusalWords words = test::refusal_words();
  EXPECT_EQ(e.rfind("the request needs about 1 EB of memory, more than " + words.bound, 0), 0u) << e;
  EXPECT_NE(error_of([] { require_memory(std::nan(""), "x"); }), "");
  // A request known only from below, against the limit its caller read.
  EXPECT_EQ(error_of([] { refuse_memory(2.5e12, 1.2e9, "the count so far", true); })
                .rfind("the count so far needs more than 2.5 TB of memory, more than " + words.bound +
                           "1.2 GB " + words.whole,
                       0),
            0u);
  EXPECT_GT(memory_limit_bytes(), 0.0);
  EXPECT_LE(memory_limit_bytes(), physical_memory_bytes());
}

// The room the memory limits of the control groups leave, read from fixtures of their files: cgroup v2
// (memory.max, memory.current) and v1 (memory.limit_in_bytes, memory.usage_in_bytes), less the file cache
// of memory.stat, which the kernel gives back when the group needs it.
TEST(Resources, ReadsTheMemoryLimitOfTheControlGroup) {
  using Files = std::map<std::string, std::string>;
  const std::vector<GroupFolder> v2 = {{"/cg/job/step", true}, {"/cg/job", true}, {"/cg", true}};
  const std::vector<GroupFolder> v1 = {{"/m/job/step", false}, {"/m/job", false}, {"/m", false}};
  const std::string v2_no_cache = "anon 0\nfile 0\ninactive_file 0\nactive_file 0\n";
  const std::string v1_no_cache =
      "cache 0\ninactive_file 0\nactive_file 0\ntotal_inactive_file 0\n"
      "total_active_file 0\n";
  struct Case {
    const char* name;
    const std::vector<GroupFolder>& folders;
    Files files;
    double room, limit;
  };
  const Case cases[] = {
      {"v2, a limit on the group: less what it holds beyond its file cache",
       v2,
       {{"/cg/job/step/memory.max", "1073741824\n"},
        {"/cg/job/step/memory.current", "419430400\n"},
        {"/cg/job/step/memory.stat",
         "anon 314572800\nfile 104857600\ninactive_anon 314572800\nactive_anon 0\ninactive_file "
         "73400320\nactive_file 31457280\nunevictable 0\n"},
        {"/cg/job/memory.max", "max\n"}},
       1073741824.0 - 314572800.0,
       1073741824.0},
      {"v2, a limit on a parent only",
       v2,
       {{"/cg/job/step/memory.max", "max\n"},
        {"/cg/job/memory.max", "2147483648\n"},
        {"/cg/job/memory.current", "1610612736\n"},
        {"/cg/job/memory.stat", "inactive_file 0\nactive_file 536870912\n"}},
       1073741824.0,
       2147483648.0},
      {"the least room wins, not the least limit: the parent's other groups hold most of it",
       v2,
       {{"/cg/job/step/memory.max", "4294967296\n"},
        {"/cg/job/step/memory.current", "1073741824\n"},
        {"/cg/job/step/memory.stat", v2_no_cache},
        {"/cg/job/memory.max", "5368709120\n"},
        {"/cg/job/memory.current", "4831838208\n"},
        {"/cg/job/memory.stat", v2_no_cache}},
       536870912.0,
       5368709120.0},
      {"v2, no limit anywhere",
       v2,
       {{"/cg/job/step/memory.max", "max\n"},
        {"/cg/job/step/memory.current", "1073741824\n"},
        {"/cg/job/memory.max", "max\n"}},
       HUGE_VAL,
       HUGE_VAL},
      {"v1, no limit: the largest count of pages of 4 KiB, of 64 KiB",
       v1,
       {{"/m/job/step/memory.limit_in_bytes", "9223372036854771712\n"},
        {"/m/job/step/memory.usage_in_bytes", "4329472\n"},
        {"/m/job/step/memory.stat", v1_no_cache},
        {"/m/job/memory.limit_in_bytes", "9223372036854710272\n"},
        {"/m/memory.limit_in_bytes", "9223372036854771712\n"}},
       HUGE_VAL,
       HUGE_VAL},
      // 2 GiB, of which a file of 1.5 GB just read fills most: a tensor of 1.11 GB still fits. The
      // group's own counts are the pages outside its child groups; the totals count them all.
      {"v1, a group that has just read a large file",
       v1,
       {{"/m/job/step/memory.limit_in_bytes", "2147483648\n"},
        {"/m/job/step/memory.usage_in_bytes", "1800000000\n"},
        {"/m/job/step/memory.stat",
         "cache 1500000000\nrss 300000000\ninactive_file 0\nactive_file 0\ntotal_cache 1500000000\n"
         "total_rss 300000000\ntotal_inactive_file 1100000000\ntotal_active_file 400000000\n"}},
       2147483648.0 - 300000000.0,
       2147483648.0},
      {"v1, a group above its limit for a moment leaves nothing",
       v1,
       {{"/m/job/memory.limit_in_bytes", "1000000000\n"},
        {"/m/job/memory.usage_in_bytes", "1200000000\n"},
        {"/m/job/memory.stat", v1_no_cache}},
       0.0,
       1000000000.0},
      {"v1, a cache counted at another moment than the usage does not raise the room above the limit",
       v1,
       {{"/m/job/memory.limit_in_bytes", "1000000000\n"},
        {"/m/job/memory.usage_in_bytes", "100000000\n"},
        {"/m/job/memory.stat", "total_inactive_file 150000000\ntotal_active_file 0\n"}},
       1000000000.0,
       1000000000.0},
      {"a limit whose usage cannot be read bounds alone",
       v1,
       {{"/m/job/memory.limit_in_bytes", "600000000"}},
       600000000.0,
       600000000.0},
      {"a usage without its file cache bounds by the limit alone",
       v2,
       {{"/cg/job/memory.max", "600000000"}, {"/cg/job/memory.current", "500000000"}},
       600000000.0,
       600000000.0},
      {"files that cannot be read limit nothing", v2, {}, HUGE_VAL, HUGE_VAL},
      {"a limit that is no number limits nothing",
       v1,
       {{"/m/job/memory.limit_in_bytes", "lots\n"}, {"/m/job/memory.usage_in_bytes", "1\n"}},
       HUGE_VAL,
       HUGE_VAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Files& files = c.files;
    const GroupMemory m = control_group_memory(c.folders, [&](const std::string& p) {
      const auto it = files.find(p);
      return it == files.end() ? std::string() : it->second;
    });
    EXPECT_EQ(m.room, c.room);
    EXPECT_EQ(m.limit, c.limit);
  }
}

// The message names the bound that refuses: the machine, the address-space limit (ulimit -v: a machine of
// 25 GB refusing 1.1 GB says why) or the control group's limit; where the run holds a good share of that
// whole, it says how much.
TEST(Resources, TheRefusalNamesTheBoundThatRefuses) {
  const double physical = physical_memory_bytes();
  using Kind = MemoryBound::Kind;
  struct Case {
    const char* name;
    double bytes, limit;
    bool more_than;
    MemoryBound bound;
    std::string start;
    bool held;  // whether "the run holds ..." follows
  };
  const Case cases[] = {
      {"the machine",
       1e18,
       1.2e9,
       false,
       {Kind::kMachine, physical},
       "the request needs about 1 EB of memory, more than this machine can give (1.2 GB available of its " +
           bytes_text(physical),
       false},
      {"a count stopped on its way, by the machine",
       2.5e12,
       1.2e9,
       true,
       {Kind::kMachine, physical},
       "the request needs more than 2.5 TB of memory, more than this machine can give (1.2 GB available of "
       "its " +
           bytes_text(physical),
       false},
      // A limit far above what a process maps, the address sanitizer's terabytes of shadow too.
      {"the address space",
       1.11e9,
       9.06e8,
       false,
       {Kind::kAddressSpace, 1e18},
       "the request needs about 1.11 GB of memory, more than the address-space limit (ulimit -v) leaves "
       "(906 MB available of its 1 EB",
       false},
      {"a count stopped on its way, by the address space",
       2.5e12,
       1.2e9,
       true,
       {Kind::kAddressSpace, 1e18},
       "the request needs more than 2.5 TB of memory, more than the address-space limit (ulimit -v) leaves "
       "(1.2 GB available of its 1 EB",
       false},
      {"the group",
       1.11e9,
       5.5e8,
       false,
       {Kind::kControlGroup, 1e14},
       "the request needs about 1.11 GB of memory, more than its control group's memory limit can give "
       "(550 MB available of the group's limit of 100 TB",
       false},
      {"a count stopped on its way, by the group",
       2.5e12,
       1.2e9,
       true,
       {Kind::kControlGroup, 1e14},
       "the request needs more than 2.5 TB of memory, more than its control group's memory limit can give "
       "(1.2 GB available of the group's limit of 100 TB",
       false},
      // A test process holds some megabytes: a hundredth of a small group's limit, or of a small
      // address space's.
      {"the group, whose limit the run holds a good share of",
       1.11e9,
       5e7,
       false,
       {Kind::kControlGroup, 1e8},
       "the request needs about 1.11 GB of memory, more than its control group's memory limit can give "
       "(50 MB available of the group's limit of 100 MB; the run holds ",
       true},
      // Under the address-space limit, the address space the run has mapped (a test process maps more
      // than a megabyte).
      {"a small address space",
       1.11e9,
       5e7,
       false,
       {Kind::kAddressSpace, 1e8},
       "the request needs about 1.11 GB of memory, more than the address-space limit (ulimit -v) leaves "
       "(50 MB available of its 100 MB; the run has mapped ",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = memory_refusal(c.bytes, c.limit, "the request", c.more_than, c.bound);
    EXPECT_EQ(text.rfind(c.start, 0), 0u) << text;
    if (c.held)
      EXPECT_EQ(text.substr(text.size() - 9), " already)") << text;
    else
      EXPECT_EQ(text.size(), c.start.size() + 1) << text;  // the closing parenthesis alone
  }
}

// In a child process: sets an address-space limit of `limit` bytes, asks for far more memory and checks
// the refusal; 0 when it names the limit (or a bound that leaves less still, on a build machine).
int refusal_under_an_address_space_limit(double limit) {
  const rlimit rl{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
  if (setrlimit(RLIMIT_AS, &rl) != 0) return 2;
  const MemoryBound bound = refusing_bound();
  // A control group, or a machine, that leaves less still (a build machine short of memory) is named.
  if (bound.kind == MemoryBound::Kind::kControlGroup || bound.kind == MemoryBound::Kind::kMachine)
    return available_memory_bytes() < address_space_left_bytes() ? 0 : 6;
  if (bound.kind != MemoryBound::Kind::kAddressSpace || bound.whole != limit) return 3;
  const std::string e = error_of([] { require_memory(1e12, "the request"); });
  const bool named =
      e.rfind(
          "the request needs about 1 TB of memory, more than the address-space limit (ulimit -v) leaves (",
          0) == 0 &&
      e.find(" available of its " + bytes_text(limit)) != std::string::npos;
  return named ? 0 : 4;
}

// Under an address-space limit that leaves less than the machine, the refusal names the limit.
TEST(Resources, UnderAnAddressSpaceLimitTheRefusalNamesIt) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "an address space limit leaves no room for the address sanitizer";
#endif
  const double limit = mapped_address_space_bytes() + 512.0 * 1024 * 1024;
  EXPECT_EXIT(std::_Exit(refusal_under_an_address_space_limit(limit)), ::testing::ExitedWithCode(0), "");
}

// The element count of an absurd array is checked in floating point before the integer product, which
// would overflow, is formed; nothing is allocated.
TEST(Resources, AnArrayBeyondTheMachineIsAClearError) {
  const std::string e = error_of([] {
    FArray<double, 3> a(Range{0, 999999}, Range{0, 999999}, Range{0, 999999});
  });
  EXPECT_EQ(e.substr(0, 54), "an array of 1e+18 values needs about 8 EB of memory, m");
  FArray<double, 1> small(Range{1, 1000});  // below the check, as all the usual arrays
  EXPECT_EQ(small.size(), 1000u);
}

TEST(Resources, OutputBeyondTheDiskIsRefused) {
  test::TempDir dir;
  const std::string file = (dir / "out.txt").string();
  require_disk_space(file, 1000, 1, "a small file");
  try {
    require_disk_space(file, 1e30, 1, "the run");
    ADD_FAILURE() << "1e30 bytes fitted";
  } catch (const RunError& e) {
    EXPECT_EQ(std::string(e.what()).substr(0, 40), "the run would write about 1e+30 bytes, m");
  }
  try {
    require_disk_space(file, 1000, 1e30, "the trials");
    ADD_FAILURE() << "1e30 files fitted";
  } catch (const RunError& e) {
    EXPECT_EQ(std::string(e.what()).substr(0, 37), "the trials would create 1e+30 files, ");
  }
  // A folder that does not exist cannot be asked: the open of the file names the fault later.
  require_disk_space("/nonexistent-folder/out.txt", 1e30, 1e30, "x");
}

}  // namespace
}  // namespace navek
