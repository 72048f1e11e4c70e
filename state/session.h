// A run in progress: the command script being read, standard output, the file units and the run
// state. Every command handler receives the session.
#pragma once

#include <string>

#include "io/files.h"
#include "io/list_reader.h"
#include "io/units.h"
#include "state/run_state.h"

namespace navek {

struct Session {
  explicit Session(io::ListReader reader, io::TextOut& output = io::TextOut::standard_output())
      : script(std::move(reader)), out(output) {}
  io::ListReader script;
  io::TextOut& out;
  io::Units units;
  RunState st;
};

using Handler = void (*)(Session&);

struct Command {
  const char* keyword;
  Handler handler;
};

}  // namespace navek
