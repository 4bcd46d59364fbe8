// ocr [--auto-rotate] [--deskew] PDF [LANG]: the text layer added to a PDF in place, its pages
// shown upright and straight as asked.
#include <unistd.h>

#include <cstdio>

#include "cli.hpp"
#include "core/component_state.hpp"
#include "core/error.hpp"
#include "ocr/ocr_language.hpp"
#include "ocr/text_layer_writer.hpp"

namespace autotallix::cli {

void showRecognising(int done, int total) {
  std::fprintf(stderr, "\rrecognising page %d of %d", done < total ? done + 1 : total, total);
}

int ocr(const Args& given) {
  TextLayerOptions options;
  Args args;
  for (const std::string& arg : given) {
    if (arg == "--auto-rotate") {
      options.autoRotate = true;
    } else if (arg == "--deskew") {
      options.deskew = true;
    } else {
      args.push_back(arg);
    }
  }
  if (args.empty() || args.size() > 2) return usage("ocr");
  options.languages = args.size() == 2 ? args[1] : storedOcrLanguage(ComponentState::process().store());
  // An empty LANG with a turn or straightening asked for: those alone, no text.
  const bool textAsked = !(args.size() == 2 && args[1].empty() && (options.autoRotate || options.deskew));
  if (options.languages.empty() && textAsked) options.languages = "eng";
  ocrLanguageCodes(options.languages, "LANG");
  const bool terminal = ::isatty(STDERR_FILENO);
  if (terminal) {
    options.onProgress = showRecognising;
  }
  const TextLayerResult result = addTextLayer(args[0], options);
  if (terminal && options.onProgress && result.pages > result.withText) std::fputc('\n', stderr);
  const std::string lacks = textLayerShortfall(options).page;
  for (const PageFault& fault : result.faults) {
    std::fprintf(stderr, "page %d %s: %s\n", fault.page, lacks.c_str(), fault.description.c_str());
  }
  // A PDF that lacks text it was to get is a failed job, as a scan's text layer is.
  return result.faults.empty() ? 0 : 1;
}

}  // namespace autotallix::cli
