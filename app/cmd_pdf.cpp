// convert TIFF [PDF] and stamp PDF [TEXT].
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "cli.hpp"
#include "core/component_state.hpp"
#include "core/error.hpp"
#include "pdf/pdf_conversion.hpp"
#include "pdf/stamp.hpp"
#include "settings/settings_store.hpp"

namespace autotallix::cli {

int convert(const Args& args) {
  if (args.empty() || args.size() > 2) return usage("convert");
  // An empty second path stands for "no PDF given"; the path printed is the one the conversion
  // returns.
  const std::string pdf = convertTiffFile(ComponentState::process(), args[0], args.size() == 2 ? args[1] : "");
  std::printf("%s\n", pdf.c_str());
  return 0;
}

int stamp(const Args& args) {
  if (args.empty() || args.size() > 2) return usage("stamp");
  struct stat info {};
  // Checked before the settings are read, so a missing file is reported by name with the cause
  // from errno.
  if (::stat(args[0].c_str(), &info) != 0) throw fileError(errno, "Unable to open", args[0]);
  ComponentState& state = ComponentState::process();
  // The setting counts only when TEXT is left out; an empty TEXT is passed on as given.
  const std::string text = args.size() == 2 ? args[1] : state.store().getDefault("StampText", "Auto Tallix");
  fnStampPdf(state, args[0], text);
  return 0;
}

}  // namespace autotallix::cli
