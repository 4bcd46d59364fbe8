// The autotallix command line: one function a command. Each takes the words after the
// command's name and returns the process's exit code: 0 success, 1 a scan that failed, 2 an
// error (printed on standard error as "error N: description").
#pragma once

#include <string>
#include <vector>

namespace autotallix::cli {

using Args = std::vector<std::string>;

int scan(const Args& args);           // scan DIR NAME
int setup(const Args& args);          // setup
int settings(const Args& args);       // settings get|set|list ...
int devices(const Args& args);        // devices
int selectScanner(const Args& args);  // select-scanner [DEVICE] [--source SOURCE]
int convert(const Args& args);        // convert TIFF [PDF]
int stamp(const Args& args);          // stamp PDF [TEXT]
int ocr(const Args& args);            // ocr [--auto-rotate] [--deskew] PDF [LANG]

/// Prints "error N: description" on standard error and returns 2.
int reportError(int number, const std::string& description);
/// Shows "recognising page N of M" on standard error (N: the first page not yet done).
void showRecognising(int done, int total);
/// Prints the usage line of the command `name` on standard error and returns 2.
int usage(const std::string& name);

}  // namespace autotallix::cli
