// devices and select-scanner. Placeholder until the SANE back end lands.
#include "cli.hpp"
#include "core/error.hpp"

namespace autotallix::cli {

int devices(const Args&) { return reportError(err::ScannerError, "No scanner back end is built in yet"); }
int selectScanner(const Args&) { return reportError(err::ScannerError, "No scanner back end is built in yet"); }

}  // namespace autotallix::cli
