// The whole pipeline through the command line, on the SANE test scanner: scan, TIFF, PDF, the
// run log, and the exit codes a script relies on.
#include <gtest/gtest.h>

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
    const std::string command = "AUTOTALLIX_SETTINGS='" + (dir / "settings.db").string() + "' SANE_CONFIG_DIR='" +
                                saneConfig + "' LC_ALL=C " + AUTOTALLIX_CLI + " " + arguments + " 2>'" +
                                (dir / "stderr").string() + "'";
    CliResult result{};
    result.status = test::run(command, &result.out);
    result.err = test::readFile(dir / "stderr");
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

}  // namespace
}  // namespace autotallix
