// TallixClass: the class a host creates to scan.
//
//   autotallix::TallixClass scanner;
//   std::int16_t status = scanner.fnTallixCmd("/srv/scans", "Invoice-0042");
//   // status 0: the PDF exists, scanner.lastPdf() names it; 1: the scan failed
//
// fnTallixCmd runs a silent scan with the saved parameters into strPath/strFileName.pdf (or the
// next free numbered name beside it); fnTallixSetup opens the setup dialog. Each call runs one
// job to its end on the caller's thread. A job that cannot be run at all (a stored value that
// cannot be read, another job still running) raises autotallix::RuntimeError, which carries a
// number and a description; a scan that fails in an orderly way returns status 1.
// All objects of a process share one component state: jobs do not overlap.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace autotallix {

struct ComponentState;

/// An automation argument: empty, Null, text, a number or a Boolean.
struct Null {};
using Variant = std::variant<std::monostate, Null, std::string, long, double, bool>;

/// The standard automation conversion to text: empty gives "", a number its text, a Boolean
/// "True" or "False"; Null raises error 94 (Invalid use of Null).
std::string variantToString(const Variant& value);

class TallixClass {
 public:
  /// An object on the process's component state.
  TallixClass();
  /// An object on `state` (tests inject their own).
  explicit TallixClass(ComponentState& state);
  ~TallixClass();
  TallixClass(const TallixClass&) = delete;
  TallixClass& operator=(const TallixClass&) = delete;

  // Plain properties: a get returns the field, a put stores a copy.
  const std::string& strPath() const noexcept { return strPath_; }
  void strPath(std::string value) { strPath_ = std::move(value); }
  const std::string& strFileName() const noexcept { return strFileName_; }
  void strFileName(std::string value) { strFileName_ = std::move(value); }
  std::int16_t UI() const noexcept { return ui_; }
  void UI(std::int16_t value) noexcept { ui_ = value; }
  std::int16_t intPeriod() const noexcept { return intPeriod_; }
  void intPeriod(std::int16_t value) noexcept { intPeriod_ = value; }
  const std::string& MyProperty() const noexcept { return myProperty_; }
  void MyProperty(std::string value) { myProperty_ = std::move(value); }

  /// Silent scan into strPath + "/" + strFileName + ".pdf"; 0 success, 1 failure. Leaves the
  /// properties strPath and strFileName unchanged.
  std::int16_t fnTallixCmd(const Variant& strPath, const Variant& strFileName);
  /// Opens the setup dialog on the folder "AppPath" (or "NA") and the name "SetupTest";
  /// returns 0 when it is closed.
  std::int16_t fnTallixSetup();

  /// The PDF that this object's last job produced, or "".
  const std::string& lastPdf() const noexcept { return lastPdf_; }

  /// How many TallixClass objects exist in the process.
  static int objectsAlive() noexcept;

 private:
  ComponentState& state_;
  std::string strPath_;
  std::string strFileName_;
  std::int16_t ui_ = 0;
  std::int16_t intPeriod_ = 0;
  std::string myProperty_;
  std::string lastPdf_;
};

}  // namespace autotallix
