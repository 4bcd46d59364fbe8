// A C++ host of an installed AutoTallix: runs one call and prints what came back.
//   cpp_host scan DIR   the status of a silent scan into DIR/Doc.pdf
//   cpp_host setup      the setup dialog's status, or the error it raised
#include <autotallix/tallix_class.hpp>

#include <iostream>
#include <string>

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  try {
    autotallix::TallixClass scanner;
    std::int16_t status = 0;
    if (command == "scan" && argc == 3) {
      status = scanner.fnTallixCmd(std::string(argv[2]), std::string("Doc"));
    } else if (command == "setup") {
      status = scanner.fnTallixSetup();
    } else {
      return 2;
    }
    std::cout << "status " << status << '\n';
  } catch (const autotallix::RuntimeError& error) {
    std::cout << "error " << error.number() << ": " << error.description() << '\n';
  }
  return 0;
}
