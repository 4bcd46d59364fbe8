/*
 * Picks the command named by the first word, runs it and returns its result as the exit code. One
 * table, kCommands, feeds the lookup, the overview, the help of each command and the usage line
 * printed for wrong arguments. main answers requests for help or the version before a command
 * function is called, then removes the first "--" and hands over the remaining words. A
 * RuntimeError or other std::exception thrown by a command ends in reportError, which prints it
 * and gives exit code 2.
 */
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>

#include "cli.hpp"
#include "core/error.hpp"

namespace autotallix::cli {
namespace {

// One row of the command table. The strings are literals, so rows and pointers to them stay valid
// for the whole run.
struct Command {
  const char* name;
  // Gets the words after the command's name, without the first "--"; its result becomes the exit
  // code of the process.
  int (*run)(const Args&);
  const char* synopsis;  // after "autotallix "
  const char* summary;   // one line for the overview
  // Printed as it stands, so it has to bring its own line breaks, the last one included.
  const char* details;   // the rest of the command's help
};

// The order here is the order in the overview. A new command needs only a row here and its
// function declared in cli.hpp. Names must differ, as the lookup stops at the first match.
constexpr Command kCommands[] = {
    {"scan", scan, "scan DIR NAME", "silent scan with the saved parameters into DIR/NAME.pdf",
     "Scans with the saved parameters into DIR/NAME.pdf (with \"Overwrite\" 0 and that name taken,\n"
     "the first free DIR/NAME_1.pdf, DIR/NAME_2.pdf, ...) and prints the PDF's path. DIR must be an\n"
     "existing folder (a relative one is taken from the current folder) and NAME a file name\n"
     "without .pdf; either empty is refused before the scanner is opened. Each step (the pages\n"
     "scanned so far, the conversion, the stamp, the text layer, the filing) is shown on standard\n"
     "error when it is a terminal. Ctrl+C, SIGTERM or SIGHUP cancel the job, also during its text\n"
     "layer or filing: the pages so far are kept in a PDF and nothing is filed. With\n"
     "\"SkipBlankPages\" 1, the blank pages left out of the PDF are counted on standard error.\n"
     "Exit status: 0 the PDF is there; 1 the scan failed or was cancelled (its messages and the\n"
     "run log's path are printed on standard error); 2 an error.\n"},
    {"setup", setup, "setup", "open the setup dialog",
     "Opens the setup dialog, in which the scanner is chosen, the parameters are set and test\n"
     "scans are run. Needs a display.\n"},
    {"devices", devices, "devices", "list the scanners (* marks the chosen one)",
     "Lists the scanners SANE finds: device name, vendor and model, type, sources.\n"},
    {"select-scanner", selectScanner, "select-scanner [DEVICE] [--source SOURCE]",
     "choose the scanner for later scans",
     "Chooses the scanner later scans use, and its source (the device's default without\n"
     "--source). Without DEVICE, lists the scanners and asks on the terminal; an empty answer\n"
     "cancels and keeps the earlier choice (exit status 1). Exits 2 when no scanner is found or\n"
     "none was chosen.\n"},
    {"convert", convert, "convert TIFF [PDF]", "turn a TIFF into a PDF (by default beside it)",
     "Turns any TIFF (one that a failed scan left, say) into a PDF: PDF, or the TIFF's name with\n"
     ".pdf. Prints the PDF's path.\n"},
    {"stamp", stamp, "stamp PDF [TEXT]", "stamp the header line on every page of a PDF",
     "Stamps TEXT (by default the setting \"StampText\") as the header line of every page of\n"
     "PDF, in place: an update is appended to the file, whose own bytes (and a signature over\n"
     "them) stay as they are. A read-only file, anything but a regular file, a PDF without\n"
     "pages, one whose owner forbids changes and a signed one that could only be rewritten are\n"
     "refused and left as they are.\n"},
    {"ocr", ocr, "ocr [--auto-rotate] [--deskew] PDF [LANG]",
     "add a searchable text layer to the scanned pages of a PDF",
     "Recognises the text of every page of PDF that shows a scanned image and no text of its\n"
     "own (a header stamp does not count), and adds it as invisible text, in place: the images\n"
     "stay as they are. LANG is Tesseract's language codes, such as eng or deu+eng (by default\n"
     "the setting \"OcrLanguage\", else eng); each needs its Debian package tesseract-ocr-LANG.\n"
     "Pages are recognised in parallel, one worker a core (AUTOTALLIX_OCR_THREADS sets fewer);\n"
     "the page reached is shown on standard error when it is a terminal. A page that cannot be\n"
     "read is named on standard error and left without text; the exit status is then 1.\n"
     "--auto-rotate shows a page found upside down or sideways upright (its /Rotate; this needs\n"
     "tesseract-ocr-osd), --deskew draws a skewed page straight (the matrix that places its\n"
     "image); the image data stays byte for byte. With either, an empty LANG ('') adds no text.\n"},
    {"settings", settings,
     "settings get APP SECTION KEY [DEFAULT] | set APP SECTION KEY VALUE | list [APP [SECTION]]",
     "read, write and list the settings store",
     "Values are text addressed by application, section and key, compared without regard to\n"
     "case. The component's own keys are in application AutoTallix, section Defaults; set warns on\n"
     "standard error of a value for one of them that a scan refuses or corrects, saying what the\n"
     "scan does with it, and of a key the component does not read at all; it stores it all the\n"
     "same. get prints DEFAULT when the value is not stored; without DEFAULT it then prints\n"
     "nothing and exits 1 (an empty value exits 0). A store that may only be read is read; set\n"
     "then fails with error 70.\n"
     "The store is $AUTOTALLIX_SETTINGS (its folder must exist), else\n"
     "$XDG_CONFIG_HOME/autotallix/settings.db, else ~/.config/autotallix/settings.db.\n"},
};

// Not a row of the table: main tests for it before the lookup, and help describes it by hand.
constexpr const char* kHelpCommand = "help";

// Matches the whole name, case included: "Scan" or "sca" finds nothing. The result points into
// kCommands, or is null for an unknown name, which each caller has to handle.
const Command* findCommand(std::string_view name) {
  for (const Command& command : kCommands) {
    if (name == command.name) return &command;
  }
  return nullptr;
}

// The caller picks the stream: standard output when the overview was asked for, standard error
// when the command is missing.
void printOverview(std::FILE* out) {
  std::fputs("Usage: autotallix COMMAND [ARGS]\n\n", out);
  for (const Command& command : kCommands) {
    std::fprintf(out, "  %s\n      %s\n", command.synopsis, command.summary);
  }
  // help and the two options have no row in kCommands, so their lines are written out here and
  // must be kept in step with main by hand.
  std::fputs("  help [COMMAND]\n      this overview, or one command's usage\n"
             "\n  --help, --version\n\n"
             "Exit status: 0 success, 1 the scan failed, 2 an error (\"error N: description\").\n"
             "Every command takes --help. See autotallix(1).\n",
             out);
}

void printCommandHelp(const Command& command) {
  std::printf("Usage: autotallix %s\n\n%s", command.synopsis, command.details);
}

// A command's help is asked for by --help or -h among its words (before a "--").
bool asksForHelp(const Args& args) {
  // "stamp a.pdf -h" shows the help, whereas "stamp a.pdf -- -h" stamps the text "-h", because the
  // search stops at the "--".
  for (const std::string& arg : args) {
    if (arg == "--") return false;
    if (arg == "--help" || arg == "-h") return true;
  }
  return false;
}

// Without a word it prints the overview, with a command's name that command's help. An unknown
// name gives 2, like an unknown command in main.
int help(const Args& args) {
  if (args.empty()) {
    printOverview(stdout);
    return 0;
  }
  const Command* command = args.size() == 1 ? findCommand(args[0]) : nullptr;
  // Has to come before the null test below: "help" is not in the table, so the lookup has left
  // command null for it.
  if (args.size() == 1 && args[0] == kHelpCommand) {
    std::printf("Usage: autotallix help [COMMAND]\n\nThe overview, or COMMAND's usage.\n");
    return 0;
  }
  if (command == nullptr) {
    std::fprintf(stderr, "autotallix: no command \"%s\"; see autotallix help\n", args[0].c_str());
    return 2;
  }
  printCommandHelp(*command);
  return 0;
}

}  // namespace

int reportError(int number, const std::string& description) {
  std::fprintf(stderr, "error %d: %s\n", number, description.c_str());
  return 2;
}

// The commands pass their own name as a literal, which has to match the table's spelling; for a
// name not found there, the name itself stands in for the synopsis.
int usage(const std::string& name) {
  const Command* command = findCommand(name);
  std::fprintf(stderr, "usage: autotallix %s\n(see autotallix help %s)\n", command ? command->synopsis : name.c_str(),
               name.c_str());
  return 2;
}

}  // namespace autotallix::cli

int main(int argc, char** argv) {
  using namespace autotallix::cli;
  // Tested first, since argv[1] is read right after. A missing command is an error, hence standard
  // error and 2, unlike the same overview asked for with --help.
  if (argc < 2) {
    printOverview(stderr);
    return 2;
  }
  const std::string_view name = argv[1];
  if (name == "--help" || name == "-h") {
    printOverview(stdout);
    return 0;
  }
  if (name == "--version") {
    std::printf("autotallix %s\n", AUTOTALLIX_VERSION);
    return 0;
  }
  // Skips the program's name and the command's, so args[0] is the first word after the command;
  // with none, args is empty.
  Args args(argv + 2, argv + argc);
  if (name == kHelpCommand) return help(args);
  const Command* command = findCommand(name);
  if (command == nullptr) {
    std::fprintf(stderr, "autotallix: unknown command \"%s\"; see autotallix help\n", argv[1]);
    return 2;
  }
  // Must run while the "--" is still among the words, since asksForHelp relies on it to know where
  // to stop.
  if (asksForHelp(args)) {
    printCommandHelp(*command);
    return 0;
  }
  // "--" ends the options: what follows is taken as it is (a file named "--help", say).
  for (auto it = args.begin(); it != args.end(); ++it) {
    // Only the first "--" goes; a second one reaches the command as an ordinary word. The erase
    // invalidates the iterator, so the loop has to end here.
    if (*it == "--") {
      args.erase(it);
      break;
    }
  }
  // The commands let their exceptions through to here. A RuntimeError keeps its own number; any
  // other std::exception is reported as error 51. Both lead to exit code 2.
  try {
    return command->run(args);
  } catch (const autotallix::RuntimeError& error) {
    return reportError(error.number(), error.description());
  } catch (const std::exception& error) {
    return reportError(51, error.what());
  }
}
