// The file units of a run. Every file that a command names or builds goes through the one shared unit:
// opening a file there first closes the file still open on it (a mode picture is left open after it is
// written and completed this way). Output to a unit number that was never opened goes to its default
// file "fort.N", created at the first write and kept open to the end of the run (a growing file, each
// record written as it ends). The runs in time open their trace files, and the mode-projection run its
// frame and summary tables, on their own (plain TextOut objects), not here.
//
// A file on the shared unit is a whole file (files.h): it replaces the old file of its name when it is
// closed. After a run-ending error, a file the failing command was still writing is dropped (the old
// file stays); one that an earlier command completed and left open (a mode picture) is kept.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "io/files.h"

namespace navek::io {

class Units {
 public:
  Units() = default;
  Units(const Units&) = delete;
  Units& operator=(const Units&) = delete;
  ~Units();

  // Open a file on the shared unit, closing (checked) what was open there.
  TextOut& open_text_out(const std::string& name);
  TextIn& open_text_in(const std::string& name);
  BinaryOut& open_binary_out(const std::string& name, std::size_t reclen);
  BinaryIn& open_binary_in(const std::string& name, std::size_t reclen);
  // Close the file on the shared unit (checked); nothing happens when none is open.
  void close_shared();

  // The default file "fort.<unit>" of a unit that is never opened by name.
  TextOut& default_unit(int unit);

  // The file left open on the shared unit is complete: its bytes are written out (a failure is the
  // command's error) and a signal that ends the run keeps it from now on. The picture commands say so
  // before they report ok; the command loop after every command (end_of_command).
  void complete_shared() {
    if (shared_) shared_->complete();
    shared_complete_ = shared_ != nullptr;
  }
  // The command loop says that a command has returned: a file it left open on the shared unit is
  // complete.
  void end_of_command() { complete_shared(); }

  // End of run: closes the shared unit and every default file, checked.
  void close_all();
  // End of run after an error: keeps what is complete (see above), drops the rest; never throws.
  void close_after_error();

 private:
  std::unique_ptr<UnitFile> shared_;
  bool shared_complete_ = false;
  std::map<int, std::unique_ptr<TextOut>> defaults_;
};

}  // namespace navek::io
