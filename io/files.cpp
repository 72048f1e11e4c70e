// Checked text and binary files; see files.h.
#include "io/files.h"

#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "base/error.h"

namespace navek::io {
namespace {

std::string sys_reason() { return std::strerror(errno); }

struct ProtectedFile {
  dev_t dev;
  ino_t ino;
  std::string name;
};
// The inputs that are being read (the command script): at most one in a run, a few in the tests.
std::vector<ProtectedFile>& protected_files() {
  static std::vector<ProtectedFile> files;
  return files;
}

// Refuses to create (and so truncate) an output file that is a protected input.
void refuse_protected(const std::string& name) {
  struct stat st {};
  if (protected_files().empty() || stat(name.c_str(), &st) != 0) return;
  for (const ProtectedFile& p : protected_files())
    if (p.dev == st.st_dev && p.ino == st.st_ino)
      fail("cannot create file \"" + name + "\": it is the command script \"" + p.name +
           "\", which an output file must not replace");
}

// An input file opened by name must be a file: a directory opens for reading but holds no records.
void require_regular(std::FILE* f, const std::string& name) {
  struct stat st {};
  if (fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
    std::fclose(f);
    fail("cannot open file \"" + name + "\": it is a directory");
  }
}

constexpr std::size_t kBufferBytes = 1 << 16;

}  // namespace

void protect_input(std::FILE* f, const std::string& name) {
  struct stat st {};
  if (f && fstat(fileno(f), &st) == 0) protected_files().push_back({st.st_dev, st.st_ino, name});
}

void release_input(std::FILE* f) {
  struct stat st {};
  if (!f || fstat(fileno(f), &st) != 0) return;
  auto& v = protected_files();
  for (auto it = v.begin(); it != v.end(); ++it)
    if (it->dev == st.st_dev && it->ino == st.st_ino) {
      v.erase(it);
      return;
    }
}

// ---------------------------------------------------------------- TextOut

TextOut::TextOut(const std::string& name) {
  name_ = name;
  refuse_protected(name);
  file_ = std::fopen(name.c_str(), "w");
  if (!file_) fail("cannot create file \"" + name + "\": " + sys_reason());
  buffer_.resize(kBufferBytes);
  std::setvbuf(file_, buffer_.data(), _IOFBF, buffer_.size());
}

TextOut& TextOut::standard_output() {
  static TextOut* out = [] {
    auto* t = new TextOut();
    t->file_ = stdout;
    t->is_stdout_ = true;
    t->name_ = "standard output";
    return t;
  }();
  return *out;
}

TextOut::~TextOut() {
  if (file_ && !is_stdout_) {
    if (!record_.empty()) std::fwrite(record_.data(), 1, record_.size(), file_);
    std::fclose(file_);
  }
}

void TextOut::write_raw(std::string_view s) {
  if (!file_) fail("write to the closed file \"" + name_ + "\"");
  if (std::fwrite(s.data(), 1, s.size(), file_) != s.size())
    fail("cannot write file \"" + name_ + "\": " + sys_reason());
}

void TextOut::end_record() {
  record_ += '\n';
  write_raw(record_);
  record_.clear();
  if (is_stdout_) std::fflush(file_);
}

void TextOut::free(std::initializer_list<FreeItem> items) {
  record_ += free_text(items);
  end_record();
}

void TextOut::free_end() {
  if (record_.empty()) record_ = " ";
  end_record();
}

void TextOut::close() {
  if (!file_ || is_stdout_) return;
  // A record left open by non-advancing writes is ended when the file is closed.
  if (!record_.empty()) end_record();
  std::FILE* f = file_;
  file_ = nullptr;
  const bool bad = std::ferror(f) != 0;
  if (std::fclose(f) != 0 || bad) fail("cannot write file \"" + name_ + "\": " + sys_reason());
}

// ---------------------------------------------------------------- fixed fields

long long parse_fixed_int(std::string_view field, const std::string& where) {
  std::string s;
  for (char c : field)
    if (c != ' ' && c != '\t') s += c;
  if (s.empty()) return 0;
  std::size_t p = 0;
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    p = 1;
  }
  if (p >= s.size()) fail(where + ": cannot read " + shown_text(field) + " as an integer");
  long long v = 0;
  for (; p < s.size(); ++p) {
    if (s[p] < '0' || s[p] > '9') fail(where + ": cannot read " + shown_text(field) + " as an integer");
    v = v * 10 + (s[p] - '0');
    if (v > std::numeric_limits<std::int32_t>::max() + 1LL)
      fail(where + ": integer " + shown_text(field) + " out of range");
  }
  return neg ? -v : v;
}

double parse_fixed_real(std::string_view field, int d, const std::string& where) {
  std::string s;
  for (char c : field)
    if (c != ' ' && c != '\t') s += c;
  if (s.empty()) return 0.0;
  auto bad = [&]() -> double { fail(where + ": cannot read " + shown_text(field) + " as a number"); };
  // Not-a-number and infinities as the writers print them.
  {
    std::string u;
    for (char c : s) u += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::size_t q = (u[0] == '+' || u[0] == '-') ? 1 : 0;
    std::string body = u.substr(q);
    if (body == "NAN") return std::numeric_limits<double>::quiet_NaN();
    if (body == "INF" || body == "INFINITY")
      return u[0] == '-' ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  std::size_t p = 0;
  std::string mant;
  if (s[p] == '+' || s[p] == '-') mant += s[p++];
  bool point = false, digit = false;
  std::string digits_only;
  for (; p < s.size(); ++p) {
    char c = s[p];
    if (c >= '0' && c <= '9') {
      mant += c;
      digit = true;
    } else if (c == '.' && !point) {
      mant += c;
      point = true;
    } else {
      break;
    }
  }
  if (!digit) return bad();
  long exponent = 0;
  bool has_exp = false;
  if (p < s.size()) {
    char c = static_cast<char>(std::toupper(static_cast<unsigned char>(s[p])));
    if (c == 'E' || c == 'D' || c == 'Q') ++p;
    else if (c != '+' && c != '-') return bad();
    if (p >= s.size()) return bad();
    std::size_t q = p;
    if (s[q] == '+' || s[q] == '-') ++q;
    if (q >= s.size()) return bad();
    for (std::size_t r = q; r < s.size(); ++r)
      if (s[r] < '0' || s[r] > '9') return bad();
    exponent = std::strtol(s.c_str() + p, nullptr, 10);
    has_exp = true;
  }
  // Without a decimal point or an exponent the last d digits are decimals.
  if (!point && !has_exp && d > 0) exponent -= d;
  std::string text = mant + "e" + std::to_string(exponent);
  return std::strtod(text.c_str(), nullptr);
}

std::string FixedLine::field(int w) {
  std::string f;
  if (pos_ < text_.size()) f = text_.substr(pos_, static_cast<std::size_t>(w));
  pos_ += static_cast<std::size_t>(w);
  return f;
}

long long FixedLine::i(int w) { return parse_fixed_int(field(w), where_); }
double FixedLine::f(int w, int d) { return parse_fixed_real(field(w), d, where_); }
std::string FixedLine::a(int w) {
  std::string f = field(w);
  f.resize(static_cast<std::size_t>(w), ' ');
  return f;
}

// ---------------------------------------------------------------- TextIn

TextIn::TextIn(const std::string& name) {
  name_ = name;
  std::FILE* f = std::fopen(name.c_str(), "r");
  if (!f) fail("cannot open file \"" + name + "\": " + sys_reason());
  require_regular(f, name);
  file_ = f;
}

TextIn::~TextIn() {
  if (file_) std::fclose(file_);
}

bool TextIn::next_line(std::string& line) {
  line.clear();
  if (!file_) return false;
  int c;
  bool any = false;
  while ((c = std::fgetc(file_)) != EOF) {
    any = true;
    if (c == '\n') break;
    line += static_cast<char>(c);
  }
  if (std::ferror(file_)) fail("cannot read file \"" + name_ + "\": " + sys_reason());
  if (!any) return false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  ++line_;
  return true;
}

FixedLine TextIn::record(const std::string& what) {
  std::string line;
  if (!next_line(line))
    fail("file \"" + name_ + "\" ends after line " + std::to_string(line_) + ", " + what + " expected");
  return FixedLine(std::move(line), "file \"" + name_ + "\" line " + std::to_string(line_));
}

void TextIn::close() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
}

// ---------------------------------------------------------------- binary records

static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big);

template <class T>
static void put_le(std::vector<char>& out, T v) {
  char b[sizeof(T)];
  std::memcpy(b, &v, sizeof(T));
  if constexpr (std::endian::native == std::endian::big) std::reverse(b, b + sizeof(T));
  out.insert(out.end(), b, b + sizeof(T));
}

template <class T>
static T get_le(const char* p) {
  char b[sizeof(T)];
  std::memcpy(b, p, sizeof(T));
  if constexpr (std::endian::native == std::endian::big) std::reverse(b, b + sizeof(T));
  T v;
  std::memcpy(&v, b, sizeof(T));
  return v;
}

RecordBuf& RecordBuf::i32(std::int32_t v) {
  put_le(bytes_, v);
  return *this;
}
RecordBuf& RecordBuf::f64(double v) {
  put_le(bytes_, v);
  return *this;
}

std::int32_t RecordView::i32(std::size_t offset) const { return get_le<std::int32_t>(p_ + offset); }
double RecordView::f64(std::size_t offset) const { return get_le<double>(p_ + offset); }

BinaryOut::BinaryOut(const std::string& name, std::size_t reclen) : reclen_(reclen) {
  name_ = name;
  refuse_protected(name);
  file_ = std::fopen(name.c_str(), "wb");
  if (!file_) fail("cannot create file \"" + name + "\": " + sys_reason());
  buffer_.resize(kBufferBytes);
  std::setvbuf(file_, buffer_.data(), _IOFBF, buffer_.size());
}

BinaryOut::~BinaryOut() {
  if (file_) std::fclose(file_);
}

void BinaryOut::write(long rec, const RecordBuf& r) {
  if (!file_) fail("write to the closed file \"" + name_ + "\"");
  if (r.bytes().size() != reclen_)
    fail("internal: record of " + std::to_string(r.bytes().size()) + " bytes for \"" + name_ + "\"");
  if (rec != next_) {
    if (std::fseek(file_, static_cast<long>((rec - 1) * static_cast<long>(reclen_)), SEEK_SET) != 0)
      fail("cannot write file \"" + name_ + "\": " + sys_reason());
  }
  if (std::fwrite(r.bytes().data(), 1, reclen_, file_) != reclen_)
    fail("cannot write file \"" + name_ + "\": " + sys_reason());
  next_ = rec + 1;
}

void BinaryOut::close() {
  if (!file_) return;
  std::FILE* f = file_;
  file_ = nullptr;
  const bool bad = std::ferror(f) != 0;
  if (std::fclose(f) != 0 || bad) fail("cannot write file \"" + name_ + "\": " + sys_reason());
}

BinaryIn::BinaryIn(const std::string& name, std::size_t reclen) : reclen_(reclen) {
  name_ = name;
  std::FILE* f = std::fopen(name.c_str(), "rb");
  if (!f) fail("cannot open file \"" + name + "\": " + sys_reason());
  require_regular(f, name);
  file_ = f;
  buffer_.resize(kBufferBytes);
  std::setvbuf(file_, buffer_.data(), _IOFBF, buffer_.size());
  if (std::fseek(file_, 0, SEEK_END) != 0) fail("cannot read file \"" + name + "\": " + sys_reason());
  const long size = std::ftell(file_);
  std::rewind(file_);
  if (size < 0) fail("cannot read file \"" + name + "\": " + sys_reason());
  if (size % static_cast<long>(reclen) != 0)
    fail("file \"" + name + "\" holds " + std::to_string(size) + " bytes, not a whole number of " +
         std::to_string(reclen) + "-byte records (a file of another kind?)");
  records_ = size / static_cast<long>(reclen);
  rec_.resize(reclen);
}

BinaryIn::~BinaryIn() {
  if (file_) std::fclose(file_);
}

RecordView BinaryIn::read(long rec) {
  if (rec < 1 || rec > records_)
    fail("file \"" + name_ + "\" is too short: record " + std::to_string(rec) + " wanted, it holds " +
         std::to_string(records_));
  if (rec != pos_) {
    if (std::fseek(file_, static_cast<long>((rec - 1) * static_cast<long>(reclen_)), SEEK_SET) != 0)
      fail("cannot read file \"" + name_ + "\": " + sys_reason());
  }
  if (std::fread(rec_.data(), 1, reclen_, file_) != reclen_)
    fail("cannot read file \"" + name_ + "\" record " + std::to_string(rec));
  pos_ = rec + 1;
  return RecordView(rec_.data(), reclen_);
}

void BinaryIn::close() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
}

}  // namespace navek::io
