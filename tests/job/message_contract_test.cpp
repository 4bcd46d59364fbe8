// The messages of whole jobs as hosts and log readers parse them: each job's codes and texts,
// in order, against the listed ones. The listed text stands alone in the box and the log line;
// what a person needs beyond it is the message's detail, kept in the job's record. Code 0 is
// the successful job's line and no other.
#include <gtest/gtest.h>

#include <functional>

#include "acquisition/simple_scan_form.hpp"
#include "job/job_outcome.hpp"
#include "job/job_road.hpp"
#include "messages/messages.hpp"
#include "scripted_scanner.hpp"
#include "support/scripted_toolkit.hpp"
#include "support/test_support.hpp"

namespace autotallix {
namespace {

// Plays complete jobs from a table and compares what each one reports in three places: the log,
// the message boxes and the job's record. A row gives the number of pages, a function that bends
// the scanner, toolkit or settings, and the messages expected in order. The log and the record
// must hold every message, the boxes all but notices, and the detail appears only in the record's
// own field.
struct Expected {
  long code;
  std::string text;
  std::string detail;  // a part of the detail; "" when the message has none
};

struct Case {
  const char* name;
  int pages;
  // Runs after the pages are loaded and before beginJob, so it can change settings and the scanner
  // ahead of the job.
  std::function<void(test::TestState&, test::ScriptedScanner&)> arrange;
  std::vector<Expected> messages;
};

// A toolkit whose conversion fails with `result`, saying which page.
std::function<void(test::TestState&, test::ScriptedScanner&)> conversionFails(std::int32_t result) {
  // The result is captured by value because the outer function has returned by the time this runs.
  // The factory keeps its own share of the log, so toolkits it makes later can still use it.
  return [result](test::TestState& t, test::ScriptedScanner&) {
    auto log = std::make_shared<test::ScriptedToolkit::Log>();
    t.state.makePdfToolkit = [log, result] {
      return std::make_unique<test::ScriptedToolkit>(log, result, false, "page 2 cannot be read");
    };
  };
}

TEST(MessageContract, EachJobGivesTheListedCodesAndTexts) {
  const std::string succeeded = "Scan completed successfully \tScanned pages = ";
  const auto none = [](test::TestState&, test::ScriptedScanner&) {};
  const auto cancelled = [](test::TestState&, test::ScriptedScanner& scanner) { scanner.end = BatchEnd::Cancelled; };
  // A failed conversion gives two messages, its own code and text first and then the closing "Scan
  // error" with code 1. For a result with no listed text, such as 5, the toolkit's words move into
  // the text and the detail stays empty. The page count is singular for 1 only: "0 pages", "1
  // page", "2 pages".
  const Case cases[] = {
      {"three pages", 3, none, {{0, succeeded + "3", ""}}},
      {"one page", 1, none, {{0, succeeded + "1", ""}}},
      {"cancelled after one page", 1, cancelled, {{1, "Scan cancelled after 1 page", ""}}},
      {"cancelled after two pages", 2, cancelled, {{1, "Scan cancelled after 2 pages", ""}}},
      {"cancelled before a page", 0, cancelled, {{1, "Scan cancelled after 0 pages", ""}}},
      {"no scanner", 0, [](test::TestState&, test::ScriptedScanner& s) { s.takesPixelType = false; },
       {{1, "Scanner not found", ""}, {1, "Scan error", ""}}},
      {"invalid TIFF", 2, conversionFails(97),
       {{97, "97 - Invalid TIF file", "page 2 cannot be read"}, {1, "Scan error", ""}}},
      {"input not opened", 2, conversionFails(99),
       {{99, "99 - Unable to open input file for pdf conversion", "page 2"}, {1, "Scan error", ""}}},
      {"driver not registered", 2, conversionFails(-998),
       {{-998, "-998 - PDF driver is not registered", "page 2"}, {1, "Scan error", ""}}},
      {"driver not registered, -997", 2, conversionFails(-997),
       {{-997, "-997 - PDF driver is not registered", "page 2"}, {1, "Scan error", ""}}},
      {"a result without a listed text", 2, conversionFails(5),
       {{5, "5 - page 2 cannot be read", ""}, {1, "Scan error", ""}}},
      {"a stamp with characters no font has", 1,
       [](test::TestState& t, test::ScriptedScanner&) {
         // The notice names only the two characters after "Runes ", and the job still ends with
         // code 0.
         t.store().saveDefault("AddStamp", "1");
         t.store().saveDefault("StampText", "Runes \u16A0\u16C7");
       },
       {{message_code::Notice, "No installed font has these characters of the header; they show as boxes: "
                               "U+16A0 \"\u16A0\", U+16C7 \"\u16C7\"", ""},
        {0, succeeded + "1", ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TestState t;
    t.store().saveDefault("ShowMessages", "1");
    auto control = std::make_unique<test::ScriptedScanner>();
    // The reference stays good after the move below, since only ownership passes to the form and
    // the scanner itself stays where it is.
    test::ScriptedScanner& scanner = *control;
    for (int i = 0; i < c.pages; ++i) scanner.pages.push_back(test::blackWhitePage(7));
    SimpleScanForm form(std::move(control));
    t.state.g_strPath = t.dir.str();
    t.state.g_strFileName = "Job";
    c.arrange(t, scanner);
    beginJob(t.state);
    scanAndHandOff(t.state, form, ScanParameters{false, 300, pixel::BlackWhite, 100, false, false});
    concludeJob(t.state);

    const auto lines = t.logLines();
    ASSERT_EQ(lines.size(), c.messages.size());
    // The comparison counts as 1 when the first message is a notice, which is logged but gets no
    // box: the stamp case has two log lines and one box. A notice placed later in a row would not
    // be subtracted here.
    ASSERT_EQ(t.presenter->shown.size(), c.messages.size() - (c.messages.front().code == message_code::Notice));
    ASSERT_EQ(t.state.job.messages.size(), c.messages.size());
    for (std::size_t i = 0; i < c.messages.size(); ++i) {
      const Expected& expected = c.messages[i];
      const auto fields = test::split(lines[i], '\t');
      ASSERT_GE(fields.size(), 5u) << lines[i];
      std::string logged = fields[4];
      // The success text contains a tab itself, so splitting cuts it into "Scan completed
      // successfully " and "Scanned pages = 3". Joining the fields from the fifth on restores it.
      for (std::size_t f = 5; f < fields.size(); ++f) logged += "\t" + fields[f];
      EXPECT_EQ(fields[0], std::to_string(expected.code)) << lines[i];
      EXPECT_EQ(logged, expected.text);
      const JobMessage& kept = t.state.job.messages[i];
      EXPECT_EQ(kept.code, expected.code);
      EXPECT_EQ(kept.text, expected.text);
      // An empty detail needs its own check, because searching for an empty string succeeds in any
      // text.
      if (expected.detail.empty()) {
        EXPECT_EQ(kept.detail, "");
      } else {
        EXPECT_NE(kept.detail.find(expected.detail), std::string::npos) << kept.detail;
      }
    }
    // The boxes show the listed texts only.
    std::size_t box = 0;
    // The index box moves on only for messages that have a box, which keeps it in step with the
    // presenter after a notice is passed over.
    for (const Expected& expected : c.messages) {
      if (expected.code == message_code::Notice) continue;
      EXPECT_EQ(t.presenter->shown[box++].message, expected.text);
    }
  }
}

}  // namespace
}  // namespace autotallix
