// Free-format reading of the script: separators, continuation, slash, empty values, quotes, errors.
#include <gtest/gtest.h>

#include <cmath>

#include "base/error.h"
#include "io/list_reader.h"

namespace navek::io {
namespace {

using Item = ListReader::Item;

struct ThreeInts {
  const char* text;
  std::int32_t a, b, c;  // expected, starting from -1, -1, -1
  int next_line;         // line number after the read
};

TEST(ListReader, IntegerReadsFollowTheSeparatorRules) {
  const ThreeInts cases[] = {
      {"1 2 3\n", 1, 2, 3, 1},        {"1,2,3\n", 1, 2, 3, 1},
      {"1 , 2 ,3 9 9\n", 1, 2, 3, 1},  // extra values are ignored with the rest of the line
      {"1\n2\n3\n", 1, 2, 3, 3},       // a short line continues on the next
      {"1,\n2 3\n", 1, 2, 3, 2},       // a line ending in a comma: the next value continues
      {"1,,3\n", 1, -1, 3, 1},         // an empty value leaves its variable
      {", 5 6\n", -1, 5, 6, 1},        // a comma first in the read is an empty value
      {"1 2 /\n", 1, 2, -1, 1},        // a slash ends the read
      {"/\n", -1, -1, -1, 1},         {"1,/ 7\n", 1, -1, -1, 1},
      {"\n\n  4\t5 6\n", 4, 5, 6, 3},  // blank lines are passed over; tabs separate
      {"+7 -8 +0\r\n", 7, -8, 0, 1},
  };
  for (const ThreeInts& c : cases) {
    SCOPED_TRACE(c.text);
    ListReader r = ListReader::from_text(c.text);
    std::int32_t a = -1, b = -1, x = -1;
    r.read({a, b, x});
    EXPECT_EQ(a, c.a);
    EXPECT_EQ(b, c.b);
    EXPECT_EQ(x, c.c);
    EXPECT_EQ(r.line(), c.next_line);
  }
}

TEST(ListReader, RestOfTheLastLineIsSkipped) {
  ListReader r = ListReader::from_text("1 2 3 4\n5\n");
  std::int32_t a = 0, b = 0;
  r.read({a});
  r.read({b});
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 5);
}

struct BadToken {
  const char* text;
  bool integer;
};

TEST(ListReader, UnreadableValuesAreErrors) {
  const BadToken cases[] = {
      {"1.0\n", true},  {"abc\n", true},    {"1e3\n", true}, {"'7'\n", true}, {"3000000000\n", true},
      {"abc\n", false}, {"1.2.3\n", false}, {"e5\n", false}, {"1e\n", false}, {"--1\n", false},
  };
  for (const BadToken& c : cases) {
    SCOPED_TRACE(c.text);
    ListReader r = ListReader::from_text(c.text);
    std::int32_t i = 0;
    double x = 0;
    if (c.integer)
      EXPECT_THROW(r.read({i}), RunError);
    else
      EXPECT_THROW(r.read({x}), RunError);
  }
}

TEST(ListReader, RealForms) {
  const std::pair<const char*, double> cases[] = {
      {"1", 1.0},      {"1.", 1.0},    {".5", 0.5},     {"-2.5e-3", -2.5e-3}, {"1.5d2", 150.0},
      {"1.5D+2", 150}, {"+3E1", 30.0}, {"2.0+3", 2000}, {"1.3e8", 1.3e8},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    EXPECT_DOUBLE_EQ(parse_list_real(text), want);
  }
  EXPECT_TRUE(std::isnan(parse_list_real("NaN")));
  EXPECT_TRUE(std::isinf(parse_list_real("-Infinity")));
}

TEST(ListReader, TextValues) {
  ListReader r = ListReader::from_text(
      "\"a b,c/d\" x\n'it''s' next\nplain/rest\n\"RELAX\"\nm.dat 2 3\n'RELAX two\n'unterminated\n");
  std::string s, w;
  r.read({Item::name(s)});
  EXPECT_EQ(s, "a b,c/d");
  r.read({Item::name(s)});
  EXPECT_EQ(s, "it's");
  r.read({Item::word(w)});
  EXPECT_EQ(w, "plain");
  r.read({Item::word(w)});
  EXPECT_EQ(w, "RELAX");
  std::int32_t k = 0;
  r.read({Item::name(s), k});
  EXPECT_EQ(s, "m.dat");
  EXPECT_EQ(k, 2);
  // A word that opens a quote it never closes keeps the quote (it is no keyword); a name must be closed.
  r.read({Item::word(w)});
  EXPECT_EQ(w, "'RELAX two");
  EXPECT_THROW(r.read({Item::name(s)}), RunError);
}

struct SlashCase {
  const char* text;     // the lines read as (K, name, I), from K = 0, name "old", I = 0
  const char* name;     // the name read ("old" when the read stops before it, or is refused)
  const char* warned;   // the quoted form the warning shows; nullptr: no warning
  const char* refused;  // the quoted form the error shows; nullptr: no error
  int line = 1;         // the last line read
};

// Slashes and file names. A slash right after an unquoted name ends the read there, as everywhere, and
// names the file up to it: a user who wrote a path is told. In a read that still wants a name, an
// unquoted value that starts with a slash and goes on ("/tmp/m.wrl") is a path: read as the end of the
// values, it would leave the name of an earlier command, whose file the command would then write or
// read; it is refused. A slash set apart by a blank, a comma or the line's end keeps the earlier name; a
// quoted name and a slash after the name say nothing.
TEST(ListReader, SlashesAroundAName) {
  const SlashCase cases[] = {
      // Cut at a slash: taken with a warning.
      {"1 res/m.txt 7\n", "res", "\"res/m.txt\"", nullptr},
      {"1 res/\n", "res", "\"res/\"", nullptr},
      {"1 res/a b\n", "res", "\"res/a\"", nullptr},  // what was written up to the next blank
      {"1 res/a,b\n", "res", "\"res/a\"", nullptr},  // or comma
      {"1 it's/x\n", "it's", "\"it's/x\"", nullptr},
      {"1 a\"b/c\n", "a\"b", "'a\"b/c'", nullptr},            // quoted so that it reads back
      {"1 a'b\"c/d\n", "a'b\"c", "\"a'b\"\"c/d\"", nullptr},  // both quotes: the double one doubled
      // Starting with a slash: refused.
      {"1 /tmp/elsewhere/wanted.wrl\n", "old", nullptr, "'/tmp/elsewhere/wanted.wrl'"},
      {"1 /data/m0.txt 7\n", "old", nullptr, "'/data/m0.txt'"},
      {"1\n/data/m0.txt\n", "old", nullptr, "'/data/m0.txt'", 2},  // the read goes on to the name's line
      {"1 /a b\n", "old", nullptr, "'/a'"},                        // what was written up to a blank
      {"1 /a,b\n", "old", nullptr, "'/a'"},                        // or a comma
      {"1 //\n", "old", nullptr, "'//'"},
      {"1 /it's\n", "old", nullptr, "\"/it's\""},  // quoted so that it reads back
      {"1/x\n", "old", nullptr, "'/x'"},
      // Silent.
      {"1 res /\n", "res", nullptr, nullptr},
      {"1 res,/\n", "res", nullptr, nullptr},  // the comma ended the name; the slash then ends the read
      {"1 'res/m.txt' 7\n", "res/m.txt", nullptr, nullptr},
      {"1 \"res\"/m.txt\n", "res", nullptr, nullptr},  // quoted: the name ends at its quote, not at the slash
      {"1/ m.txt\n", "old", nullptr, nullptr},         // a number before a slash: only names warn
      {"1 res 7/\n", "res", nullptr, nullptr},
      {"1 /\n", "old", nullptr, nullptr},
      {"1 / the earlier name\n", "old", nullptr, nullptr},
      {"1 /,x\n", "old", nullptr, nullptr},
      {"1 /\tx\n", "old", nullptr, nullptr},
      {"1 '/tmp/m.wrl' 7\n", "/tmp/m.wrl", nullptr, nullptr},
      {"1 \"/tmp/m.wrl\" 7\n", "/tmp/m.wrl", nullptr, nullptr},
  };
  for (const SlashCase& c : cases) {
    SCOPED_TRACE(c.text);
    clear_diag_context();
    ListReader r = ListReader::from_text(c.text);
    std::int32_t k = 0, i = 0;
    std::string name = "old";
    std::string error;
    ::testing::internal::CaptureStderr();
    try {
      r.read({k, Item::name(name), i});
    } catch (const RunError& e) {
      error = e.what();
    }
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(k, 1);
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(r.line(), c.line);
    const std::string said =
        c.warned ? std::string("NAVEK warning: input.dat line 1: the file name \"") + c.name +
                       "\" ends at a slash, which ends the line's values, so the file \"" + c.name +
                       "\" is used; a name with slashes must be quoted (" + c.warned + ")\n"
                 : "";
    EXPECT_EQ(err, said);
    const std::string refused =
        c.refused ? std::string(
                        "the file name was not read, because a slash ends the line's values; a name "
                        "with slashes must be quoted (") +
                        c.refused + ")"
                  : "";
    EXPECT_EQ(error, refused);
  }
  // A path where a number before the name is due (the selector left out) is refused too: the read would
  // keep the earlier selector and name. With no name to come, a slash ends the read, whatever follows.
  {
    ListReader r = ListReader::from_text("/tmp/m.wrl\n/tmp/m.wrl\n");
    std::int32_t k = 0, i = 0;
    std::string name = "old";
    try {
      r.read({k, Item::name(name)});
      ADD_FAILURE() << "read " << name;
    } catch (const RunError& e) {
      EXPECT_EQ(
          std::string(e.what()),
          "the file name was not read, because a slash ends the line's values; a name with slashes must "
          "be quoted ('/tmp/m.wrl')");
    }
    EXPECT_EQ(name, "old");
    r.read({k, i});
    EXPECT_EQ(k, 0);
    EXPECT_EQ(r.line(), 2);
  }
  // A word (the keyword) ends at a slash without a word.
  ListReader r = ListReader::from_text("M_SAVE/1\n");
  std::string w;
  ::testing::internal::CaptureStderr();
  r.read({Item::word(w)});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(w, "M_SAVE");
}

TEST(ListReader, LongValues) {
  std::string long_word(300, 'A');
  ListReader r = ListReader::from_text(long_word + "\n" + long_word + "\n");
  std::string w = "old";
  r.read({Item::word(w)});
  EXPECT_EQ(w.size(), 255u);
  EXPECT_THROW(r.read({Item::name(w)}), RunError);
}

TEST(ListReader, EndOfScriptInsideARead) {
  ListReader r = ListReader::from_text("1\n");
  std::int32_t a = 0, b = 0;
  EXPECT_THROW(r.read({a, b}), ScriptEnd);
  ListReader empty = ListReader::from_text("");
  EXPECT_THROW(empty.read({a}), ScriptEnd);
}

}  // namespace
}  // namespace navek::io
