// Whole silent jobs on the network back ends that office devices are reached by: the project's
// eSCL scanner behind SANE's `airscan` back end, and `saned` serving the SANE test back end to
// SANE's `net` back end. One table of cases over both: the sources, duplex, every pixel type, a
// resolution the device lacks, and the faults of a network (a jam, a stall, a cut connection,
// a scanner switched off, a server killed or frozen in the middle of a batch). Each case's
// status, messages and the pages in its PDF are checked, and the table is printed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <thread>

#include "acquisition/sane_scanner_control.hpp"
#include "automation/scan_job.hpp"
#include "network_stand_ins.hpp"
#include "support/test_support.hpp"

namespace autotallix {
namespace {

using Clock = std::chrono::steady_clock;
// "ScanTimeout" for the cases with a fault, short so that they end soon; the others get time to
// spare on a busy machine. Sanitised builds run several times slower, and on a busy machine a
// page of theirs can take longer than 3 s to come, which would end the batch before its fault.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr int kScanTimeout = 8;
#else
constexpr int kScanTimeout = 3;
#endif
constexpr int kGenerousTimeout = 30;

enum class Back { Escl, Net };
enum class Rows { Escl, Net, ServerFaults };  // the rows each test runs

struct Case {
  const char* what;
  Back back;
  const char* source;
  const char* duplex;
  std::int32_t pixelType;
  const char* dpi;  // the setting "DPI": 0 asks 150, 1 asks 200, 3 asks 300
  const char* fault;  // eSCL: the stand-in's fault; net: "kill@N" or "freeze@N", done at page N
  int status;
  int pages;  // in the PDF; for a server killed or frozen, the least (pages after N may be in flight)
  const char* message;  // the run log's messages, "%" for the page count; "" for success
  int usedDpi;          // the resolution the PDF's images have
  const char* offered = "100,200,300,600";  // the eSCL scanner's resolutions
};

struct Outcome {
  int status = -1;
  int pages = 0;
  std::string messages;
  std::string encoding;  // of the first page's image, as pdfimages names it
  int dpi = 0;
  std::string size;  // of the pages' images: "WxH" when all are alike
  double secondsAfterFault = 0;  // from the kill or freeze to the job's end
};

std::string pageCount(int pages) { return std::to_string(pages) + (pages == 1 ? " page" : " pages"); }

class NetworkScanners : public ::testing::Test {
 protected:
  void SetUp() override {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The SANE configuration lives in the build tree, one folder a test process.
    config_ = std::filesystem::path(AUTOTALLIX_BINARY_DIR) / "tests" / "network-sane" /
              (std::string(info->name()) + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(config_);
    std::filesystem::create_directories(config_);
    ::setenv("SANE_CONFIG_DIR", config_.c_str(), 1);
    // Loaded past each job's sane_exit, so that the leak checker still knows whose their leaks are.
    test::keepSaneBackendLoaded("airscan");
    test::keepSaneBackendLoaded("net");
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(config_, ignored);
  }

  std::filesystem::path out() const { return ts.dir / "out"; }

  void runRows(Rows which);
  Outcome run(const Case& c) {
    std::filesystem::remove_all(out());
    std::filesystem::create_directories(out());
    std::filesystem::remove(ts.dir / "AutoTallix.log");
    const std::string work = (ts.dir / "server").string();
    std::filesystem::create_directories(work);

    std::unique_ptr<test::EsclScanner> escl;
    std::unique_ptr<test::Saned> saned;
    test::ServerProcess* server = nullptr;
    if (c.back == Back::Escl) {
      test::EsclScanner::Script script;
      script.fault = c.fault;
      script.resolutions = c.offered;
      escl = std::make_unique<test::EsclScanner>(work, config_, script);
      server = &escl->process();
      ts.store().saveDefault(scanner_key::Device, "airscan:e0:Tallix eSCL");
      ts.store().saveDefault(scanner_key::Vendor, "eSCL");
      ts.store().saveDefault(scanner_key::Model, "Tallix eSCL");
    } else {
      saned = std::make_unique<test::Saned>(work, config_);
      server = &saned->process();
      ts.store().saveDefault(scanner_key::Device, "net:127.0.0.1:test:0");
      ts.store().saveDefault(scanner_key::Vendor, "Noname");
      ts.store().saveDefault(scanner_key::Model, "frontend-tester virtual device");
    }
    ts.store().saveDefault(scanner_key::ScanTimeout, std::to_string(*c.fault != '\0' ? kScanTimeout : kGenerousTimeout));
    ts.store().saveDefault(scanner_key::Source, c.source);
    ts.store().saveDefault("Duplex", c.duplex);
    ts.store().saveDefault("PixelType", std::to_string(c.pixelType));
    ts.store().saveDefault("DPI", c.dpi);

    // The server's fault at page N, done the moment the job has page N.
    const std::string fault = c.back == Back::Net ? c.fault : "";
    const int faultPage = fault.empty() ? 0 : std::atoi(fault.c_str() + fault.find('@') + 1);
    // "...+MS": that many milliseconds later, in the middle of the next page.
    const std::size_t plus = fault.find('+');
    const auto later = std::chrono::milliseconds(plus == std::string::npos ? 0 : std::atoi(fault.c_str() + plus + 1));
    Clock::time_point faulted{};
    std::thread delayed;
    const auto act = [&fault, server] {
      if (fault.rfind("kill", 0) == 0) server->kill();
      if (fault.rfind("freeze", 0) == 0) server->freeze();
    };
    ts.state.onProgress = [&](const JobProgress& p) {
      if (p.phase != JobPhase::Scanning || p.done != faultPage || faulted != Clock::time_point{}) return;
      faulted = Clock::now() + later;
      if (later.count() == 0) {
        act();
      } else {
        delayed = std::thread([&] {
          std::this_thread::sleep_until(faulted);
          act();
        });
      }
    };

    Outcome o;
    o.status = fnScan(ts.state, out().string(), "Job", mode::Silent);
    const Clock::time_point ended = Clock::now();
    ts.state.onProgress = nullptr;
    if (delayed.joinable()) delayed.join();
    if (faulted != Clock::time_point{}) o.secondsAfterFault = std::chrono::duration<double>(ended - faulted).count();
    for (const std::string& line : ts.logLines()) {
      const auto fields = test::split(line, '\t');
      std::string message = fields.at(4);
      for (std::size_t i = 5; i < fields.size(); ++i) message += "\t" + fields[i];
      o.messages += (o.messages.empty() ? "" : " / ") + fields[0] + " " + message;
    }
    const std::filesystem::path pdf = out() / "Job.pdf";
    o.pages = std::max(0, test::pdfPageCount(pdf));
    std::string images;
    if (o.pages > 0 && test::run("pdfimages -list '" + pdf.string() + "' 2>/dev/null", &images) == 0) {
      const auto lines = test::split(images, '\n');
      for (std::size_t i = 2; i < lines.size(); ++i) {
        std::istringstream line(lines[i]);
        std::vector<std::string> f{std::istream_iterator<std::string>(line), std::istream_iterator<std::string>()};
        if (f.size() <= 12) continue;
        const std::string size = f[3] + "x" + f[4];
        if (i == 2) {
          o.encoding = f[8];
          o.dpi = std::atoi(f[12].c_str());
          o.size = size;
        } else if (size != o.size) {
          o.size += " then " + size;  // a page cut short would show here
        }
      }
    }
    if (o.pages > 0) {
      std::string ignored;
      EXPECT_EQ(test::run("qpdf --check '" + pdf.string() + "' >/dev/null 2>&1", &ignored), 0);
    }
    return o;
  }

  test::TestState ts;

 private:
  std::filesystem::path config_;
};

const char* kSuccess = "0 Scan completed successfully \tScanned pages = %";
// How the net back end tells of a server that died depends on where in the page stream it
// was: an I/O error, no data at all, or a page start it answers with no page parameters.
const char* kLost =
    "9 The scanner stopped after %: Error during device I/O / 1 Scan error"
    "|9 The scanner stopped after %: nothing received for @ seconds / 1 Scan error"
    "|9 The scanner stopped after %: Operation not supported / 1 Scan error";
const char* kNoDpi = "2 The scanner has no 150 dpi: the pages are scanned at 200 dpi / 0 Scan completed successfully \tScanned pages = %";

const char* kFinest = "2 The scanner has no 400 dpi: the pages are scanned at 300 dpi / 0 Scan completed successfully \tScanned pages = %";

// clang-format off
const Case kCases[] = {
  // what                              back       source                       duplex type dpi  fault        status pages message
  {"eSCL flatbed, black and white",    Back::Escl, "Flatbed",                   "0", 0, "1", "",           0, 1,  kSuccess, 200},
  {"eSCL feeder, grey",                Back::Escl, "ADF",                       "0", 1, "1", "",           0, 5,  kSuccess, 200},
  {"eSCL feeder, duplex, colour",      Back::Escl, "ADF",                       "1", 2, "1", "",           0, 10, kSuccess, 200},
  {"eSCL duplex source, palette",      Back::Escl, "ADF Duplex",                "1", 3, "1", "",           0, 10, kSuccess, 200},
  {"eSCL 150 dpi asked, not offered",  Back::Escl, "ADF",                       "0", 0, "0", "",           0, 5,  kNoDpi,   200},
  {"eSCL 400 dpi asked, 300 the most", Back::Escl, "Flatbed",                   "0", 1, "5", "",           0, 1,  kFinest,  300, "100,200,300"},
  {"eSCL flatbed with Duplex 1",       Back::Escl, "Flatbed",                   "1", 0, "1", "",           0, 1,  kSuccess, 200},
  {"eSCL jam at page 3",               Back::Escl, "ADF",                       "0", 0, "1", "jam@3",      1, 2,  "9 The scanner stopped after %: Document feeder jammed / 1 Scan error", 200},
  {"eSCL stall at page 3",             Back::Escl, "ADF",                       "0", 0, "1", "stall@3",    1, 2,  "9 The scanner stopped after %: no answer within @ seconds / 1 Scan error", 200},
  {"eSCL connection cut in page 3",    Back::Escl, "ADF",                       "0", 0, "1", "cut@3",      1, 2,  "9 The scanner stopped after %: Error during device I/O / 1 Scan error", 200},
  {"eSCL switched off at page 3",      Back::Escl, "ADF",                       "0", 0, "1", "off@3",      1, 2,  "9 The scanner stopped after %: Error during device I/O / 1 Scan error", 200},
  {"saned flatbed, black and white",   Back::Net,  "Flatbed",                   "0", 0, "1", "",           0, 1,  kSuccess, 200},
  {"saned feeder, grey, 300 dpi",      Back::Net,  "Automatic Document Feeder", "0", 1, "3", "",           0, 10, kSuccess, 300},
  {"saned feeder, colour",             Back::Net,  "Automatic Document Feeder", "0", 2, "1", "",           0, 10, kSuccess, 200},
  {"saned flatbed, palette",           Back::Net,  "Flatbed",                   "0", 3, "1", "",           0, 1,  kSuccess, 200},
  {"saned 150 dpi asked, not offered", Back::Net,  "Flatbed",                   "0", 1, "0", "",           0, 1,  kNoDpi,   200},
  {"saned flatbed with Duplex 1",      Back::Net,  "Flatbed",                   "1", 0, "1", "",           0, 1,  kSuccess, 200},
  {"saned killed after page 2",        Back::Net,  "Automatic Document Feeder", "0", 0, "1", "kill@2",     1, 2,  kLost,    200},
  {"saned killed in a page",           Back::Net,  "Automatic Document Feeder", "0", 1, "1", "kill@2+100", 1, 2,  kLost, 200},
  {"saned frozen in a page",           Back::Net,  "Automatic Document Feeder", "0", 2, "1", "freeze@2+100", 1, 2, "9 The scanner stopped after %: no answer within @ seconds / 1 Scan error", 200},
  {"saned frozen after page 2",        Back::Net,  "Automatic Document Feeder", "0", 0, "1", "freeze@2",   1, 2,  "9 The scanner stopped after %: no answer within @ seconds / 1 Scan error", 200},
};
// clang-format on

// The messages a case may log ("|" parts the alternatives; "%" stands for the pages, "@" for
// the stall limit).
std::vector<std::string> expectedMessages(const Case& c, int pages) {
  std::vector<std::string> texts = test::split(c.message, '|');
  for (std::string& text : texts) {
    const std::size_t at = text.find('%');
    if (at != std::string::npos) text.replace(at, 1, c.status == 0 ? std::to_string(pages) : pageCount(pages));
    const std::size_t limit = text.find('@');
    if (limit != std::string::npos) text.replace(limit, 1, std::to_string(kScanTimeout));
  }
  return texts;
}

bool selected(const Case& c, Rows rows) {
  const bool serverFault = c.back == Back::Net && *c.fault != '\0';
  switch (rows) {
    case Rows::Escl: return c.back == Back::Escl;
    case Rows::Net: return c.back == Back::Net && !serverFault;
    case Rows::ServerFaults: return serverFault;
  }
  return false;
}

void check(const Case& c, const Outcome& o) {
  SCOPED_TRACE(c.what);
  EXPECT_EQ(o.status, c.status);
  const bool serverFault = c.back == Back::Net && *c.fault != '\0';
  if (serverFault) {
    // The pages so far, whatever was in flight: the message and the PDF agree on how many.
    EXPECT_GE(o.pages, c.pages);
    EXPECT_LT(o.pages, 10);
    EXPECT_LE(o.secondsAfterFault, 2 * kScanTimeout + 5);
  } else {
    EXPECT_EQ(o.pages, c.pages);
  }
  const std::vector<std::string> expected = expectedMessages(c, o.pages);
  EXPECT_NE(std::find(expected.begin(), expected.end(), o.messages), expected.end()) << o.messages;
  if (o.pages > 0) {
    EXPECT_EQ(o.size.find(" then "), std::string::npos) << o.size;
    EXPECT_EQ(o.encoding == "ccitt", c.pixelType == pixel::BlackWhite) << o.encoding;
    EXPECT_EQ(o.dpi, c.usedDpi);
  }
}

void print(const std::vector<std::pair<const Case*, Outcome>>& rows) {
  std::cout << "\n| case | status | messages | pages in the PDF | image |\n|---|---|---|---|---|\n";
  for (const auto& [c, o] : rows) {
    std::cout << "| " << c->what << " | " << o.status << " | " << o.messages << " | " << o.pages << " | "
              << o.encoding << " " << o.size << " " << o.dpi << " dpi";
    if (o.secondsAfterFault > 0) std::cout << ", ended " << std::fixed << std::setprecision(1) << o.secondsAfterFault << " s after the fault";
    std::cout << " |\n";
  }
}

void NetworkScanners::runRows(Rows which) {
  std::vector<std::pair<const Case*, Outcome>> rows;
  for (const Case& c : kCases) {
    if (!selected(c, which)) continue;
    rows.emplace_back(&c, run(c));
    check(c, rows.back().second);
  }
  print(rows);
}

TEST_F(NetworkScanners, AnEsclScannerBehindAirscan) { runRows(Rows::Escl); }

TEST_F(NetworkScanners, TheTestScannerServedBySaned) {
  if (!test::PrivateNetwork::entered()) GTEST_SKIP() << test::PrivateNetwork::whyNot();
  runRows(Rows::Net);
}

// A server that dies or stops answering in the middle of a batch: the host lives on, the job
// ends within twice the stall limit with the pages so far.
TEST_F(NetworkScanners, ASanedKilledOrFrozenMidBatchEndsTheJobWithItsPages) {
  if (!test::PrivateNetwork::entered()) GTEST_SKIP() << test::PrivateNetwork::whyNot();
  runRows(Rows::ServerFaults);
}

}  // namespace
}  // namespace autotallix
