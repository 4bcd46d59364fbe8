// The blank-page detector on the table of real cases: its verdicts, the margins its thresholds
// leave, and its cost beside the page's compression.
//
// usage: acquisition_blank_page_bench CASES_DIR [RUNS]
//
// CASES_DIR is made by tests/acquisition/blank_page_cases.sh. For each case: the verdict and
// what was found; then, for `darkness` and `cellInk` each scaled by a range of factors, the
// cases that would be judged wrongly (the margin is the range of factors with none); then the
// cost: the median time of writing the page into a TIFF (its compression), of the detector
// alone on the page (a pass of its own), that time as a share of the write, and the median
// share that the detector adds to the write when it counts the rows in the write's own pass.
#include <algorithm>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "../../tests/acquisition/pnm_page.hpp"
#include "acquisition/blank_page.hpp"
#include "acquisition/tiff_page_writer.hpp"

namespace fs = std::filesystem;
using autotallix::BlankPageDetector;
using autotallix::BlankPageThresholds;
using autotallix::PageImage;

namespace {

struct Case {
  std::string name;
  bool blank;
  PageImage page;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s CASES_DIR [RUNS]\n", argv[0]);
    return 2;
  }
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  std::vector<Case> cases;
  for (const auto& entry : fs::directory_iterator(argv[1])) {
    const std::string name = entry.path().stem().string();
    if (!entry.is_regular_file() || (!name.starts_with("blank-") && !name.starts_with("content-"))) continue;
    const double dpi = name.ends_with("-200dpi") ? 200 : 300;
    cases.push_back({name, name.starts_with("blank-"), autotallix::test::readPnmPage(entry.path(), dpi)});
  }
  std::sort(cases.begin(), cases.end(), [](const Case& a, const Case& b) { return a.name < b.name; });

  std::printf("%-45s %-7s %5s %5s %5s %8s %8s\n", "case", "verdict", "paper", "marks", "holes", "mark mm", "speck mm");
  int wrong = 0;
  for (const Case& c : cases) {
    const autotallix::BlankPageFindings f = autotallix::findBlankPage(c.page);
    wrong += f.blank != c.blank;
    std::printf("%-45s %-7s %5d %5d %5d %8.1f %8.1f%s\n", c.name.c_str(), f.blank ? "blank" : "content", f.paper, f.marks,
                f.holes, f.largestMark, f.largestSpeck, f.blank != c.blank ? "  WRONG" : "");
  }
  std::printf("wrong: %d of %zu\n\n", wrong, cases.size());

  const double factors[] = {0.25, 0.5, 0.75, 0.85, 0.9, 1.0, 1.1, 1.2, 1.3, 1.5, 2.0, 4.0};
  std::printf("%-10s", "factor");
  for (double f : factors) std::printf(" %5.2f", f);
  std::printf("\n");
  std::vector<std::string> wrongAt;
  for (const char* parameter : {"darkness", "cellInk"}) {
    std::printf("%-10s", parameter);
    for (double factor : factors) {
      BlankPageThresholds t;
      if (std::string(parameter) == "darkness") t.darkness = static_cast<int>(t.darkness * factor + 0.5);
      else t.cellInk = static_cast<int>(t.cellInk * factor + 0.5);
      int misjudged = 0;
      for (const Case& c : cases) {
        if (autotallix::findBlankPage(c.page, t).blank == c.blank) continue;
        ++misjudged;
        wrongAt.push_back(std::string(parameter) + " x " + std::to_string(factor).substr(0, 4) + ": " + c.name);
      }
      std::printf(" %5d", misjudged);
    }
    std::printf("   (cases judged wrongly)\n");
  }
  for (const std::string& line : wrongAt) std::printf("  %s\n", line.c_str());

  // Runs of the three interleaved, so that the machine's load falls on all alike.
  std::printf("\n%-45s %9s %9s %9s %9s\n", "cost (medians)", "write ms", "alone ms", "alone", "shared");
  const fs::path out = fs::temp_directory_path() / ("blank-page-bench-" + std::to_string(::getpid()));
  fs::create_directories(out);
  const auto seconds = [](auto&& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  const auto median = [](std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  };
  for (const Case& c : cases) {
    autotallix::TiffPageWriter writer;
    const std::string tiff = (out / "page.tif").string();
    std::vector<double> plain, alone, shared;
    for (int run = 0; run < runs; ++run) {
      fs::remove(tiff);
      plain.push_back(seconds([&] { writer.write(tiff, c.page, true); }));
      alone.push_back(seconds([&] {
        volatile bool blank = autotallix::findBlankPage(c.page).blank;
        (void)blank;
      }));
      fs::remove(tiff);
      const double both = seconds([&] {
        BlankPageDetector detector(c.page);
        writer.write(tiff, c.page, true, &detector);
        volatile bool blank = detector.findings().blank;
        (void)blank;
      });
      shared.push_back(both / plain.back() - 1);
    }
    const double write = median(plain);
    std::printf("%-45s %9.1f %9.1f %9.3f %9.3f\n", c.name.c_str(), write * 1e3, median(alone) * 1e3,
                median(alone) / write, median(shared));
  }
  fs::remove_all(out);
  return wrong == 0 ? 0 : 1;
}
