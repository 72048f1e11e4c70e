// Mask files; see mask_files.h.
#include "sample/mask_files.h"

#include "interpreter/handlers.h"

namespace navek {

void savemasque(io::Units&, const FArray<std::int32_t, 3>&, const std::string&) { not_available("mask file"); }
GridSize loadmasqueparam(io::Units&, const std::string&) { not_available("mask file"); }
void loadmasque(io::Units&, FArray<std::int32_t, 3>&, const std::string&) { not_available("mask file"); }
void savemasquet(io::Units&, const FArray<std::int32_t, 3>&, const std::string&) { not_available("mask file"); }
GridSize loadmasqueparamt(io::Units&, const std::string&) { not_available("mask file"); }
void loadmasquet(io::Units&, FArray<std::int32_t, 3>&, const std::string&) { not_available("mask file"); }
void savemasquet2(io::Units&, const FArray<std::int32_t, 3>&, const std::string&) { not_available("mask file"); }
void loadmasquet2(io::Units&, FArray<std::int32_t, 3>&, const std::string&) { not_available("mask file"); }

}  // namespace navek
