// Test support: golden files; see golden.h.
#include "tests/support/golden.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "tests/support/run_navek.h"

namespace navek::test {

void expect_golden(const std::string& content, const std::string& relative) {
  const std::filesystem::path golden = source_path("tests/golden/" + relative);
  // With NAVEK_UPDATE_GOLDEN set, the golden file is rewritten and nothing is compared.
  if (std::getenv("NAVEK_UPDATE_GOLDEN")) {
    write_file(golden, content);
    return;
  }
  // Otherwise a missing golden file fails the test here, before read_file is reached.
  ASSERT_TRUE(std::filesystem::exists(golden)) << golden;
  EXPECT_EQ(content, read_file(golden)) << "differs from " << golden;
}

}  // namespace navek::test
