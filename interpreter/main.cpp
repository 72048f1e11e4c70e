// navek: reads the command script input.dat of the working directory and runs it.
#include "interpreter/run.h"
#include "numeric/threads.h"

int main() {
  // The libraries have started; from here every variable reads as it was given (library_getenv.cpp).
  navek::numeric::release_blas_pool_hold();
  return navek::run_program();
}
