// Text fields of the program's output: one function per edit descriptor (Iw, Fw.d, Aw and their
// minimal-width forms) and the free-format items (integers 12 wide, reals in the general form 24 wide,
// complex values as two 23-wide parts in parentheses). Every text writer is composed from these.
#pragma once

#include <complex>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

namespace navek::io {

using cplx = std::complex<double>;

// Iw: right-aligned in w characters, asterisks when it does not fit; w = 0 is I0 (minimal width).
std::string fmt_i(long long v, int w);
// Fw.d: fixed point with d decimals right-aligned in w characters, asterisks when it does not fit
// (the zero before the point is dropped first when only that makes it fit); w = 0 is F0.d.
std::string fmt_f(double v, int w, int d);
// 1PEw.d (letter 'E') or 1PDw.d (letter 'D'): one digit before the point, d after, and the exponent as
// the letter and a sign with two digits, or a sign with three digits and no letter when it exceeds 99;
// right-aligned in w characters, asterisks when it does not fit.
std::string fmt_1pe(double v, int w, int d, char letter = 'E');
// The number of fields written as asterisks (a value too wide for its field, or not finite in a field too
// narrow for "NaN") since the last call, which resets it. The text writer reads it at each record's end
// to warn once per file (files.h); formatting and writing happen on the main thread, record by record.
long take_overflowed_fields();
// Aw: a text right-aligned in w characters (blanks first), or its first w characters when longer.
std::string fmt_a(std::string_view s, int w);

// The free-format general form of a 64-bit real: fixed point with 15 significant digits followed by
// five blanks when 0.1 <= |v| < 1e15, otherwise d.ddddddddddddddddE+eee (1P, three-digit exponent);
// right-aligned in `width` (24 for a real, 23 for a part of a complex value).
std::string free_real(double v, int width = 24);
std::string free_int(long long v);  // 12 characters
std::string free_complex(cplx z);   // "(" part ",", part ")"

// One item of a free-format write.
class FreeItem {
 public:
  FreeItem(const char* s) : text_(s) {}
  FreeItem(std::string_view s) : text_(s) {}
  FreeItem(const std::string& s) : text_(s) {}
  FreeItem(double v) : text_(free_real(v)) {}
  FreeItem(cplx z) : text_(free_complex(z)) {}
  template <class I, std::enable_if_t<std::is_integral_v<I>, int> = 0>
  FreeItem(I v) : text_(free_int(static_cast<long long>(v))) {}
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// The text of a free-format write with items: one blank, then the items one after the other.
std::string free_text(std::initializer_list<FreeItem> items);

// A field read from a file or the script, in double quotes, as an error message shows it: control
// characters (NUL bytes and line ends of a binary file read as text) are written \xNN, so that the
// message stays one whole line; a note then says that binary data stood where text was due.
std::string shown_text(std::string_view field);

}  // namespace navek::io
