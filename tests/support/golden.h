// Test support: golden files, the small hand-checked files under tests/golden/ that pin a file format
// byte for byte.
#pragma once

#include <string>

namespace navek::test {

// Compares `content` with tests/golden/<relative> byte for byte. With NAVEK_UPDATE_GOLDEN set in the
// environment the golden file is written instead (for a deliberate, reviewed change of format; the
// build and CI never set it).
void expect_golden(const std::string& content, const std::string& relative);

}  // namespace navek::test
