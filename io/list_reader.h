// Free-format (list-directed) reading of the command script. One read() is one read statement: it
// starts on a new line and takes values separated by blanks or commas, continuing on the following
// lines when a line holds too few; a slash ends the read and leaves the remaining variables as they
// were; an empty value between commas (or a comma first in the read) leaves its variable as it was;
// the rest of the last line read is skipped. A text value is one token, or quoted with ' or " when it
// holds blanks, commas or slashes. Reading an integer from "1.0" or from letters is an error.
#pragma once

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>

#include "base/error.h"

namespace navek::io {

// The script ended while a read still wanted values.
struct ScriptEnd : RunError {
  using RunError::RunError;
};

class ListReader {
 public:
  // One variable of a read statement.
  class Item {
   public:
    enum class Kind { kInt, kReal, kName, kWord };
    Item(std::int32_t& v) : kind_(Kind::kInt), int_(&v) {}
    Item(double& v) : kind_(Kind::kReal), real_(&v) {}
    // A file name: at most 255 characters, trailing blanks dropped. An unquoted name that a slash ends
    // directly ("res/m.txt") is taken up to the slash, with a warning that a path must be quoted. In a
    // read that still wants a name, an unquoted value that starts with a slash ("/tmp/m.txt") is an
    // error, since the slash would end the read and leave the name of an earlier command. A slash set
    // apart ("4 /") keeps that name.
    static Item name(std::string& v) { return Item(Kind::kName, v); }
    // A word such as the keyword: longer values keep their first 255 characters.
    static Item word(std::string& v) { return Item(Kind::kWord, v); }

   private:
    friend class ListReader;
    Item(Kind k, std::string& v) : kind_(k), text_(&v) {}
    Kind kind_;
    std::int32_t* int_ = nullptr;
    double* real_ = nullptr;
    std::string* text_ = nullptr;
  };

  // Opens the script; a missing or unreadable file, or one that is no regular file, is a RunError. Lines
  // end with LF, CR LF or a lone CR; one longer than kMaxLineLength (files.h) is an error.
  explicit ListReader(const std::string& path);
  // Reads from a text held in memory (tests).
  static ListReader from_text(const std::string& text);
  ~ListReader();
  ListReader(ListReader&& other) noexcept;
  ListReader(const ListReader&) = delete;
  ListReader& operator=(const ListReader&) = delete;

  void read(std::initializer_list<Item> items);
  // Line number of the last line read (1-based; 0 before the first read).
  int line() const { return line_no_; }
  void close();

 private:
  ListReader() = default;
  bool load_next_line();
  void assign(const Item& item, const std::string& token, bool quoted);

  std::FILE* file_ = nullptr;
  std::string text_;  // in-memory source
  std::size_t text_pos_ = 0;
  bool from_memory_ = false;
  std::string path_;
  std::string line_;
  std::size_t pos_ = 0;
  int line_no_ = 0;
  bool reports_line_ = false;  // the messages name this reader's line (set_diag_line)
};

// Parsers of one free-format value (exposed for tests).
std::int32_t parse_list_int(const std::string& token);
double parse_list_real(const std::string& token);

}  // namespace navek::io
