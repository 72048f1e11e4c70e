// Exact strings of the edit descriptors and of the free-format items.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "io/format.h"

namespace navek::io {
namespace {

// Quiet NaN and infinity drive the non-finite paths; NaN never equals itself, so it appears only
// as an input value, never as an expected number.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// One fmt_i case: the value, the field width w and the exact expected string.
struct IntCase {
  long long v;
  int w;
  const char* want;
};

// A value is right-justified in w characters, and one too wide fills all w with asterisks; w = 0
// gives the shortest form, so 7 with w 0 is "7" while 10 with w 1 is "*".
TEST(Format, IntegerFields) {
  const IntCase cases[] = {
      {0, 6, "     0"},       {-12, 6, "   -12"},   {123456, 6, "123456"},
      {1234567, 6, "******"}, {-12345, 5, "*****"}, {7, 0, "7"},
      {-305, 0, "-305"},      {10, 1, "*"},         {5, 2, " 5"},
  };
  for (const IntCase& c : cases) {
    // The value names the failing case, since every case shares one EXPECT.
    SCOPED_TRACE(c.v);
    EXPECT_EQ(fmt_i(c.v, c.w), c.want);
  }
}

// Value, width w, digits d after the point, and the expected text; fmt_1pe reads d the same way.
struct RealCase {
  double v;
  int w, d;
  const char* want;
};

// Example: -0.5 with w 4 and d 2 needs "-0.50", five characters, so the zero before the point is
// dropped to give "-.50"; with w 5 it stays.
TEST(Format, FixedPointFields) {
  const RealCase cases[] = {
      {3.0, 8, 2, "    3.00"},
      {0.70711, 9, 5, "  0.70711"},
      {-0.5, 4, 2, "-.50"},  // the leading zero goes when only that makes it fit
      {-0.5, 5, 2, "-0.50"},
      {12.3, 3, 1, "***"},
      {1.0e6, 16, 9, "****************"},  // 17 characters needed
      {999999.9999999994, 16, 9, "999999.999999999"},
      {-1.0e-6, 20, 5, "            -0.00000"},
      {-0.0, 8, 4, " -0.0000"},
      {0.335, 0, 2, "0.34"},
      {-2.0, 0, 2, "-2.00"},
      {2.5, 4, 0, "  2."},
      {0.125, 5, 2, " 0.12"},  // an exact tie rounds to even, as the Fortran run-time library does
      {1.5707963, 12, 6, "    1.570796"},
      {kNaN, 12, 6, "         NaN"},
      {kInf, 12, 6, "    Infinity"},
      {-kInf, 12, 6, "   -Infinity"},
      {-kInf, 6, 2, "  -Inf"},
      {kNaN, 2, 1, "**"},
  };
  for (const RealCase& c : cases) {
    // The expected text is traced rather than the value, since NaN and near-ties print poorly as
    // doubles.
    SCOPED_TRACE(c.want);
    EXPECT_EQ(fmt_f(c.v, c.w, c.d), c.want);
  }
}

// One digit comes before the point, d after it, then the letter and a two-digit exponent; a
// three-digit exponent, as for -1e100, takes the letter's place: "+100".
TEST(Format, ScaledExponentFields) {
  const RealCase cases[] = {
      {1.5, 14, 5, "   1.50000D+00"},    {-1234.5678, 14, 5, "  -1.23457D+03"},
      {0.0, 14, 5, "   0.00000D+00"},    {2.5e-15, 14, 5, "   2.50000D-15"},
      {-1e100, 14, 5, "  -1.00000+100"}, {9.999996, 14, 5, "   1.00000D+01"},
      {1e-300, 12, 3, "   1.000-300"},   {-1.5, 10, 5, "**********"},
      {kNaN, 14, 5, "           NaN"},   {-kInf, 14, 5, "     -Infinity"},
  };
  for (const RealCase& c : cases) {
    SCOPED_TRACE(c.v);
    EXPECT_EQ(fmt_1pe(c.v, c.w, c.d, 'D'), c.want);
  }
  // The exponent letter is a parameter; 'E' gives the same layout.
  EXPECT_EQ(fmt_1pe(0.25, 11, 3, 'E'), "  2.500E-01");
}

// Text shorter than the width is right-justified, longer text keeps its first w characters, and
// empty text gives w blanks.
TEST(Format, TextFields) {
  EXPECT_EQ(fmt_a("ab", 4), "  ab");
  EXPECT_EQ(fmt_a("abcdef", 4), "abcd");
  EXPECT_EQ(fmt_a(" Direction ", 12), "  Direction ");
  EXPECT_EQ(fmt_a("", 3), "   ");
}

// Expected free_real output.
struct FreeCase {
  double v;
  const char* want;  // 24 characters
};

TEST(Format, FreeFormatReals) {
  // From 0.1 up to below 1e15 a value prints as fixed point with 15 significant digits and four
  // trailing blanks; zero and values outside that range take a three-digit exponent, so 0.09 and
  // 1.0e15 print in E form.
  const FreeCase cases[] = {
      {1.0, "   1.00000000000000     "},
      {-2.5, "  -2.50000000000000     "},
      {0.1, "  0.100000000000000     "},
      {0.0999999999999999999, "  0.100000000000000     "},
      {0.09, "  9.000000000000000E-002"},
      {123456789012345.0, "   123456789012345.     "},
      {1.0e15, "  1.000000000000000E+015"},
      {0.0, "  0.000000000000000E+000"},
      {-0.0, " -0.000000000000000E+000"},
      {1.0e-300, "  1.000000000000000E-300"},
      {1.0e300, "  1.000000000000000E+300"},
      {-1.0e300, " -1.000000000000000E+300"},
      {4.9406564584124654e-324, "  4.940656458412465E-324"},
      {kNaN, "                     NaN"},
      {kInf, "                Infinity"},
      {-kInf, "               -Infinity"},
      {3.14159265358979, "   3.14159265358979     "},
      {1.0e-5, "  1.000000000000000E-005"},
  };
  for (const FreeCase& c : cases) {
    SCOPED_TRACE(c.want);
    const std::string got = free_real(c.v);
    EXPECT_EQ(got, c.want);
    // The length check reports a wrong pad even when the string mismatch is hard to read.
    EXPECT_EQ(got.size(), 24u);
  }
}

// free_int pads to 12 characters, and the 32-bit minimum still fits.
TEST(Format, FreeFormatIntegersAndComplex) {
  EXPECT_EQ(free_int(5), "           5");
  EXPECT_EQ(free_int(-2147483647LL - 1), " -2147483648");
  // A complex item is its two 24-character reals, comma-separated, inside parentheses.
  EXPECT_EQ(free_complex({1.0, -0.5}), "(  1.00000000000000     ,-0.500000000000000     )");
  EXPECT_EQ(free_complex({0.0, 1e-300}), "( 0.000000000000000E+000, 1.000000000000000E-300)");
}

// Each record opens with one blank; text items are written unpadded, numbers in their free-format
// widths.
TEST(Format, FreeRecordText) {
  EXPECT_EQ(free_text({"RELAX ok"}), " RELAX ok");
  // The 42 takes free_int's 12 characters right after the text.
  EXPECT_EQ(free_text({"STUDY_SHAPE ok", 42}), " STUDY_SHAPE ok          42");
  EXPECT_EQ(free_text({3, 2.0}), "            3   2.00000000000000     ");
  EXPECT_EQ(free_text({"timestep=", 0.5}), " timestep=  0.500000000000000     ");
}

// shown_text quotes a field for a message and writes control bytes as \x and two hex digits, so
// the message stays on one line; the three control bytes below are also flagged as binary data,
// while a lone tab is not.
TEST(Format, FieldsInMessagesStayOnOneLine) {
  EXPECT_EQ(shown_text("abc"), "\"abc\"");
  EXPECT_EQ(shown_text("a\tb"), "\"a\\x09b\"");  // a tab is text, only shown escaped
  EXPECT_EQ(shown_text(std::string_view("\x10\0\r", 3)),
            "\"\\x10\\x00\\x0d\" (binary data where text is due)");
  EXPECT_EQ(shown_text("caf\xc3\xa9"), "\"caf\xc3\xa9\"");  // UTF-8 text passes unchanged
}

}  // namespace
}  // namespace navek::io
