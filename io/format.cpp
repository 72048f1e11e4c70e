// Edit descriptors and free-format items; see format.h for the rules.
#include "io/format.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace navek::io {
namespace {

// Right-aligns s in w columns; a string as wide as w or wider, or a w of zero or less, comes back
// unchanged, never cut.
std::string pad_left(const std::string& s, int w) {
  if (w <= 0 || static_cast<int>(s.size()) >= w) return s;
  return std::string(static_cast<std::size_t>(w) - s.size(), ' ') + s;
}

// Counts the fields written as asterisks since take_overflowed_fields last read and reset it; only
// the count matters, so relaxed order is enough.
std::atomic<long> g_overflowed{0};

// Every overflowing field passes here to be counted; a width of zero or less still yields one
// asterisk.
std::string stars(int w) {
  g_overflowed.fetch_add(1, std::memory_order_relaxed);
  return std::string(static_cast<std::size_t>(w > 0 ? w : 1), '*');
}

// Text of a value that is not finite, fitted into w characters (0: as it stands).
std::string non_finite(double v, int w) {
  // NaN needs three columns. For infinity the long form is tried, then the short one: -Inf in w=5
  // gives " -Inf", in w=3 asterisks.
  if (std::isnan(v)) {
    if (w == 0) return "NaN";
    return w >= 3 ? pad_left("NaN", w) : stars(w);
  }
  const std::string sign = v < 0 ? "-" : "";
  const std::string longer = sign + "Infinity";
  const std::string shorter = sign + "Inf";
  if (w == 0) return longer;
  if (w >= static_cast<int>(longer.size())) return pad_left(longer, w);
  if (w >= static_cast<int>(shorter.size())) return pad_left(shorter, w);
  return stars(w);
}

// |v| with d decimals, rounded to nearest; always holds a decimal point.
std::string fixed_digits(double a, int d) {
  // The first call only measures; the second writes into a buffer with room for its terminating
  // NUL, which the resize then drops. "%.0f" has no point, so one is added: 3.0 with d=0 gives
  // "3.".
  int n = std::snprintf(nullptr, 0, "%.*f", d, a);
  std::string s(static_cast<std::size_t>(n) + 1, '\0');
  std::snprintf(s.data(), s.size(), "%.*f", d, a);
  s.resize(static_cast<std::size_t>(n));
  if (d == 0) s += '.';
  return s;
}

}  // namespace

long take_overflowed_fields() {
  return g_overflowed.exchange(0, std::memory_order_relaxed);
}

// With w=0 the number takes just its own width; -123 in w=3 needs four columns and becomes "***".
std::string fmt_i(long long v, int w) {
  std::string s = std::to_string(v);
  if (w == 0) return s;
  if (static_cast<int>(s.size()) > w) return stars(w);
  return pad_left(s, w);
}

// signbit keeps the sign of -0.0. Example: -0.5 with w=4, d=2 gives "-0.50", five columns;
// dropping the leading zero gives "-.50", which fits.
std::string fmt_f(double v, int w, int d) {
  if (!std::isfinite(v)) return non_finite(v, w);
  const std::string sign = std::signbit(v) ? "-" : "";
  std::string digits = fixed_digits(std::fabs(v), d);
  std::string full = sign + digits;
  if (w == 0) return full;
  if (static_cast<int>(full.size()) <= w) return pad_left(full, w);
  // Drop the optional zero before the decimal point when that alone makes the value fit.
  if (digits.size() >= 2 && digits[0] == '0' && digits[1] == '.' &&
      static_cast<int>(full.size()) - 1 <= w)
    return pad_left(sign + digits.substr(1), w);
  return stars(w);
}

// An exponent up to 99 is written as letter, sign and two digits (1.5E+05); from 100 to 999 the
// letter gives way to a third digit (1.5+123); beyond that the field is asterisks.
std::string fmt_1pe(double v, int w, int d, char letter) {
  if (!std::isfinite(v)) return non_finite(v, w);
  const std::string sign = std::signbit(v) ? "-" : "";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*E", d, std::fabs(v));
  char* epos = std::strchr(buf, 'E');
  const int ex = std::atoi(epos + 1);
  *epos = '\0';
  const int aex = std::abs(ex);
  if (aex > 999) return stars(w);
  char exp[16];
  if (aex <= 99)
    std::snprintf(exp, sizeof exp, "%c%c%02d", letter, ex < 0 ? '-' : '+', aex);
  else
    std::snprintf(exp, sizeof exp, "%c%03d", ex < 0 ? '-' : '+', aex);
  const std::string full = sign + buf + exp;
  if (static_cast<int>(full.size()) > w) return stars(w);
  return pad_left(full, w);
}

// Longer text is cut to its first w characters; shorter text is right-aligned.
std::string fmt_a(std::string_view s, int w) {
  if (static_cast<int>(s.size()) >= w) return std::string(s.substr(0, static_cast<std::size_t>(w)));
  return std::string(static_cast<std::size_t>(w) - s.size(), ' ') + std::string(s);
}

// Rounding to 15 significant digits first means 9.999999999999999 counts as exponent 1. For
// exponents -1 to 14, the fixed form keeps 15 significant digits and five trailing blanks stand
// where an exponent would be: 0.5 in width 23 is "0.500000000000000" padded to 18, then five
// blanks. Zero takes the exponent form.
std::string free_real(double v, int width) {
  if (!std::isfinite(v)) return non_finite(v, width);
  const std::string sign = std::signbit(v) ? "-" : "";
  const double a = std::fabs(v);
  if (a != 0.0) {
    // Decimal exponent after rounding to 15 significant digits decides between the two forms.
    char probe[40];
    std::snprintf(probe, sizeof probe, "%.14e", a);
    const int e10 = std::atoi(std::strchr(probe, 'e') + 1);
    if (e10 >= -1 && e10 <= 14) {
      std::string f = sign + fixed_digits(a, 14 - e10);
      return pad_left(f, width - 5) + "     ";
    }
  }
  // Exponent form with one digit before the point, 15 after and a three-digit exponent.
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.15E", a);
  char* epos = std::strchr(buf, 'E');
  const int ex = std::atoi(epos + 1);
  *epos = '\0';
  char exp[16];
  std::snprintf(exp, sizeof exp, "E%c%03d", ex < 0 ? '-' : '+', std::abs(ex));
  return pad_left(sign + buf + exp, width);
}

// Integers in free format take at least 12 columns.
std::string free_int(long long v) { return pad_left(std::to_string(v), 12); }

// Each part takes the real width of 23.
std::string free_complex(cplx z) {
  return "(" + free_real(z.real(), 23) + "," + free_real(z.imag(), 23) + ")";
}

// Every free-format record starts with one blank before its items.
std::string free_text(std::initializer_list<FreeItem> items) {
  std::string s = " ";
  for (const FreeItem& it : items) s += it.text();
  return s;
}

// Control characters and DEL are shown as \xHH; any of them other than a tab marks the field as
// binary, and the text then says so.
std::string shown_text(std::string_view field) {
  static const char hex[] = "0123456789abcdef";
  std::string out = "\"";
  bool binary = false;
  for (unsigned char c : field) {
    if (c < 0x20 || c == 0x7f) {
      binary = binary || c != '\t';
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  out += "\"";
  return binary ? out + " (binary data where text is due)" : out;
}

}  // namespace navek::io
