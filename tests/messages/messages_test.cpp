/*
 * Drives fnShowMessage and fnWriteLog and checks what reaches AutoTallix.log and the message box.
 * Each test gets a fresh TestState with its own folder and a stopped clock, sends messages through
 * its state, then reads back the log's raw bytes, its lines split at tabs, or the boxes the
 * presenter recorded. The stored APPPATH value chooses the log's folder, and two tests redirect
 * it. The later tests put obstacles in the way: competing processes, links, FIFOs and a full disk.
 */
#include "messages/messages.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "messages/message_presenter.hpp"
#include "support/test_support.hpp"

namespace autotallix {
namespace {

using test::split;
using test::TestState;

Clock::time_point utc(int year, int month, int day, int hour, int minute, int second) {
  return test::moment(year, month, day, hour, minute, second, true);
}

class Messages : public ::testing::Test {
 protected:
  // Month, day, hour, minute and second all have one digit, so the expected 06/08/26 09:05:07 also
  // proves the padding with zeros.
  void SetUp() override { t.state.clock = [] { return utc(2026, 6, 8, 9, 5, 7); }; }
  TestState t;
};

// Compares the whole file byte for byte. No PDF is set here, so the fourth field is empty and two
// tabs stand side by side.
TEST_F(Messages, LogLineHasFiveFieldsAndCrLf) {
  t.state.g_strPath = "/srv/scans";
  fnShowMessage(t.state, 1, "Scan error", style::Critical, kMessageTitle);
  const std::string text = test::readFile(t.dir / "AutoTallix.log");
  EXPECT_EQ(text, "1\t06/08/26 09:05:07\t/srv/scans\t\tScan error\r\n");
}

// A tab in the message is written as it is, so the line splits into six pieces instead of five;
// the blank before the tab survives too.
TEST_F(Messages, SuccessMessageCarriesItsOwnTab) {
  fnShowMessage(t.state, 0, "Scan completed successfully \tScanned pages = 3", style::Information, kMessageTitle);
  const auto lines = t.logLines();
  ASSERT_EQ(lines.size(), 1u);
  const auto pieces = split(lines[0], '\t');
  ASSERT_EQ(pieces.size(), 6u);
  EXPECT_EQ(pieces[4], "Scan completed successfully ");
  EXPECT_EQ(pieces[5], "Scanned pages = 3");
}

TEST_F(Messages, FourthFieldIsNaOrTheNameOfAnExistingPdf) {
  const std::string pdf = (t.dir / "Doc_2.pdf").string();
  std::ofstream(pdf) << "%PDF-1.4";
  struct Case {
    std::string path, pdfFile, expected;
  };
  // The path "NA" decides first, whether or not a PDF is set. With another path the field is the
  // PDF's file name without its folder, or empty when no such file exists.
  const Case cases[] = {
      {"NA", pdf, "NA"},
      {"NA", "", "NA"},
      {"/srv/scans", pdf, "Doc_2.pdf"},
      {"/srv/scans", (t.dir / "gone.pdf").string(), ""},
      {"", "", ""},
      {"na", pdf, "Doc_2.pdf"},  // the rule is case-sensitive
  };
  for (const auto& c : cases) {
    t.state.g_strPath = c.path;
    t.state.g_strPdfFile = c.pdfFile;
    fnWriteLog(t.state, 9, "m");
  }
  const auto lines = t.logLines();
  ASSERT_EQ(lines.size(), std::size(cases));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto fields = split(lines[i], '\t');
    ASSERT_EQ(fields.size(), 5u);
    EXPECT_EQ(fields[2], cases[i].path) << i;
    EXPECT_EQ(fields[3], cases[i].expected) << i;
  }
}

TEST_F(Messages, NegativeCodeAndMidnightDate) {
  t.state.clock = [] { return utc(2026, 6, 8, 0, 0, 0); };
  fnShowMessage(t.state, -998, "-998 - PDF driver is not registered", style::Critical, kMessageTitle);
  const auto fields = split(t.logLines().at(0), '\t');
  EXPECT_EQ(fields[0], "-998");
  // At exactly 00:00:00 the time is left out and the stamp is the date alone.
  EXPECT_EQ(fields[1], "06/08/26");
  EXPECT_EQ(fields[4], "-998 - PDF driver is not registered");
}

TEST_F(Messages, ShowMessagesDecidesTheBoxAtEveryMessage) {
  struct Case {
    const char* stored;  // nullptr: absent
    bool box;
  };
  // "maybe" cannot be read: the previous choice (true, from "True") stays.
  const Case cases[] = {{nullptr, false}, {"0", false}, {"1", true}, {"False", false},
                        {"True", true},   {"maybe", true}, {"0", false}, {"maybe", false}};
  // The rows share one state, so their order matters. The absent case must come first because no
  // row removes the stored value, and the second "maybe" keeps the false left by the "0" before
  // it.
  for (const auto& c : cases) {
    if (c.stored) t.store().saveDefault("ShowMessages", c.stored);
    const auto before = t.presenter->shown.size();
    fnShowMessage(t.state, 1, "Scanner not found", style::Exclamation, kMessageTitle);
    EXPECT_EQ(t.presenter->shown.size() - before, c.box ? 1u : 0u) << (c.stored ? c.stored : "(absent)");
  }
  ASSERT_FALSE(t.presenter->shown.empty());
  EXPECT_EQ(t.presenter->shown.back().caption, "Auto Tallix");
  EXPECT_EQ(t.presenter->shown.back().style, style::Exclamation);
  EXPECT_EQ(t.logLines().size(), std::size(cases));  // every message is logged, box or not
}

TEST_F(Messages, AnUnwritableLogLosesThatLineOnly) {
  t.store().saveDefault("APPPATH", (t.dir / "missing" / "folder").string());
  fnShowMessage(t.state, 1, "lost", style::Critical, kMessageTitle);
  // The first line is not saved up for later: once the folder can be reached again, only "kept" is
  // in the log.
  t.store().saveDefault("APPPATH", t.dir.str() + "/");  // a final separator still names the folder
  fnShowMessage(t.state, 1, "kept", style::Critical, kMessageTitle);
  const auto lines = t.logLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(split(lines[0], '\t').back(), "kept");
}

TEST_F(Messages, LinesOfSeveralProcessesNeverInterleave) {
  constexpr int kProcesses = 4;
  constexpr int kLines = 200;
  const std::string padding(300, 'x');
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The process and line number make each message unique, and the 300 padding characters give
      // a torn or mixed line more chances to show.
      for (int i = 0; i < kLines; ++i) fnWriteLog(t.state, p, "p" + std::to_string(p) + "-" + std::to_string(i) + padding);
      ::_exit(0);
    }
    children.push_back(pid);
  }
  // The log is complete only when every child has ended, so wait before reading it.
  for (pid_t pid : children) ::waitpid(pid, nullptr, 0);
  const auto lines = t.logLines();
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kProcesses * kLines));
  std::set<std::string> seen;
  for (const auto& line : lines) {
    const auto fields = split(line, '\t');
    ASSERT_EQ(fields.size(), 5u) << line;
    EXPECT_EQ(fields[4].substr(fields[4].size() - padding.size()), padding);
    seen.insert(fields[4]);
  }
  // With 800 lines counted above, 800 distinct messages mean that none was lost or written twice.
  EXPECT_EQ(seen.size(), lines.size());
}

// Whatever stands at the log's name in a shared AppPath, the host writes only into a regular
// file there: a planted link does not lead it to the file it names, a FIFO does not hold the
// message (nor the job) waiting for a reader, and the next message after the trap is gone is
// logged as usual.
TEST_F(Messages, TheLogIsARegularFileNeverALinksTargetNorAFifo) {
  const auto log = t.dir / "AutoTallix.log";
  const auto target = t.dir / "victim.txt";
  struct Case {
    const char* what;
    std::function<void()> plant;
  };
  const Case cases[] = {
      {"a link to a file", [&] { std::ofstream(target) << "kept\n"; std::filesystem::create_symlink(target, log); }},
      {"a dangling link", [&] { std::filesystem::create_symlink(t.dir / "made.txt", log); }},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.plant();
    // A blocking open of a FIFO for writing waits until a reader comes; the time limit catches
    // such a delay.
    const auto started = std::chrono::steady_clock::now();
    fnShowMessage(t.state, 1, "Scan error", style::Critical, kMessageTitle);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    // symlink_status looks at the link itself, so this shows the trap was neither removed nor
    // replaced by a log.
    EXPECT_EQ(std::filesystem::symlink_status(log).type(), c.what == std::string("a FIFO")
                                                              ? std::filesystem::file_type::fifo
                                                              : std::filesystem::file_type::symlink);
    // Opening a dangling link with permission to create would make the file it names.
    EXPECT_FALSE(std::filesystem::exists(t.dir / "made.txt"));
    if (std::filesystem::exists(target)) {
      EXPECT_EQ(test::readFile(target), "kept\n");
    }
    // Removing a link leaves its target, so both names are removed. In the cases without a target
    // the second call does nothing.
    std::filesystem::remove(log);
    std::filesystem::remove(target);
    fnShowMessage(t.state, 1, "after", style::Critical, kMessageTitle);
    ASSERT_EQ(t.logLines().size(), 1u);
    EXPECT_EQ(split(t.logLines()[0], '\t').back(), "after");
    // The name must be free again, or the next case could not plant its link or FIFO.
    std::filesystem::remove(log);
  }
}

// A FIFO with a reader at the log's name is not written either: the reader gets nothing.
TEST_F(Messages, AFifoWithAReaderGetsNoLine) {
  const auto log = t.dir / "AutoTallix.log";
  ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
  // O_NONBLOCK lets the reader open without a writer. With a reader present, even a non-blocking
  // open for writing would succeed, so failing to open cannot be what keeps the line out.
  const int reader = ::open(log.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  fnShowMessage(t.state, 1, "Scan error", style::Critical, kMessageTitle);
  char byte = 0;
  // Both 0 (no writer) and -1 (nothing to read) mean that no byte arrived.
  EXPECT_LE(::read(reader, &byte, 1), 0);
  ::close(reader);
}

// Line breaks inside a message (a driver's text) become blanks: one message, one line.
TEST_F(Messages, LineBreaksInAMessageBecomeBlanks) {
  fnShowMessage(t.state, 9, "could not connect:\n\tIs the server running?\r\nport 5432", style::Critical, kMessageTitle);
  const auto lines = t.logLines();
  ASSERT_EQ(lines.size(), 1u);
  const auto fields = split(lines[0], '\t');
  ASSERT_EQ(fields.size(), 6u);  // the message's own TAB stays
  // Each break character becomes one blank: "\n" gives one, "\r\n" gives two.
  EXPECT_EQ(fields[4] + "\t" + fields[5], "could not connect: \tIs the server running?  port 5432");
  EXPECT_EQ(test::readFile(t.dir / "AutoTallix.log").substr(test::readFile(t.dir / "AutoTallix.log").size() - 2), "\r\n");
}

// On a full disk a line is written whole or not at all: a line cut short is taken back, and
// the next message, once there is room, starts a line of its own.
TEST_F(Messages, AFullDiskNeverLeavesHalfALine) {
  test::SmallTmpfs disk(64 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << disk.whyNot();
  t.store().saveDefault("APPPATH", disk.path().string());
  const std::string longText(1500, 'm');
  fnWriteLog(t.state, 1, "before");
  disk.fill();
  // A tmpfs hands out whole pages. With 4 KiB pages, the one holding "before" has room for two of
  // these lines of over 1500 bytes, and the third would be cut short.
  for (int i = 0; i < 8; ++i) fnWriteLog(t.state, 9, "full " + std::to_string(i) + " " + longText);
  disk.release();
  fnWriteLog(t.state, 0, "after");
  const std::string text = test::readFile(disk / "AutoTallix.log");
  ASSERT_EQ(text.substr(text.size() - 2), "\r\n");
  std::vector<std::string> messages;
  for (const auto& line : split(text.substr(0, text.size() - 2), '\n')) {
    // Splitting at '\n' leaves a '\r' on every line but the last, whose ending was cut off above.
    const auto fields = split(line.substr(0, line.size() - (line.back() == '\r' ? 1 : 0)), '\t');
    ASSERT_EQ(fields.size(), 5u) << line.substr(0, 80);
    messages.push_back(fields[0] + " " + fields[4].substr(0, 6));
  }
  ASSERT_GE(messages.size(), 2u);
  EXPECT_EQ(messages.front(), "1 before");
  EXPECT_EQ(messages.back(), "0 after");
  // How many of the eight lines fitted is left open, even none; those between the first and last
  // must be whole "full" lines.
  for (std::size_t i = 1; i + 1 < messages.size(); ++i) EXPECT_EQ(messages[i].substr(0, 6), "9 full");
}

}  // namespace
}  // namespace autotallix
