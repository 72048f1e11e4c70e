// Free-format reading of the script; see list_reader.h.
#include "io/list_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "io/files.h"

namespace navek::io {
namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}
bool ends_token(char c) {
  return is_blank(c) || c == ',' || c == '/';
}

// `text` as the script would quote it: in the quotes `preferred`, or in the other kind when it holds the
// preferred one and not the other; a quote of the kind used is doubled.
std::string quoted_value(const std::string& text, char preferred = '"') {
  const char other = preferred == '"' ? '\'' : '"';
  const char q =
      text.find(preferred) != std::string::npos && text.find(other) == std::string::npos ? other : preferred;
  std::string out(1, q);
  for (char c : text) {
    out += c;
    if (c == q) out += c;
  }
  return out + q;
}

// The end of what was written from `pos` on up to the next blank or comma (a slash does not end it): the
// text a message shows in its quoted form.
std::size_t written_end(const std::string& line, std::size_t pos) {
  while (pos < line.size() && !is_blank(line[pos]) && line[pos] != ',') ++pos;
  return pos;
}

}  // namespace

std::int32_t parse_list_int(const std::string& token) {
  std::size_t p = 0;
  if (!token.empty() && (token[0] == '+' || token[0] == '-')) p = 1;
  if (p >= token.size()) fail("cannot read " + shown_text(token) + " as an integer");
  long long v = 0;
  for (std::size_t q = p; q < token.size(); ++q) {
    if (token[q] < '0' || token[q] > '9') fail("cannot read " + shown_text(token) + " as an integer");
    v = v * 10 + (token[q] - '0');
    if (v > static_cast<long long>(std::numeric_limits<std::int32_t>::max()) + 1)
      fail("integer " + shown_text(token) + " is out of range");
  }
  if (token[0] == '-') v = -v;
  if (v > std::numeric_limits<std::int32_t>::max()) fail("integer " + shown_text(token) + " is out of range");
  return static_cast<std::int32_t>(v);
}

double parse_list_real(const std::string& token) {
  // The fixed-field parser with no implied decimals reads exactly the forms a list read accepts;
  // it must not see blanks, which a token never holds.
  try {
    return parse_fixed_real(token, 0, "x");
  } catch (const RunError&) {
    fail("cannot read " + shown_text(token) + " as a number");
  }
}

ListReader::ListReader(const std::string& path) : path_(path) {
  file_ = open_input(path, "the command script \"" + path + "\"", false);
  protect_input(file_, path);
}

ListReader ListReader::from_text(const std::string& text) {
  ListReader r;
  r.from_memory_ = true;
  r.text_ = text;
  r.path_ = "(text)";
  return r;
}

ListReader::ListReader(ListReader&& o) noexcept
    : file_(o.file_),
      text_(std::move(o.text_)),
      text_pos_(o.text_pos_),
      from_memory_(o.from_memory_),
      path_(std::move(o.path_)),
      line_(std::move(o.line_)),
      pos_(o.pos_),
      line_no_(o.line_no_),
      reports_line_(o.reports_line_) {
  o.file_ = nullptr;
  o.reports_line_ = false;
}

ListReader::~ListReader() {
  close();
  // The line this reader put into the messages goes with it: a later message (of another script, or of
  // no script at all) must not name a line of this one.
  if (reports_line_) set_diag_line(0);
}

void ListReader::close() {
  if (file_) {
    release_input(file_);
    std::fclose(file_);
  }
  file_ = nullptr;
}

bool ListReader::load_next_line() {
  pos_ = 0;
  LineRead r;
  if (from_memory_) {
    r = read_text_line(text_, text_pos_, line_);
  } else {
    line_.clear();
    if (!file_) return false;
    r = read_text_line(file_, line_);
    if (std::ferror(file_)) fail("cannot read the command script: " + std::string(std::strerror(errno)));
  }
  if (r == LineRead::kEnd) return false;
  ++line_no_;
  set_diag_line(line_no_);
  reports_line_ = true;
  if (r == LineRead::kTooLong)
    fail("the line is longer than " + std::to_string(kMaxLineLength) + " characters (is \"" + path_ +
         "\" a text file?)");
  return true;
}

void ListReader::assign(const Item& item, const std::string& token, bool quoted) {
  switch (item.kind_) {
    case Item::Kind::kInt:
      if (quoted) fail("cannot read the text '" + token + "' as an integer");
      *item.int_ = parse_list_int(token);
      break;
    case Item::Kind::kReal:
      if (quoted) fail("cannot read the text '" + token + "' as a number");
      *item.real_ = parse_list_real(token);
      break;
    case Item::Kind::kName: {
      std::string s = token;
      while (!s.empty() && s.back() == ' ') s.pop_back();
      if (s.size() > 255) fail("file name longer than 255 characters: \"" + s.substr(0, 40) + "...\"");
      if (s.empty()) fail("empty file name");
      *item.text_ = s;
      break;
    }
    case Item::Kind::kWord:
      *item.text_ = token.substr(0, 255);
      while (!item.text_->empty() && item.text_->back() == ' ') item.text_->pop_back();
      break;
  }
}

void ListReader::read(std::initializer_list<Item> items) {
  if (!load_next_line()) throw ScriptEnd("the script ends here");
  const Item* it = items.begin();
  bool after_value = false;  // a value was read since the last comma
  while (it != items.end()) {
    while (pos_ < line_.size() && is_blank(line_[pos_])) ++pos_;
    if (pos_ >= line_.size()) {
      // The end of a line separates like a blank; the read goes on with the next line.
      if (!load_next_line()) throw ScriptEnd("the script ends in the middle of a read");
      continue;
    }
    const char c = line_[pos_];
    if (c == '/') {
      // A slash ends the read and the remaining variables keep their values ("4 /" keeps the earlier file
      // name, as stored scripts may rely on). In a read that still wants a file name, a slash with more
      // right after it ("/tmp/m.wrl") is a path that the user meant, not that end: taking the earlier
      // command's name (and selector, where the path stands in its place) would write or read the wrong
      // file without a word.
      const bool wants_name =
          std::any_of(it, items.end(), [](const Item& i) { return i.kind_ == Item::Kind::kName; });
      if (wants_name && pos_ + 1 < line_.size() && !is_blank(line_[pos_ + 1]) && line_[pos_ + 1] != ',') {
        fail(
            "the file name was not read, because a slash ends the line's values; a name with slashes must "
            "be quoted (" +
            quoted_value(line_.substr(pos_, written_end(line_, pos_) - pos_), '\'') + ")");
      }
      return;
    }
    if (c == ',') {
      ++pos_;
      if (after_value) {
        after_value = false;
      } else {
        ++it;  // empty value: the variable keeps its value
      }
      continue;
    }
    std::string token;
    bool quoted = false;
    if (c == '\'' || c == '"') {
      quoted = true;
      ++pos_;
      for (;;) {
        if (pos_ >= line_.size()) {
          // A keyword is never left open: a line whose first word opens a quote it does not close is no
          // command, and like every such line a comment. The word keeps its quote, so it matches no
          // keyword. Any other value must be closed.
          if (it->kind_ == Item::Kind::kWord) {
            token.insert(token.begin(), c);
            break;
          }
          fail("quoted text without its closing " + std::string(1, c));
        }
        if (line_[pos_] == c) {
          if (pos_ + 1 < line_.size() && line_[pos_ + 1] == c) {
            token += c;
            pos_ += 2;
            continue;
          }
          ++pos_;
          break;
        }
        token += line_[pos_++];
      }
    } else {
      while (pos_ < line_.size() && !ends_token(line_[pos_])) token += line_[pos_++];
    }
    assign(*it, token, quoted);
    if (!quoted && it->kind_ == Item::Kind::kName && pos_ < line_.size() && line_[pos_] == '/') {
      // A slash right after a name ends the read, as everywhere, so "res/m.txt" names the file "res":
      // kept, since stored scripts may rely on it, but a user who meant a path must hear of it. The
      // quoted form shows what was written up to the next blank or comma.
      const std::string written = token + line_.substr(pos_, written_end(line_, pos_) - pos_);
      warn("the file name \"" + *it->text_ +
           "\" ends at a slash, which ends the line's values, so the file \"" + *it->text_ +
           "\" is used; a name with slashes must be quoted (" + quoted_value(written) + ")");
    }
    ++it;
    after_value = true;
  }
}

}  // namespace navek::io
