// navek: reads the command script input.dat of the working directory and runs it.
#include "interpreter/run.h"

int main() {
  return navek::run_program();
}
