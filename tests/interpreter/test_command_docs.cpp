// The keyword table and the user's command reference (docs/commands.md) describe the same commands:
// every keyword has its section (a heading "### KEYWORD") and every such heading names a keyword, once.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "interpreter/command_table.h"
#include "tests/support/run_navek.h"

namespace navek::test {
namespace {

TEST(CommandReference, EveryKeywordHasItsSectionAndEverySectionAKeyword) {
  const std::string doc = read_file(source_path("docs/commands.md"));
  ASSERT_FALSE(doc.empty()) << "docs/commands.md not found";
  std::map<std::string, int> sections;  // heading -> how often
  for (const std::string& line : split_lines(doc)) {
    if (line.rfind("### ", 0) != 0) continue;
    std::string name = line.substr(4);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\r')) name.pop_back();
    ++sections[name];
  }
  std::set<std::string> keywords;
  for (const Command& c : kCommandTable) keywords.insert(c.keyword);
  EXPECT_EQ(keywords.size(), kCommandTable.size()) << "a keyword appears twice in the table";

  for (const std::string& k : keywords) {
    const int count = sections.count(k) ? sections.at(k) : 0;
    EXPECT_EQ(count, 1) << "docs/commands.md has " << count << " sections \"### " << k << "\"";
  }
  for (const auto& [name, count] : sections)
    EXPECT_TRUE(keywords.count(name))
        << "the section \"### " << name << "\" of docs/commands.md names no keyword of the command table";
}

}  // namespace
}  // namespace navek::test
