#include "acquisition/sane_names.hpp"

#include <strings.h>

namespace autotallix {

bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace autotallix
