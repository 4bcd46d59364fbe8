// Setting the component up from code: the scanners there are, the scanner later scans use, and
// the component's settings ("AutoTallix"/"Defaults"), so that a host need not run the CLI or
// the dialog, nor write the settings store itself.
//
//   for (const autotallix::Scanner& scanner : autotallix::listScanners())
//     std::cout << scanner.device << ' ' << scanner.vendor << ' ' << scanner.model << '\n';
//   autotallix::chooseScanner("test:0", "Automatic Document Feeder");
//   autotallix::setSetting("DPI", "3");          // 300 dpi
//   std::optional<std::string> dpi = autotallix::getSetting("DPI");
//
// Each call raises autotallix::RuntimeError when it cannot be done. They may come from any
// thread. The scanner calls raise error 1001 while a scan job or the setup dialog runs in the
// process (the device is the job's then); the settings calls work at any time, and a job reads
// each setting when it needs it, so a change reaches the next read.
#pragma once

#include <autotallix/export.h>
#include <autotallix/runtime_error.hpp>

#include <optional>
#include <string>
#include <vector>

namespace autotallix {

/// A scanner that SANE finds.
struct Scanner {
  std::string device;  // the SANE device name, e.g. "test:0" or "genesys:libusb:001:004"
  std::string vendor;
  std::string model;
  std::string type;                  // e.g. "flatbed scanner"
  std::vector<std::string> sources;  // e.g. "Flatbed", "Automatic Document Feeder"
};

/// The scanner later scans use, as the choice stored it.
struct ChosenScanner {
  std::string device;
  std::string source;       // empty: the device's own default
  std::string productName;  // what the dialog shows beside "Scanner Name"
  bool duplexCapable = false;
};

/// The scanners there are, with their sources. Looking for network scanners can take seconds.
AUTOTALLIX_API std::vector<Scanner> listScanners();

/// Chooses the scanner (and its source; empty for the device's default) for later scans, as
/// "Select Scanner" in the dialog does: stores "ScannerDevice", "ScannerSource", "ScannerVendor",
/// "ScannerModel" and "DuplexCapability". Raises error 1010 for a device that is not found and
/// 5 for a source the device does not offer.
AUTOTALLIX_API ChosenScanner chooseScanner(const std::string& device, const std::string& source = {});

/// The stored text of one of the component's settings (names compare without regard to case),
/// or nullopt when it is not stored (the component then uses its default).
AUTOTALLIX_API std::optional<std::string> getSetting(const std::string& key);

/// Stores one of the component's settings. A value a scan job would refuse ("DPI" 7,
/// "PixelType" "grey", 4 or -1, an "Overwrite" of "True", an "OcrLanguage" whose data is not
/// installed...) is refused with the error the job would raise (9, 13, 380, 6, 5, 1040), and
/// nothing is stored; `autotallix settings set` warns of the same values. A value the job
/// corrects (a negative "ScanTimeout": the default of 60 s) is stored.
AUTOTALLIX_API void setSetting(const std::string& key, const std::string& value);

}  // namespace autotallix
