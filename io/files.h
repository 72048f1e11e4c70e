// Files of the program: text output with the record rules of formatted and free-format writes, text
// input read line by line and field by field, and fixed-length little-endian direct-access binary
// records. Every open, write, read and close is checked; a failure is a RunError naming the file.
//
// Output files come in two kinds, so that a failing run never loses a result that existed before:
// - a whole file (the default: every file a command names and writes at once, on the shared unit or on
//   its own, such as M_SAVE's file, the mode files, the tables, the pictures, the VRML scenes and the
//   summaries of VEC3) is written to a temporary file beside it, ".<name>.navek-XXXXXX", which replaces
//   the old file by a rename only after it was written and closed without error. A write that fails, a
//   run-ending error before the close, or a signal that ends the run remove the temporary and leave the old
//   file as it was. The new file gets the permissions of the file it replaces (of a plain create when there
//   was none); a target that is no regular file (/dev/null, a named pipe) is written in place. Where the
//   file may be written but not replaced (a folder that may not be written; a sticky folder and another
//   user's file), it is rewritten in place through the one descriptor it was opened with, and its old
//   contents are kept meanwhile in the folder of temporary files, to be put back through that
//   descriptor on any failure (never through the name, which another file may have taken meanwhile).
// - a growing file (Writing::kGrowing: the default files "fort.N" open to the end of the run, the traces
//   of EXEC and VEC3 and VEC3's per-frame tables "modes.dat" and "phases.dat") is written in place, as
//   the run goes, and each record reaches the file as it ends: a run killed or ended by an error leaves
//   the records written so far, cut only at a record boundary (a record whose write fails is removed
//   again).
// Input files must be regular files: a directory, a named pipe or a device is refused when opened, and a
// line longer than kMaxLineLength is an error. Text lines end with LF, CR LF or a lone CR.
#pragma once

#include <sys/stat.h>

#include <complex>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "io/format.h"

namespace navek::io {

// An output file must not be one that the run is using at that moment: the command script being read
// (M_SAVE 1 input.dat would destroy it), a growing file, or a whole file not yet complete such as a mode
// picture (opening it would cut the other one short or be undone when the other completes). Opening an
// output checks this; the runs in time also check their trace's name before they start. A run-ending
// error names both files. The script's reader registers the open script (by device and inode, so under
// any name) and releases it on close; outputs register themselves while they are open.
void protect_input(std::FILE* f, const std::string& name);
void release_input(std::FILE* f);
// An empty name (the script gave none) is refused here and by open_input before anything is created.
void refuse_open_output(const std::string& name);

// Where an output file goes; see the top of this file. kStandardOutput is a growing file that takes the
// place of standard output (tests, benchmarks): like standard output, its asterisks are not reported.
enum class Writing { kWholeFile, kGrowing, kStandardOutput };

// The open stream of an output file: the temporary of a whole file, or the file itself.
class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile() { discard(); }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // Creates the file (a temporary beside it for a whole file); a RunError naming it when that fails.
  void open(const std::string& name, Writing writing, bool binary);
  std::FILE* stream() const { return file_; }
  bool is_open() const { return file_ != nullptr; }
  // Checked close; a whole file then replaces the old one. On failure the temporary is removed (the old
  // contents of a file rewritten in place are put back).
  void commit();
  // Unchecked close; a whole file is dropped and the old one stays.
  void discard();
  // The whole file is complete though still open (a mode picture): its bytes are written out (checked),
  // and a signal that ends the run now lets it replace the old file, as the end of the run would.
  void mark_complete();
  // After a failed write to a growing file: cuts it back to `bytes` so that no partial record remains.
  void cut_back(long bytes);

 private:
  void open_file(const std::string& name, Writing writing, bool binary);
  void forget_temporary();
  // A whole file that cannot be replaced (a folder that may not be written, a sticky folder and another
  // user's file; `in_place` says which) is rewritten in place. It is opened once (no link followed, no
  // wait on a pipe, nothing created; it must be the file `st` describes) and from then on acted on
  // through that descriptor alone, never through its name: its old contents are copied to the folder of
  // temporary files (TMPDIR, else /tmp), refused with an error before anything is written when they
  // cannot be, and put back through the descriptor when the new file fails or a signal ends the run
  // before it is complete.
  void rewrite_in_place(const std::string& name, const std::string& target, const struct stat& st,
                        const char* mode, const std::string& in_place);
  // Puts the old contents back; "" when done, else what the message adds (where they are kept).
  std::string put_back_old_contents();
  void drop_old_contents();
  void forget_old_contents();
  std::FILE* file_ = nullptr;
  std::string name_;
  std::string target_;     // the file a temporary replaces (the name, or where its symbolic link points)
  std::string temporary_;  // empty when the file is written in place
  std::string kept_;       // the copy of the old contents of a file rewritten in place
  int file_fd_ = -1;       // a file rewritten in place: its own descriptor, for the put-back
  int kept_fd_ = -1;       // and the descriptor of the copy
  int slot_ = -1;          // registration of the temporary or the copy for a signal that ends the run
};

// The standard streams as the caller left them. A descriptor 0 or 2 that is closed (navek 0<&- 2>&-, as
// some job starters and services leave them) would be taken by the next file the run opens, and a warning
// would then be written into an output file: each is held by /dev/null (by another harmless descriptor
// when /dev/null cannot be opened), so that no file of the run ever gets it, and warnings and errors go
// nowhere, as the caller chose. A closed standard output is a RunError ("cannot write file \"standard
// output\": Bad file descriptor"): its lines are results. Called first of all, before any file is opened.
void hold_standard_streams();

// SIGTERM, SIGINT, SIGHUP, SIGQUIT and SIGPIPE (the reader of standard output gone: navek | head)
// remove the temporaries of whole files not yet complete, let the complete ones (a mode picture whose
// command ended) replace their old files, put back the old contents of files being rewritten in place,
// and end the process with the signal's status (records of growing files are already in their files). A
// signal that was ignored when the program started (nohup, a background job) stays ignored: with SIGPIPE
// ignored, a failed write to standard output is a run-ending error. Installed by the program.
void install_signal_cleanup();

// The longest line a text reader accepts (a file without line ends, such as a binary file, would
// otherwise be read as one endless line).
constexpr std::size_t kMaxLineLength = std::size_t{1} << 20;

// Reading one text line (without its line end: LF, CR LF or a lone CR) from a file or from text held in
// memory (`pos` moves on).
enum class LineRead { kEnd, kLine, kTooLong };
LineRead read_text_line(std::FILE* f, std::string& line);
LineRead read_text_line(std::string_view text, std::size_t& pos, std::string& line);

// Opens an input file for reading; refuses anything that is not a regular file. `what` names it in the
// message ("file \"m.dat\"", "the command script \"input.dat\"").
std::FILE* open_input(const std::string& name, const std::string& what, bool binary);

// Something that can sit on a unit and be closed (checked).
class UnitFile {
 public:
  virtual ~UnitFile() = default;
  virtual void close() = 0;
  // Close after an error: an output file not yet complete is dropped; an input is just closed.
  virtual void discard() { close(); }
  // The command that wrote it has ended: an output file left open is complete (OutputFile::mark_complete).
  virtual void complete() {}
  const std::string& name() const { return name_; }

 protected:
  std::string name_;
};

// A formatted sequential output file (or standard output). A record is built from pieces (non-advancing
// writes) and ended by end_record(); a free-format write puts one blank and its items at the current
// position and ends the record; an empty free-format write ends the record, leaving one blank in a record
// that is still empty.
// A value too wide for its fixed-width field (written as asterisks by the edit descriptors of format.h)
// is reported once per file with a warning naming the file and line; standard output (and a file in its
// place) is not watched: its lines are read as they stand.
class TextOut : public UnitFile {
 public:
  // Creates the file (see Writing); fails with a RunError when it cannot be created.
  explicit TextOut(const std::string& name, Writing writing = Writing::kWholeFile);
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
  // Checked close; a whole file replaces the old one here. A record left open is ended first.
  void close() override;
  // Close without a check; a whole file is dropped, the old one stays (a growing file keeps its records).
  void discard() override;
  // A record left open is ended, as close() would, and the file marked complete.
  void complete() override;
  bool open() const { return out_.is_open() || is_stdout_; }

 private:
  TextOut() = default;
  void write_record(const std::string& s);
  OutputFile out_;
  bool is_stdout_ = false;
  bool growing_ = false;
  bool watched_ = true;  // asterisks reported
  std::string record_;
  std::vector<char> buffer_;
  long lines_ = 0;  // records written
  long bytes_ = 0;  // bytes written
  bool told_stars_ = false;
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

// A fixed-length-record direct-access binary output file, a whole file; records are numbered from 1.
class BinaryOut : public UnitFile {
 public:
  BinaryOut(const std::string& name, std::size_t reclen);
  ~BinaryOut() override;
  BinaryOut(const BinaryOut&) = delete;
  BinaryOut& operator=(const BinaryOut&) = delete;
  void write(long rec, const RecordBuf& r);
  // Writes the record after the last one written.
  void append(const RecordBuf& r) { write(next_, r); }
  // Checked close, then the file replaces the old one.
  void close() override;
  // Close without a check: the file is dropped, the old one stays.
  void discard() override { out_.discard(); }
  void complete() override { out_.mark_complete(); }

 private:
  OutputFile out_;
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
