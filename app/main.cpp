#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "cli.hpp"
#include "core/error.hpp"

namespace {

constexpr const char* kHelp =
    "Usage: autotallix COMMAND [ARGS]\n"
    "\n"
    "Scanning:\n"
    "  scan DIR NAME               silent scan with the saved parameters into DIR/NAME.pdf;\n"
    "                              prints the PDF's path (exit 0), or exits 1 when the scan failed\n"
    "  setup                       open the setup dialog\n"
    "  devices                     list the scanners\n"
    "  select-scanner [DEVICE] [--source SOURCE]\n"
    "                              choose the scanner for later scans\n"
    "PDF:\n"
    "  convert TIFF [PDF]          turn a TIFF into a PDF (by default beside it)\n"
    "  stamp PDF [TEXT]            stamp the header line on every page of a PDF\n"
    "  ocr PDF [LANG]              add a searchable text layer to the scanned pages of a PDF\n"
    "                              (LANG: Tesseract codes such as eng or deu+eng; by default\n"
    "                              the setting OcrLanguage, else eng)\n"
    "Settings:\n"
    "  settings get APP SECTION KEY [DEFAULT]\n"
    "  settings set APP SECTION KEY VALUE\n"
    "  settings list [APP [SECTION]]\n"
    "\n"
    "  --help, --version\n"
    "\n"
    "Exit codes: 0 success, 1 the scan failed, 2 an error (\"error N: description\").\n"
    "The settings store is $AUTOTALLIX_SETTINGS, else ~/.config/autotallix/settings.db.\n";

struct Command {
  const char* name;
  int (*run)(const autotallix::cli::Args&);
};

constexpr Command kCommands[] = {
    {"scan", autotallix::cli::scan},
    {"setup", autotallix::cli::setup},
    {"settings", autotallix::cli::settings},
    {"devices", autotallix::cli::devices},
    {"select-scanner", autotallix::cli::selectScanner},
    {"convert", autotallix::cli::convert},
    {"stamp", autotallix::cli::stamp},
    {"ocr", autotallix::cli::ocr},
};

}  // namespace

namespace autotallix::cli {

int reportError(int number, const std::string& description) {
  std::fprintf(stderr, "error %d: %s\n", number, description.c_str());
  return 2;
}

int usage(const std::string& line) {
  std::fprintf(stderr, "usage: autotallix %s\n", line.c_str());
  return 2;
}

}  // namespace autotallix::cli

int main(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    std::fputs(kHelp, argc < 2 ? stderr : stdout);
    return argc < 2 ? 2 : 0;
  }
  if (std::strcmp(argv[1], "--version") == 0) {
    std::printf("autotallix %s\n", AUTOTALLIX_VERSION);
    return 0;
  }
  const autotallix::cli::Args args(argv + 2, argv + argc);
  for (const Command& command : kCommands) {
    if (std::strcmp(argv[1], command.name) != 0) continue;
    try {
      return command.run(args);
    } catch (const autotallix::RuntimeError& error) {
      return autotallix::cli::reportError(error.number(), error.description());
    } catch (const std::exception& error) {
      return autotallix::cli::reportError(51, error.what());
    }
  }
  std::fprintf(stderr, "autotallix: unknown command \"%s\"; see autotallix --help\n", argv[1]);
  return 2;
}
