// The choice of the target application: what the form shows and stores after its creation in
// each situation, and what the operator's ticks and picks store.
#include <gtest/gtest.h>

#include <optional>

#include "form_fixture.hpp"

namespace autotallix::test {
namespace {

// The expected look of one control; a disabled control is expected to be off in each situation
// below.
struct Shown {
  bool enabled;
  bool on;  // ticked or selected
};

// One row of the table: what is stored before the form is made, how the three controls must look
// afterwards, and what the three keys must then hold.
struct Situation {
  const char* name;
  std::vector<Stored> stored;
  Shown addTo, tallix, murvane;
  std::optional<std::string> addToApplication, addToTallix, addToMurvane;  // nullopt: absent
};

// Section, key and value. Any EmployeeId other than the exact text "NA" counts as installed, even
// an empty one.
const Stored kTallixInstalled{"Tallix", "EmployeeId", "17"};
const Stored kMurvaneInstalled{"Murvane", "EmployeeId", "4"};

// The rows fix these rules. Without an installed application, or with AddToApplication not "1",
// the options are off and both of their keys become "0". An absent AddToApplication stays absent.
// When both keys are true Murvane wins and Tallix's key is set to "False". Making the form also
// rewrites a chosen key: AddToTallix "1" comes out as "True". With nothing chosen, both option
// keys stay absent.
const Situation kSituations[] = {
    {"neither installed, AddToApplication 1",
     {{"", "AddToApplication", "1"}, {"", "AddToTallix", "True"}},
     {false, false}, {false, false}, {false, false},
     "0", "0", "0"},
    {"neither installed, nothing stored",
     {},
     {false, false}, {false, false}, {false, false},
     std::nullopt, "0", "0"},
    {"neither installed: EmployeeId NA counts as absent",
     {{"Tallix", "EmployeeId", "NA"}, {"Murvane", "EmployeeId", "NA"}, {"", "AddToApplication", "1"}},
     {false, false}, {false, false}, {false, false},
     "0", "0", "0"},
    {"AddToApplication 0 with a stale AddToTallix, both installed",
     {kTallixInstalled, kMurvaneInstalled, {"", "AddToApplication", "0"}, {"", "AddToTallix", "True"}},
     {true, false}, {false, false}, {false, false},
     "0", "0", "0"},
    {"AddToApplication absent, only Tallix installed",
     {kTallixInstalled},
     {true, false}, {false, false}, {false, false},
     std::nullopt, "0", "0"},
    {"both installed, both keys true: Murvane wins",
     {kTallixInstalled, kMurvaneInstalled, {"", "AddToApplication", "1"}, {"", "AddToTallix", "True"},
      {"", "AddToMurvane", "True"}},
     {true, true}, {true, false}, {true, true},
     "1", "False", "True"},
    {"both installed, Tallix chosen",
     {kTallixInstalled, kMurvaneInstalled, {"", "AddToApplication", "1"}, {"", "AddToTallix", "True"},
      {"", "AddToMurvane", "False"}},
     {true, true}, {true, true}, {true, false},
     "1", "True", "False"},
    {"both installed, neither chosen",
     {kTallixInstalled, kMurvaneInstalled, {"", "AddToApplication", "1"}},
     {true, true}, {true, false}, {true, false},
     "1", std::nullopt, std::nullopt},
    {"only Murvane installed, Tallix still chosen in the store",
     {kMurvaneInstalled, {"", "AddToApplication", "1"}, {"", "AddToTallix", "True"}, {"", "AddToMurvane", "False"}},
     {true, true}, {false, false}, {true, false},
     "1", "True", "False"},
    {"only Murvane installed and chosen",
     {kMurvaneInstalled, {"", "AddToApplication", "1"}, {"", "AddToMurvane", "True"}},
     {true, true}, {false, false}, {true, true},
     "1", "False", "True"},
    {"Tallix's EmployeeId empty text counts as installed",
     {{"Tallix", "EmployeeId", ""}, {"", "AddToApplication", "1"}, {"", "AddToTallix", "True"}},
     {true, true}, {true, true}, {false, false},
     "1", "True", "False"},
    {"Tallix's EmployeeId in lower case counts as installed",
     {{"Tallix", "EmployeeId", "na"}, {"", "AddToApplication", "1"}, {"", "AddToTallix", "1"}},
     {true, true}, {true, true}, {false, false},
     "1", "True", "False"},
};

// Keeps an absent key apart from one with an empty text, which the table needs for its nullopt
// entries.
std::optional<std::string> find(const Keys& keys, const std::string& key) {
  const auto it = keys.find(key);
  if (it == keys.end()) return std::nullopt;
  return it->second;
}

TEST(TargetApplicationTest, SituationsAtCreation) {
  for (const Situation& s : kSituations) {
    SCOPED_TRACE(s.name);
    // A new fixture for each row, so that keys written by one situation are not there in the next.
    FormFixture f;
    f.store(s.stored);
    auto form = f.open();
    EXPECT_EQ(form->chkAddTo.enabled, s.addTo.enabled);
    EXPECT_EQ(form->chkAddTo.ticked(), s.addTo.on);
    EXPECT_EQ(form->optTallix.enabled, s.tallix.enabled);
    EXPECT_EQ(form->optTallix.selected(), s.tallix.on);
    EXPECT_EQ(form->optMurvane.enabled, s.murvane.enabled);
    EXPECT_EQ(form->optMurvane.selected(), s.murvane.on);
    // Taken before btClose_Click(), which writes the same three keys again.
    const Keys keys = f.keys();
    EXPECT_EQ(find(keys, "AddToApplication"), s.addToApplication);
    EXPECT_EQ(find(keys, "AddToTallix"), s.addToTallix);
    EXPECT_EQ(find(keys, "AddToMurvane"), s.addToMurvane);

    // "Close / Save" writes what the options show: a disabled option as "False".
    form->btClose_Click();
    // at() throws for an absent key, so each of the three must have been written. With only
    // Murvane installed, a stored AddToTallix of "True" survives the form's creation but becomes
    // "False" here, because the option is disabled and off.
    const Keys saved = f.keys();
    EXPECT_EQ(saved.at("AddToTallix"), s.tallix.on ? "True" : "False");
    EXPECT_EQ(saved.at("AddToMurvane"), s.murvane.on ? "True" : "False");
    EXPECT_EQ(saved.at("AddToApplication"), s.addTo.on ? "1" : "0");
  }
}

// Works on the form's own controls without showing a window; setting a value runs the same
// handlers as the operator's clicks.
TEST(TargetApplicationTest, TickPickUntickRetickAndClose) {
  FormFixture f;
  f.store({kTallixInstalled, kMurvaneInstalled});
  auto form = f.open();
  ASSERT_TRUE(form->chkAddTo.enabled);

  form->chkAddTo.setValue(1);
  EXPECT_EQ(f.keys()["AddToApplication"], "1");
  EXPECT_TRUE(form->optTallix.enabled);
  EXPECT_TRUE(form->optMurvane.enabled);
  EXPECT_FALSE(form->optTallix.selected());
  EXPECT_FALSE(form->optMurvane.selected());

  form->optTallix.setSelected(true);
  EXPECT_EQ(f.keys()["AddToTallix"], "True");
  EXPECT_EQ(f.keys()["AddToMurvane"], "False");

  // Picking one option has to release the other and rewrite both keys, so that the two are never
  // "True" together.
  form->optMurvane.setSelected(true);
  EXPECT_FALSE(form->optTallix.selected());
  EXPECT_EQ(f.keys()["AddToTallix"], "False");
  EXPECT_EQ(f.keys()["AddToMurvane"], "True");

  // Unticking releases the options and puts "0" into both keys, so the choice of Murvane is lost.
  form->chkAddTo.setValue(0);
  EXPECT_EQ(f.keys()["AddToApplication"], "0");
  EXPECT_EQ(f.keys()["AddToTallix"], "0");
  EXPECT_EQ(f.keys()["AddToMurvane"], "0");
  EXPECT_FALSE(form->optTallix.enabled || form->optMurvane.enabled);
  EXPECT_FALSE(form->optTallix.selected() || form->optMurvane.selected());

  form->chkAddTo.setValue(1);
  EXPECT_TRUE(form->optTallix.enabled && form->optMurvane.enabled);
  // Ticking again does not bring the earlier choice back, since its key was overwritten.
  EXPECT_FALSE(form->optTallix.selected() || form->optMurvane.selected());

  form->btClose_Click();
  EXPECT_EQ(f.keys()["AddToApplication"], "1");
  // Closing with no option picked turns the "0" of each key into "False", while AddToApplication
  // stays "1".
  EXPECT_EQ(f.keys()["AddToTallix"], "False");
  EXPECT_EQ(f.keys()["AddToMurvane"], "False");
}

TEST(TargetApplicationTest, TickingWithOnlyOneInstalledOffersOnlyThatOne) {
  FormFixture f;
  f.store({kTallixInstalled});
  auto form = f.open();
  form->chkAddTo.setValue(1);
  EXPECT_TRUE(form->optTallix.enabled);
  // chkAddTo can be ticked with one application installed; the missing one must stay out of reach.
  EXPECT_FALSE(form->optMurvane.enabled);
  form->optTallix.setSelected(true);
  EXPECT_EQ(f.keys()["AddToTallix"], "True");
  EXPECT_EQ(f.keys()["AddToMurvane"], "False");
}

TEST(TargetApplicationTest, DeselectingAnOptionRunsNoHandler) {
  FormFixture f;
  f.store({kTallixInstalled, {"", "AddToApplication", "1"}, {"", "AddToTallix", "True"}});
  auto form = f.open();
  ASSERT_TRUE(form->optTallix.selected());
  // A text that no handler writes, put in behind the form's back. If deselecting ran the handler,
  // it would be replaced by "True" or "False".
  f.state.settings->saveDefault("AddToTallix", "marker");
  form->optTallix.setSelected(false);
  EXPECT_EQ(f.keys()["AddToTallix"], "marker");
}

}  // namespace
}  // namespace autotallix::test
