// The 49 keywords of the command script, in the order in which a line's token is compared with them.
#pragma once

#include <array>
#include <string>

#include "state/session.h"

namespace navek {

extern const std::array<Command, 49> kCommandTable;
constexpr const char* kEndKeyword = "END";

// The entry whose keyword equals the token exactly (case-sensitive), or nullptr.
const Command* find_command(const std::string& token);

}  // namespace navek
