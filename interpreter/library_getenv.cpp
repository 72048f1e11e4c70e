// The executable's getenv. The loader binds every library's getenv to this one, the executable's symbols
// coming first, and so the BLAS library's initialiser, which runs before main, finds its thread count held
// at one and starts no pool of threads (see getenv_holding_blas_pool in numeric/threads.h). The C
// library's own calls keep its getenv; both read the same environment, which nothing here changes.
#include "numeric/threads.h"

extern "C" char* getenv(const char* name) noexcept {
  return navek::numeric::getenv_holding_blas_pool(name);
}
