// Files of the program: text output with the record rules of formatted and free-format writes, text
// input read line by line and field by field, and fixed-length little-endian direct-access binary
// records. Every open, write, read and close is checked; a failure is a RunError naming the file.
#pragma once

#include <complex>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "io/format.h"

namespace navek::io {

// The command script must never be replaced by an output file of its own run (M_SAVE 1 input.dat would
// destroy it while it is read). Its reader registers the open file; creating an output file that is the
// same file (by device and inode, under any name) is then a run-ending error. Released on close.
void protect_input(std::FILE* f, const std::string& name);
void release_input(std::FILE* f);

// Something that can sit on a unit and be closed (checked).
class UnitFile {
 public:
  virtual ~UnitFile() = default;
  virtual void close() = 0;
  const std::string& name() const { return name_; }

 protected:
  std::string name_;
};

// A formatted sequential output file (or standard output). A record is built from pieces (non-advancing
// writes) and ended by end_record(); a free-format write puts one blank and its items at the current
// position and ends the record; an empty free-format write ends the record, leaving one blank in a record
// that is still empty.
class TextOut : public UnitFile {
 public:
  // Creates (replacing) the file; fails with a RunError when it cannot be created.
  explicit TextOut(const std::string& name);
  // Standard output: every record is flushed as it ends.
  static TextOut& standard_output();
  ~TextOut() override;
  TextOut(const TextOut&) = delete;
  TextOut& operator=(const TextOut&) = delete;

  void put(std::string_view piece) { record_ += piece; }
  void end_record();
  void record(std::string_view text) {
    put(text);
    end_record();
  }
  void free(std::initializer_list<FreeItem> items);
  void free_end();
  void close() override;
  bool open() const { return file_ != nullptr; }

 private:
  TextOut() = default;
  void write_raw(std::string_view s);
  std::FILE* file_ = nullptr;
  bool is_stdout_ = false;
  std::string record_;
  std::vector<char> buffer_;
};

// One text record being read with a fixed layout: fields are taken from consecutive columns; a line
// shorter than the layout reads as padded with blanks; blanks inside a numeric field are ignored and a
// blank field reads as 0; a real field without a point has an implied point before its last d digits.
class FixedLine {
 public:
  FixedLine(std::string text, std::string where) : text_(std::move(text)), where_(std::move(where)) {}
  long long i(int w);
  double f(int w, int d);
  std::string a(int w);
  void skip(int w) { pos_ += static_cast<std::size_t>(w); }
  // Characters left on the line from the current column.
  std::size_t remaining() const { return pos_ < text_.size() ? text_.size() - pos_ : 0; }
  const std::string& text() const { return text_; }
  const std::string& where() const { return where_; }

 private:
  std::string field(int w);
  std::string text_;
  std::string where_;
  std::size_t pos_ = 0;
};

// Parsers of one fixed field; `where` names the file and line for the error message.
long long parse_fixed_int(std::string_view field, const std::string& where);
double parse_fixed_real(std::string_view field, int d, const std::string& where);

// A formatted sequential input file, read line by line.
class TextIn : public UnitFile {
 public:
  // Opens an existing file; fails with a RunError naming the file when it is missing or unreadable.
  explicit TextIn(const std::string& name);
  ~TextIn() override;
  TextIn(const TextIn&) = delete;
  TextIn& operator=(const TextIn&) = delete;
  // Next line without its end-of-line characters; false at the end of the file.
  bool next_line(std::string& line);
  // Next line as a record to read with a layout; fails when the file has ended (`what` says what was due).
  FixedLine record(const std::string& what);
  int line_number() const { return line_; }
  void close() override;

 private:
  std::FILE* file_ = nullptr;
  int line_ = 0;
};

// Builds one fixed-length binary record, little-endian.
class RecordBuf {
 public:
  explicit RecordBuf(std::size_t reclen) { bytes_.reserve(reclen); }
  RecordBuf& i32(std::int32_t v);
  RecordBuf& f64(double v);
  RecordBuf& c128(std::complex<double> z) { return f64(z.real()).f64(z.imag()); }
  RecordBuf& zeros(std::size_t n) {
    bytes_.insert(bytes_.end(), n, '\0');
    return *this;
  }
  void clear() { bytes_.clear(); }
  const std::vector<char>& bytes() const { return bytes_; }

 private:
  std::vector<char> bytes_;
};

// A fixed-length-record direct-access binary output file; records are numbered from 1.
class BinaryOut : public UnitFile {
 public:
  BinaryOut(const std::string& name, std::size_t reclen);
  ~BinaryOut() override;
  BinaryOut(const BinaryOut&) = delete;
  BinaryOut& operator=(const BinaryOut&) = delete;
  void write(long rec, const RecordBuf& r);
  // Writes the record after the last one written.
  void append(const RecordBuf& r) { write(next_, r); }
  void close() override;

 private:
  std::FILE* file_ = nullptr;
  std::size_t reclen_;
  long next_ = 1;
  std::vector<char> buffer_;
};

// Reads fields of one binary record, little-endian.
class RecordView {
 public:
  RecordView(const char* p, std::size_t n) : p_(p), n_(n) {}
  std::int32_t i32(std::size_t offset) const;
  double f64(std::size_t offset) const;
  std::complex<double> c128(std::size_t offset) const { return {f64(offset), f64(offset + 8)}; }

 private:
  const char* p_;
  std::size_t n_;
};

// A fixed-length-record direct-access binary input file. Opening checks that it exists and that its
// size is a whole number of records; reading a record beyond the end is an error naming the file.
class BinaryIn : public UnitFile {
 public:
  BinaryIn(const std::string& name, std::size_t reclen);
  ~BinaryIn() override;
  BinaryIn(const BinaryIn&) = delete;
  BinaryIn& operator=(const BinaryIn&) = delete;
  long records() const { return records_; }
  RecordView read(long rec);
  void close() override;

 private:
  std::FILE* file_ = nullptr;
  std::size_t reclen_;
  long records_ = 0;
  long pos_ = 1;  // record the file position is at
  std::vector<char> rec_;
  std::vector<char> buffer_;
};

}  // namespace navek::io
