// The checks against the machine: a request beyond its memory or its disk ends the run with a message
// that gives the sizes, before anything is allocated or written; requests that fit pass.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "base/error.h"
#include "base/farray.h"
#include "base/resources.h"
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
  EXPECT_EQ(e.substr(0, 73), "the request needs about 1 EB of memory, more than this machine can give (");
  EXPECT_NE(error_of([] { require_memory(std::nan(""), "x"); }), "");
  // A request known only from below, against the limit its caller read.
  EXPECT_EQ(
      error_of([] { refuse_memory(2.5e12, 1.2e9, "the count so far", true); })
          .rfind("the count so far needs more than 2.5 TB of memory, more than this machine can give (1.2 GB "
                 "available of its " +
                     bytes_text(physical_memory_bytes()),
                 0),
      0u);
  EXPECT_GT(memory_limit_bytes(), 0.0);
  EXPECT_LE(memory_limit_bytes(), physical_memory_bytes());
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
