// Placeholder until the filing lands.
#include "library/filing.hpp"

namespace autotallix {
void fnAddToApplication(ComponentState&, const std::string&) {}
}  // namespace autotallix
