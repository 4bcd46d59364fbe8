// The whole pipeline through the command line, on the SANE test scanner: scan, TIFF, PDF, the
// run log, and the exit codes a script relies on.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/test_support.hpp"

namespace autotallix {
namespace {

using test::split;
using test::TempDir;

struct CliResult {
  int status;
  std::string out;
  std::string err;
};

class CliScan : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(out());
    cli("settings set AutoTallix Defaults AppPath '" + dir.str() + "'");
    cli("select-scanner test:0 --source 'Automatic Document Feeder'");
  }

  std::filesystem::path out() const { return dir / "out"; }

  CliResult cli(const std::string& arguments, const std::string& saneConfig = AUTOTALLIX_SOURCE_DIR "/tests/sane") {
    // The SANE test back end leaks a buffer when its feeder runs empty and is unloaded at
    // sane_exit, where the leak checker can no longer tell whose leak it is: the program's own
    // leaks are checked by the in-process tests of the same code.
    const std::string command = descriptorLimit + test::testBackendEnvironment() + "ASAN_OPTIONS=detect_leaks=0 AUTOTALLIX_SETTINGS='" + (dir / "settings.db").string() + "' SANE_CONFIG_DIR='" +
                                saneConfig + "' LC_ALL=C " + AUTOTALLIX_CLI + " " + arguments + " 2>'" +
                                (dir / "stderr").string() + "'";
    CliResult result{};
    result.status = test::run(command, &result.out);
    result.err = test::readFile(dir / "stderr") + test::readFile(dir / "AutoTallix.log");
    return result;
  }

  void set(const std::string& key, const std::string& value) {
    cli("settings set AutoTallix Defaults " + key + " '" + value + "'");
  }

  // "code message" for every line of the run log.
  std::vector<std::string> logMessages() const {
    std::vector<std::string> messages;
    for (const auto& line : split(test::readFile(dir / "AutoTallix.log"), '\n')) {
      if (line.empty()) continue;
      const auto fields = split(line.substr(0, line.size() - 1), '\t');
      std::string message = fields[4];
      for (std::size_t i = 5; i < fields.size(); ++i) message += "\t" + fields[i];
      messages.push_back(fields[0] + " " + message);
    }
    return messages;
  }

  TempDir dir;
  std::string descriptorLimit;  // "prlimit --nofile=N env ": the program gets at most N descriptors
};

TEST_F(CliScan, FeederJobGivesTenPagePdfAndPrintsItsPath) {
  const auto result = cli("scan '" + out().string() + "' Doc");
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, (out() / "Doc.pdf").string() + "\n");
  EXPECT_EQ(test::pdfPageCount(out() / "Doc.pdf"), 10);
  EXPECT_FALSE(std::filesystem::exists(out() / "Doc.tif")) << "the TIFF goes once the PDF exists";
  EXPECT_EQ(test::run("qpdf --check '" + (out() / "Doc.pdf").string() + "' >/dev/null"), 0);
  const auto messages = logMessages();
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back(), "0 Scan completed successfully \tScanned pages = 10");
}

// On a terminal every step is shown as it happens, to its end, from before the first page.
TEST_F(CliScan, OnATerminalEachStepIsShownToItsEnd) {
  set("AddStamp", "1");
  std::string terminal;
  const std::string command = "ASAN_OPTIONS=detect_leaks=0 AUTOTALLIX_SETTINGS='" + (dir / "settings.db").string() +
                              "' SANE_CONFIG_DIR='" AUTOTALLIX_SOURCE_DIR "/tests/sane' LC_ALL=C script -qec \"" +
                              AUTOTALLIX_CLI + " scan '" + out().string() + "' Doc\" /dev/null";
  ASSERT_EQ(test::run(command, &terminal), 0) << terminal;
  for (const char* step : {"Scanning...", "Scanned pages: 1\r", "Scanned pages: 10\r", "Converting to PDF 0 of 1",
                           "Converting to PDF 1 of 1", "Stamping 1 of 1"}) {
    EXPECT_NE(terminal.find(step), std::string::npos) << step << " in " << terminal;
  }
  EXPECT_LT(terminal.find("Scanning..."), terminal.find("Scanned pages: 1"));
}

TEST_F(CliScan, AnOccupiedNameGivesTheNextFreeOneAndThatPathIsPrinted) {
  std::ofstream(out() / "Doc.pdf") << "%PDF-1.4 kept";
  const auto result = cli("scan '" + out().string() + "' Doc");
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, (out() / "Doc_1.pdf").string() + "\n");
  EXPECT_EQ(test::readFile(out() / "Doc.pdf"), "%PDF-1.4 kept");
  EXPECT_EQ(test::pdfPageCount(out() / "Doc_1.pdf"), 10);
}

TEST_F(CliScan, NoScannerIsAFailedScanWithBothMessages) {
  // The chosen scanner is unplugged and no other is configured.
  cli("settings set AutoTallix Defaults ScannerDevice genesys:libusb:009:009");
  cli("settings set AutoTallix Defaults ScannerVendor Canon");
  cli("settings set AutoTallix Defaults ScannerModel LiDE");
  TempDir emptyConfig;
  std::ofstream(emptyConfig / "dll.conf") << "\n";
  std::ofstream(out() / "Doc.pdf") << "%PDF-1.4 from an earlier run";
  const auto result = cli("scan '" + out().string() + "' Doc", emptyConfig.str());
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_FALSE(std::filesystem::exists(out() / "Doc.tif"));
  const auto messages = logMessages();
  ASSERT_GE(messages.size(), 2u);
  EXPECT_EQ(messages[messages.size() - 2], "1 Scanner not found");
  EXPECT_EQ(messages.back(), "1 Scan error");
}

TEST_F(CliScan, AStoredValueThatCannotBeReadIsAnError) {
  set("DPI", "7");
  const auto result = cli("scan '" + out().string() + "' Doc");
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err.rfind("error 9: ", 0), 0u) << result.err;
  EXPECT_TRUE(logMessages().empty());
}

TEST_F(CliScan, StampedGreyJobAtThreeHundredDpi) {
  set("PixelType", "1");
  set("DPI", "3");
  set("AddStamp", "1");
  set("StampText", "Invoices");
  const auto result = cli("scan '" + out().string() + "' Grey");
  ASSERT_EQ(result.status, 0) << result.err;
  std::string text;
  ASSERT_EQ(test::run("pdftotext -f 2 -l 2 '" + (out() / "Grey.pdf").string() + "' -", &text), 0);
  EXPECT_NE(text.find("Invoices"), std::string::npos) << text;
  EXPECT_NE(text.find("Grey.pdf"), std::string::npos) << text;
  EXPECT_NE(text.find("2/10"), std::string::npos) << text;
}

// The libraries that only some jobs need are loaded by those jobs alone: a plain scan loads
// neither qpdf and the fonts' libraries (the PDF editing module) nor unixODBC; a job that
// stamps loads the module, and its PDF has the header.
TEST_F(CliScan, OnlyAJobThatStampsLoadsThePdfLibraries) {
  auto loaded = [&](const std::string& name) {
    const std::filesystem::path trace = dir / ("ld-" + name);
    std::filesystem::create_directories(trace);
    ::setenv("LD_DEBUG", "files", 1);
    ::setenv("LD_DEBUG_OUTPUT", (trace / "files").c_str(), 1);
    const auto result = cli("scan '" + out().string() + "' " + name);
    ::unsetenv("LD_DEBUG");
    ::unsetenv("LD_DEBUG_OUTPUT");
    EXPECT_EQ(result.status, 0) << result.err;
    std::string files;
    test::run("cat '" + trace.string() + "'/files.*", &files);
    return files;
  };
  const std::string plain = loaded("Plain");
  EXPECT_NE(plain.find("libtiff"), std::string::npos) << "the loader's trace was not read";
  for (const char* library : {"libautotallix_pdf", "libqpdf", "libfontconfig", "libharfbuzz", "libgnutls", "libodbc"}) {
    EXPECT_EQ(plain.find(library), std::string::npos) << library << " loaded by a job that does not stamp";
  }
  set("AddStamp", "1");
  const std::string stamped = loaded("Stamped");
  for (const char* library : {"libautotallix_pdf", "libqpdf", "libharfbuzz"}) {
    EXPECT_NE(stamped.find(library), std::string::npos) << library << " not loaded by a job that stamps";
  }
  std::string text;
  ASSERT_EQ(test::run("pdftotext '" + (out() / "Stamped.pdf").string() + "' -", &text), 0);
  EXPECT_NE(text.find("Stamped.pdf"), std::string::npos) << text;
}

// Two jobs at once in one folder under one name: each has a TIFF of its own and gets a PDF of
// exactly its own ten pages, under two free names.
// A filing that was asked for and failed makes the job a failed one: the PDF stays where it
// was made, the run log says why, and the exit status tells the host. (The database file is
// there, so the job cannot tell before it scans that it will fail.)
TEST_F(CliScan, AFailedFilingIsAFailedJobThatKeepsItsPdf) {
  std::filesystem::create_directories(dir / "no-library");
  std::ofstream(dir / "no-library" / "post_db.mdb") << "not a document database";
  set("AddToApplication", "1");
  set("AddToTallix", "1");
  cli("settings set Tallix Defaults EmployeeId demo");
  cli("settings set Tallix Defaults EMPLOYEEID demo");
  cli("settings set Tallix TitleBar sqlver 0");
  cli("settings set Tallix Locations DBpath '" + (dir / "no-library").string() + "'");
  const auto result = cli("scan '" + out().string() + "' Doc");
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_EQ(test::pdfPageCount(out() / "Doc.pdf"), 10);
  const auto messages = logMessages();
  ASSERT_GE(messages.size(), 2u);
  EXPECT_EQ(messages[messages.size() - 2].rfind("9 ", 0), 0u) << messages[messages.size() - 2];
  EXPECT_NE(messages[messages.size() - 2].find("no-library"), std::string::npos) << messages[messages.size() - 2];
  EXPECT_EQ(messages.back(), "1 Scan error");
}

// A program that runs out of descriptors says so, at whichever step it runs out: the
// system's own error, not the scanner's "I/O error" nor a name of a temporary file.
TEST_F(CliScan, RunningOutOfDescriptorsIsReportedAsSuch) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers' run time needs descriptors of its own (UBSan's type check probes memory
  // through a pipe): under such a limit it reports faults of its own making.
  GTEST_SKIP() << "not under the sanitizers";
#endif
  int failed = 0;
  for (int limit = 5; limit <= 16; ++limit) {
    SCOPED_TRACE(limit);
    descriptorLimit = "prlimit --nofile=" + std::to_string(limit) + " env ";
    const auto result = cli("scan '" + out().string() + "' Doc");
    descriptorLimit.clear();
    if (result.status != 0) {
      ++failed;
      EXPECT_NE(result.err.find("Too many open files"), std::string::npos) << result.err;
    }
    EXPECT_EQ(result.err.find("atx-tmp"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("Error during device I/O"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("Operation not supported"), std::string::npos) << result.err;
    std::filesystem::remove(dir / "AutoTallix.log");
  }
  EXPECT_GE(failed, 3);  // the limits reach the settings store, the scanner and the PDF
}

TEST_F(CliScan, TwoJobsInOneFolderUnderOneNameEachGetTheirOwnPages) {
  // Grey pages at 300 dpi: each job takes long enough for the two to run side by side.
  set("PixelType", "1");
  set("DPI", "3");
  const std::string job = test::testBackendEnvironment() + "ASAN_OPTIONS=detect_leaks=0 AUTOTALLIX_SETTINGS='" + (dir / "settings.db").string() +
                          "' SANE_CONFIG_DIR='" AUTOTALLIX_SOURCE_DIR "/tests/sane' LC_ALL=C " AUTOTALLIX_CLI " scan '" +
                          out().string() + "' Doc >/dev/null 2>>'" + (dir / "stderr").string() + "'";
  const int status = test::run(job + " & a=$!; " + job + " & b=$!; wait $a && wait $b");
  ASSERT_EQ(status, 0) << test::readFile(dir / "stderr") << test::readFile(dir / "AutoTallix.log");
  EXPECT_EQ(test::pdfPageCount(out() / "Doc.pdf"), 10);
  EXPECT_EQ(test::pdfPageCount(out() / "Doc_1.pdf"), 10);
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(out())) ++files;
  EXPECT_EQ(files, 2u) << "no TIFF or temporary file is left";
}

// A TIFF that an earlier job left, and a link planted under the TIFF's name, are left alone:
// the job's pages go into a TIFF of its own, and its PDF has exactly its own pages.
TEST_F(CliScan, ALeftTiffAndAPlantedLinkAreNeverWrittenInto) {
  std::ofstream(dir / "victim") << "victim";
  std::filesystem::create_symlink(dir / "victim", out() / "Doc.tif");
  std::filesystem::create_symlink(dir / "victim", out() / "Doc_1.tif");
  const auto first = cli("scan '" + out().string() + "' Doc");
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(test::pdfPageCount(out() / "Doc.pdf"), 10);
  EXPECT_EQ(test::readFile(dir / "victim"), "victim");
  EXPECT_TRUE(std::filesystem::is_symlink(out() / "Doc.tif"));
  EXPECT_FALSE(std::filesystem::exists(out() / "Doc_2.tif"));

  // A link planted under the PDF's name is not written through either, with "Overwrite" on.
  set("Overwrite", "1");
  std::filesystem::remove(out() / "Doc.pdf");
  std::filesystem::create_symlink(dir / "victim", out() / "Doc.pdf");
  const auto second = cli("scan '" + out().string() + "' Doc");
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(test::readFile(dir / "victim"), "victim");
  EXPECT_FALSE(std::filesystem::is_symlink(out() / "Doc.pdf"));
  EXPECT_EQ(test::pdfPageCount(out() / "Doc.pdf"), 10);
}


}  // namespace
}  // namespace autotallix

