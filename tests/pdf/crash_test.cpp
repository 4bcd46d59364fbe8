// A conversion or a stamp killed at each named step of its road: under the PDF's name there is
// then either nothing or a complete PDF (the old one or the new one) or, for a stamp's append,
// the old bytes that the next run in that folder cuts back to; what the killed process left
// under its temporary names goes with that next run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/safe_file.hpp"
#include "pdf/tiff_fixture.hpp"
#include "support/test_support.hpp"

namespace autotallix {
namespace {

namespace fs = std::filesystem;

struct Folder {
  test::TempDir dir;
  std::string path(const std::string& name) const { return (dir / name).string(); }
  // Runs the CLI, killed at `crashAt` when given; returns the shell's exit status.
  int cli(const std::string& arguments, const std::string& crashAt = {}) const {
    std::string output;
    return test::run("AUTOTALLIX_SETTINGS='" + path("settings.db") + "' LC_ALL=C.UTF-8 " +
                         (crashAt.empty() ? "" : "AUTOTALLIX_CRASH_AT=" + crashAt + " ") + "'" + AUTOTALLIX_CLI +
                         "' " + arguments + " >/dev/null 2>&1",
                     &output);
  }
  int temporaries() const {
    int count = 0;
    for (const auto& entry : fs::directory_iterator(dir.path())) count += temporaryOwner(entry.path().filename()) != 0;
    return count;
  }
  bool completePdf(const std::string& name, int pages) const {
    return test::run("qpdf --check '" + path(name) + "' >/dev/null 2>&1") == 0 && test::pdfPageCount(path(name)) == pages;
  }
  std::string firstLine(const std::string& name) const {
    std::string text;
    test::run("pdftotext -raw -l 1 '" + path(name) + "' - 2>/dev/null | head -1", &text);
    return text;
  }
};

void writeScan(const std::string& path) {
  const test::TiffFixturePage page = test::scannedLetterPage();
  test::writeTiff(path, {page, page, page});
}

constexpr int kKilled = 128 + 9;

TEST(CrashConsistency, KilledConversionLeavesNothingOrTheWholePdf) {
  const struct {
    const char* step;
    bool published;  // the PDF is under its name when the process dies
  } cases[] = {{"publish", false}, {"convert.written", false}, {"convert.published", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    Folder f;
    writeScan(f.path("scan.tif"));
    EXPECT_EQ(f.cli("convert '" + f.path("scan.tif") + "'", c.step), kKilled);
    EXPECT_EQ(fs::exists(f.path("scan.pdf")), c.published);
    if (c.published) {
      EXPECT_TRUE(f.completePdf("scan.pdf", 3));
    }
    // The next conversion takes the next free name and sweeps what the killed one left.
    EXPECT_EQ(f.cli("convert '" + f.path("scan.tif") + "'"), 0);
    EXPECT_TRUE(f.completePdf(c.published ? "scan_1.pdf" : "scan.pdf", 3));
    EXPECT_EQ(f.temporaries(), 0);
    EXPECT_TRUE(fs::exists(f.path("scan.tif")));
  }
}

int count(const std::string& text, const std::string& word) {
  int n = 0;
  for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
  return n;
}

// The stamp appends to the file: killed before its append is synced, the file may hold the old
// bytes and part of the update (a power cut can leave any part); the next run in the folder
// cuts it back to the old bytes before it reads it, unless the whole update is there.
TEST(CrashConsistency, KilledStampIsUndoneByTheNextRun) {
  const struct {
    const char* step;
    const char* torn;  // what a power cut left after the old bytes, besides what was written
    int updates;       // after the old bytes once the next run is done
  } cases[] = {{"update.journaled", "", 1},
               {"update.journaled", "\n12 0 obj\n<< /Len", 1},
               {"update.written", "", 2},  // the killed run's update was whole
               {"update.written", "%%EOF\n", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.step) + " " + c.torn);
    Folder f;
    writeScan(f.path("scan.tif"));
    ASSERT_EQ(f.cli("convert '" + f.path("scan.tif") + "' '" + f.path("doc.pdf") + "'"), 0);
    const std::string before = test::readFile(f.path("doc.pdf"));
    EXPECT_EQ(f.cli("stamp '" + f.path("doc.pdf") + "' Received", c.step), kKilled);
    std::ofstream(f.path("doc.pdf"), std::ios::binary | std::ios::app) << c.torn;
    EXPECT_EQ(test::readFile(f.path("doc.pdf")).compare(0, before.size(), before), 0);
    EXPECT_EQ(f.temporaries(), 1);  // the journal
    EXPECT_EQ(f.cli("stamp '" + f.path("doc.pdf") + "' Received"), 0);
    const std::string after = test::readFile(f.path("doc.pdf"));
    EXPECT_EQ(after.compare(0, before.size(), before), 0);
    EXPECT_EQ(count(after, "startxref"), count(before, "startxref") + c.updates);
    EXPECT_TRUE(f.completePdf("doc.pdf", 3));
    EXPECT_EQ(f.firstLine("doc.pdf"), "Received\n");
    EXPECT_EQ(f.temporaries(), 0);
  }
}

// A disk that fills while the update is appended: the file is cut back to its old bytes.
TEST(CrashConsistency, FullDiskLeavesTheOldPdfWhole) {
  test::SmallTmpfs disk(4 << 20);
  if (!disk.mounted()) GTEST_SKIP() << disk.whyNot();
  Folder f;
  writeScan(f.path("scan.tif"));
  ASSERT_EQ(f.cli("convert '" + f.path("scan.tif") + "' '" + f.path("doc.pdf") + "'"), 0);
  const std::string pdf = (disk / "doc.pdf").string();
  fs::copy_file(f.path("doc.pdf"), pdf);
  const std::string before = test::readFile(pdf);
  // Room for the journal, not for the update (its font alone is larger).
  disk.fill();
  const fs::path filler = disk / "filler";
  const auto size = fs::file_size(filler);
  disk.release();
  { std::ofstream(filler, std::ios::binary) << std::string(size - 4096, 'x'); }
  std::string output;
  const int status = test::run("AUTOTALLIX_SETTINGS='" + f.path("settings.db") + "' '" + AUTOTALLIX_CLI +
                                   "' stamp '" + pdf + "' Received 2>&1",
                               &output);
  EXPECT_EQ(status, 2);
  // The update failed, not its journal.
  EXPECT_EQ(output.rfind("error 61: Unable to write \"" + pdf + "\"", 0), 0u) << output;
  EXPECT_TRUE(test::readFile(pdf) == before);
  int temporaries = 0;
  for (const auto& entry : fs::directory_iterator(disk.path())) temporaries += temporaryOwner(entry.path().filename()) != 0;
  EXPECT_EQ(temporaries, 0);
}

// The stamp keeps the file's rights and stamps what a link names, leaving the link a link; the
// file keeps its inode, so a hard link sees the stamped file too.
TEST(CrashConsistency, StampKeepsRightsAndLinks) {
  Folder f;
  writeScan(f.path("scan.tif"));
  ASSERT_EQ(f.cli("convert '" + f.path("scan.tif") + "' '" + f.path("doc.pdf") + "'"), 0);
  fs::permissions(f.path("doc.pdf"), fs::perms::owner_read | fs::perms::owner_write);
  fs::create_symlink("doc.pdf", f.path("link.pdf"));
  fs::create_hard_link(f.path("doc.pdf"), f.path("hard.pdf"));
  ASSERT_EQ(f.cli("stamp '" + f.path("link.pdf") + "' Linked"), 0);
  EXPECT_TRUE(fs::is_symlink(f.path("link.pdf")));
  EXPECT_EQ(f.firstLine("doc.pdf"), "Linked\n");
  EXPECT_EQ(f.firstLine("hard.pdf"), "Linked\n");
  EXPECT_EQ(fs::status(f.path("doc.pdf")).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace
}  // namespace autotallix
