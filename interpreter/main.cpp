// navek: reads the command script input.dat of the working directory and runs it.
#include "interpreter/run.h"
#include "numeric/threads.h"

namespace {

// Run by the loader before the initialisers of the libraries (an executable's .preinit_array): the BLAS
// library must find its thread count held at one when its initialiser runs, or it starts a pool of
// threads that an address-space limit can hang for good (see hold_blas_pool).
void before_the_libraries(int, char**, char** envp) {
  navek::numeric::hold_blas_pool(envp);
}

}  // namespace

__attribute__((section(".preinit_array"),
               used)) static void (*const navek_preinit)(int, char**, char**) = before_the_libraries;

int main() {
  navek::numeric::give_back_environment();
  return navek::run_program();
}
