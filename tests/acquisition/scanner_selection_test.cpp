// The scanner selection on a scripted source: duplex or not, a cancelled choice, no source.
#include <gtest/gtest.h>

#include "acquisition/scanner_selection.hpp"
#include "acquisition/simple_scan_form.hpp"
#include "core/text_forms.hpp"
#include "scripted_scanner.hpp"
#include "support/test_support.hpp"

namespace autotallix {
namespace {

// Runs fnSelectScanner against a ScriptedScanner and checks what it leaves in the form, in the
// stored defaults and in the scanner's call record. Each table row sets the scanner's flags and
// the form's starting duplex value, then gives the expected results. A second test compares the
// whole call record when the source has no units capability.
struct SelectionCase {
  const char* name;
  bool duplexSupported;
  bool cancelled;
  bool noSource;
  std::int16_t duplexBefore;
  // what the form and the store show afterwards
  const char* caption;
  std::int16_t capability;
  bool enabled;
  std::int16_t duplexAfter;
  const char* savedDuplex;  // "Duplex" as the click handler stored it, or null when untouched
};

TEST(SelectScanner, EdgeCases) {
  const SelectionCase cases[] = {
      {"duplex, chkDuplex ticked", true, false, false, 1, "Scripted Scanner", 1, true, 1, nullptr},
      {"duplex, chkDuplex unticked", true, false, false, 0, "Scripted Scanner", 1, true, 0, nullptr},
      {"no duplex, chkDuplex ticked", false, false, false, 1, "Scripted Scanner", 0, false, 0, "0"},
      {"cancelled: the current source still answers", true, true, false, 1, "Scripted Scanner", 1, true, 1, nullptr},
      {"no source at all", false, false, true, 1, "Previous caption", 0, false, 0, "0"},
  };
  for (const SelectionCase& c : cases) {
    SCOPED_TRACE(c.name);
    test::TestState ts;
    auto control = std::make_unique<test::ScriptedScanner>();
    // Taken before the move below: the form then owns the scanner, so this reference is good only
    // while the form lives.
    test::ScriptedScanner& scanner = *control;
    scanner.duplexSupported = c.duplexSupported;
    scanner.selectionCancelled = c.cancelled;
    scanner.noSource = c.noSource;
    SimpleScanForm form(std::move(control));
    form.scannerCaption = "Previous caption";
    form.duplex = c.duplexBefore;
    // Installed after the starting value is set, so a stored "Duplex" can only come from the
    // selection itself.
    form.onDuplexChanged = [&](std::int16_t v) { ts.store().saveDefault("Duplex", integerForm(v)); };

    fnSelectScanner(ts.state, form);

    EXPECT_EQ(form.scannerCaption, c.caption);
    EXPECT_EQ(form.duplexCapability(), c.capability);
    EXPECT_EQ(form.duplexEnabled, c.enabled);
    EXPECT_EQ(form.duplex, c.duplexAfter);
    EXPECT_EQ(ts.store().getDefault("DuplexCapability"), std::to_string(c.capability));
    // find tells an absent setting from a stored "0", which is how a row with null proves that the
    // handler never ran.
    EXPECT_EQ(ts.store().find(kAppName, kDefaultsSection, "Duplex"),
              c.savedDuplex ? std::optional<std::string>(c.savedDuplex) : std::nullopt);
    EXPECT_EQ(form.mousePointer, pointer::Default);
    // Without a source the scanner throws before recording anything, so calls is empty and front()
    // would be undefined.
    if (!c.noSource) {
      // CloseSource first; the units update gets 0 and the duplex query's value.
      EXPECT_EQ(scanner.calls.front(), "CloseSource");
      EXPECT_EQ(scanner.calls.back(), std::string("Set 258 0 ") + (c.duplexSupported ? "true" : "?"));
    }
  }
}

TEST(SelectScanner, NoUnitsSupportSkipsTheUpdate) {
  test::TestState ts;
  auto control = std::make_unique<test::ScriptedScanner>();
  test::ScriptedScanner& scanner = *control;
  scanner.unitsSupported = false;
  SimpleScanForm form(std::move(control));
  fnSelectScanner(ts.state, form);
  // Both queries return false here: the failed duplex query does not stop the units query, but the
  // failed units query leaves no "Set 258" at the end.
  EXPECT_EQ(scanner.calls, (std::vector<std::string>{"CloseSource", "SelectScanner", "ProductName", "Get 4114",
                                                     "Get 258"}));
}

}  // namespace
}  // namespace autotallix
