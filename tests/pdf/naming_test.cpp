// fnConvertToPdf and fnPdfFileName: the PDF's name, the toolkit's results and their messages,
// the TIFF's removal, and the hand-off to the stamp.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <tiffio.h>

#include <unistd.h>

#include <fstream>
#include <thread>

#include "core/error.hpp"
#include "core/file_names.hpp"
#include "core/safe_file.hpp"
#include "pdf/pdf_conversion.hpp"
#include "pdf/pdf_toolkit.hpp"
#include "pdf/tiff_fixture.hpp"
#include "support/scripted_toolkit.hpp"
#include "support/test_support.hpp"

namespace autotallix {
namespace {

using test::ScriptedToolkit;

// One isolated conversion run: a fresh state, a source file in its directory and a factory that
// hands out scripted toolkits. The constructor arguments choose what the toolkit returns, whether
// it writes an output file and which error words it offers; the defaults describe a successful
// conversion.
struct Fixture {
  test::TestState t;
  // Shared with each toolkit the factory makes, so the record of calls can still be read after the
  // toolkit itself is gone.
  std::shared_ptr<ScriptedToolkit::Log> log = std::make_shared<ScriptedToolkit::Log>();
  // Must stay declared below `t`: members are initialised in declaration order and this one reads
  // `t.dir`.
  std::string tiff = (t.dir / "Doc.tif").string();

  explicit Fixture(std::int32_t result = 1, bool writes = true, std::string words = {}) {
    t.store().saveDefault("ShowMessages", "1");
    // Four bytes of text, not a real TIFF; that is enough because the scripted toolkit takes the
    // place of the real one. The temporary stream closes at the end of the statement, so the
    // content is on disk before a conversion starts.
    std::ofstream(tiff) << "tiff";
    // Everything is captured by value, the log as a copy of the shared pointer, so the factory
    // does not depend on the fixture's address.
    t.state.makePdfToolkit = [log = log, result, writes, words] {
      // Counted per factory call, so a count of 0 shows that a conversion ended before it asked
      // for a toolkit.
      ++log->created;
      return std::make_unique<ScriptedToolkit>(log, result, writes, words);
    };
  }
  std::string path(const std::string& name) const { return (t.dir / name).string(); }
  bool exists(const std::string& name) const { return std::filesystem::exists(t.dir / name); }
};

// Each result runs in its own fixture with a toolkit that writes nothing, and the same message is
// then looked for in the box, the job's record and the log.
TEST(ConvertToPdf, FailureResultsAreReportedWithTheirText) {
  const std::pair<std::int32_t, const char*> cases[] = {
      {97, "97 - Invalid TIF file"},
      {-998, "-998 - PDF driver is not registered"},
      {-997, "-997 - PDF driver is not registered"},
      {99, "99 - Unable to open input file for pdf conversion"},
      {0, "0 - page 2 cannot be read"},  // a result without a listed text: the toolkit's words
      {5, "5 - page 2 cannot be read"},
  };
  for (const auto& [result, message] : cases) {
    SCOPED_TRACE(result);
    // The toolkit's words are the message's detail: kept in the job's record, never in the
    // box or the log line.
    Fixture f(result, false, "page 2 cannot be read");
    EXPECT_EQ(fnConvertToPdf(f.t.state, f.tiff), "");
    ASSERT_EQ(f.t.presenter->shown.size(), 1u);
    EXPECT_EQ(f.t.presenter->shown[0].message, message);
    ASSERT_EQ(f.t.state.job.messages.size(), 1u);
    EXPECT_EQ(f.t.state.job.messages[0].text, message);
    // For 0 and 5 the toolkit's words already form the message, so the detail stays empty. For 97
    // the message is the listed text and the words move to the detail.
    EXPECT_EQ(f.t.state.job.messages[0].detail, result == 0 || result == 5 ? "" : "page 2 cannot be read");
    EXPECT_EQ(f.t.presenter->shown[0].style, 16);
    EXPECT_EQ(f.t.presenter->shown[0].caption, "Auto Tallix");
    const auto lines = f.t.logLines();
    ASSERT_FALSE(lines.empty());
    // Log lines are tab-separated: field 0 holds the result and field 4 the message.
    EXPECT_EQ(test::split(lines.back(), '\t')[0], std::to_string(result));
    EXPECT_EQ(test::split(lines.back(), '\t')[4], message);
    EXPECT_TRUE(f.exists("Doc.tif"));
    EXPECT_FALSE(f.exists("Doc.pdf"));  // the claimed name is given back
  }
}

// The built-in toolkit's own result for an output it cannot write comes with its cause.
TEST(ConvertToPdf, OwnResultOfTheBuiltInToolkitNamesTheCause) {
  test::TestState t;
  t.store().saveDefault("ShowMessages", "1");
  // Makes the conversion aim at Doc.pdf itself, so that it meets the directory instead of moving
  // on to a numbered name.
  t.store().saveDefault("Overwrite", "1");
  const std::string tiff = (t.dir / "Doc.tif").string();
  test::writeTiff(tiff, {test::TiffFixturePage{}});
  std::filesystem::create_directory(t.dir / "Doc.pdf");  // in the way of the PDF
  EXPECT_EQ(fnConvertToPdf(t.state, tiff), "");
  ASSERT_EQ(t.presenter->shown.size(), 1u);
  const std::string& message = t.presenter->shown[0].message;
  // `rfind` with position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(message.rfind("98 - ", 0), 0u) << message;
  EXPECT_NE(message.find("Doc.pdf"), std::string::npos) << message;
  EXPECT_NE(message.find("Is a directory"), std::string::npos) << message;
  EXPECT_TRUE(std::filesystem::exists(tiff));
}

// Once every numbered name of the PDF is taken, the job says so and where its pages are.
TEST(ConvertToPdf, NoFreeNameLeftSaysSoAndKeepsTheTiff) {
  Fixture f;
  std::ofstream(f.path("Doc.pdf")) << "taken";
  // Empty files are enough, since a name counts as taken by existing. With Doc.pdf this fills the
  // base name and all numbers from 1 to 32767.
  for (int n = 1; n <= 32767; ++n) {
    const std::string name = f.path("Doc_" + std::to_string(n) + ".pdf");
    ::close(::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  }
  EXPECT_EQ(fnConvertToPdf(f.t.state, f.tiff), "");
  ASSERT_EQ(f.t.presenter->shown.size(), 1u);
  EXPECT_EQ(f.t.presenter->shown[0].message, "No free name is left: \"" + f.path("Doc.pdf") +
                                                  "\" and \"Doc_1.pdf\" to \"Doc_32767.pdf\" are all taken; "
                                                  "the pages are kept in \"" + f.tiff + "\"");
  EXPECT_EQ(test::split(f.t.logLines().back(), '\t')[0], "9");
  EXPECT_TRUE(f.exists("Doc.tif"));
}

TEST(ConvertToPdf, FreeNameAndOverwrite) {
  struct Case {
    const char* name;
    const char* overwrite;  // nullptr: absent
    std::vector<std::string> present;
    const char* expected;
  };
  const Case cases[] = {
      {"nothing_present", nullptr, {}, "Doc.pdf"},
      {"base_and_first_present", "0", {"Doc.pdf", "Doc_1.pdf"}, "Doc_2.pdf"},
      {"gap_is_taken", nullptr, {"Doc.pdf", "Doc_2.pdf"}, "Doc_1.pdf"},
      {"numbered_from_the_base_name", nullptr, {"Doc.pdf", "Doc_1.pdf", "Doc_1_1.pdf"}, "Doc_2.pdf"},
      {"overwrite_on_takes_the_base", "1", {"Doc.pdf", "Doc_1.pdf"}, "Doc.pdf"},
      {"overwrite_minus_one", "-1", {"Doc.pdf"}, "Doc.pdf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    if (c.overwrite) f.t.store().saveDefault("Overwrite", c.overwrite);
    for (const std::string& name : c.present) std::ofstream(f.path(name)) << "old " << name;
    EXPECT_EQ(fnConvertToPdf(f.t.state, f.tiff), f.path(c.expected));
    ASSERT_EQ(f.log->conversions.size(), 1u);
    // With a free name the toolkit writes a hidden file of this process, published once done.
    const std::string written = f.log->conversions[0].second;
    // Of the stored values in the table, "1" and "-1" overwrite, and then the toolkit is given the
    // final name directly. An absent setting or "0" goes through the temporary file.
    if (c.overwrite && std::string(c.overwrite) != "0") {
      EXPECT_EQ(written, f.path(c.expected));
    } else {
      EXPECT_EQ(temporaryOwner(bareFileName(written)), ::getpid()) << written;
      EXPECT_FALSE(std::filesystem::exists(written));
    }
    EXPECT_EQ(test::readFile(f.path(c.expected)), "%PDF-1.3 new");
    EXPECT_FALSE(f.exists("Doc.tif"));  // converted, so deleted
    // Files that were there before keep their content, except the one that overwriting replaces.
    for (const std::string& name : c.present) {
      if (name != c.expected) {
        EXPECT_EQ(test::readFile(f.path(name)), "old " + name);
      }
    }
    EXPECT_TRUE(f.t.presenter->shown.empty());
  }
}

// Conversions racing for a free name in one folder never get the same one, and each name
// holds the content of the one that took it.
TEST(ConvertToPdf, ConcurrentJobsGetDifferentNames) {
  test::TempDir dir;
  std::ofstream(dir / "Doc.pdf") << "old";
  // Sized before the threads start: each thread assigns only its own element and the vector never
  // reallocates, so no lock is needed.
  std::vector<std::string> names(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // `i` is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, i] {
      TemporaryFile file(dir.str(), "Doc.pdf");
      const std::string content = "job " + std::to_string(i);
      file.write(content.data(), content.size());
      names[i] = file.publishUnderFreeName((dir / "Doc").string(), ".pdf");
    });
  }
  for (auto& thread : threads) thread.join();
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(test::readFile(names[i]), "job " + std::to_string(i));
  EXPECT_EQ(test::readFile(dir / "Doc.pdf"), "old");
  // Sorting has to wait until the contents are checked, as that check pairs names[i] with "job i".
  // `std::unique` finds only neighbouring duplicates, hence the sort.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(std::unique(names.begin(), names.end()), names.end());
  const auto entries = std::distance(std::filesystem::directory_iterator(dir.path()), {});
  // Eight published files and the old Doc.pdf make nine entries.
  EXPECT_EQ(entries, static_cast<long>(names.size() + 1));  // no temporary file left
}

TEST(ConvertToPdf, EdgeCases) {
  {
    SCOPED_TRACE("empty path: no toolkit, no message");
    Fixture f;
    EXPECT_EQ(fnConvertToPdf(f.t.state, ""), "");
    EXPECT_EQ(f.log->created, 0);
    EXPECT_TRUE(f.t.presenter->shown.empty());
  }
  {
    SCOPED_TRACE("result 1 but no file: the TIFF stays and the name is returned");
    // Result 1 alone is not enough to delete the source; the output must exist too.
    Fixture f(1, false);
    EXPECT_EQ(fnConvertToPdf(f.t.state, f.tiff), f.path("Doc.pdf"));
    EXPECT_TRUE(f.exists("Doc.tif"));
  }
  {
    SCOPED_TRACE("a path too short to cut");
    Fixture f;
    EXPECT_EQ(fnConvertToPdf(f.t.state, "a.t"), "");
    EXPECT_EQ(f.log->created, 0);
  }
  {
    SCOPED_TRACE("Overwrite not a number: nothing converted");
    Fixture f;
    f.t.store().saveDefault("Overwrite", "yes");
    EXPECT_EQ(fnConvertToPdf(f.t.state, f.tiff), "");
    EXPECT_EQ(f.log->created, 0);
    EXPECT_TRUE(f.exists("Doc.tif"));
  }
  {
    SCOPED_TRACE("AddStamp not a number: PDF written, TIFF deleted, result empty");
    Fixture f;
    // Unlike a bad Overwrite, which stops the run before a toolkit is made, a bad AddStamp shows
    // only after the conversion, so the PDF remains although the returned name is empty.
    f.t.store().saveDefault("AddStamp", "on");
    EXPECT_EQ(fnConvertToPdf(f.t.state, f.tiff), "");
    EXPECT_TRUE(f.exists("Doc.pdf"));
    EXPECT_FALSE(f.exists("Doc.tif"));
  }
  {
    SCOPED_TRACE("no toolkit can be made");
    Fixture f;
    // Replaces the fixture's factory with one that returns a null pointer; no Doc.pdf may be left
    // behind by the failed attempt.
    f.t.state.makePdfToolkit = [] { return std::unique_ptr<PdfToolkit>(); };
    EXPECT_EQ(fnConvertToPdf(f.t.state, f.tiff), "");
    EXPECT_FALSE(f.exists("Doc.pdf"));
    EXPECT_TRUE(f.exists("Doc.tif"));
  }
}

TEST(ConvertToPdf, StampOnlyWhenAddStampIsOne) {
  // Only "1" stamps: "2" does not, although it is a valid number.
  const std::pair<const char*, bool> cases[] = {{nullptr, false}, {"0", false}, {"2", false}, {"1", true}};
  for (const auto& [addStamp, stamped] : cases) {
    SCOPED_TRACE(addStamp ? addStamp : "absent");
    Fixture f;
    if (addStamp) f.t.store().saveDefault("AddStamp", addStamp);
    EXPECT_EQ(fnConvertToPdf(f.t.state, f.tiff), f.path("Doc.pdf"));
    ASSERT_EQ(f.log->headers.size(), stamped ? 1u : 0u);
    if (stamped) {
      EXPECT_EQ(f.log->headers[0].rfind("Auto Tallix    ", 0), 0u) << f.log->headers[0];
    }
  }
}

// No scripted factory is installed here, so the pages are really converted and stamped, and
// outside tools check the file.
TEST(ConvertToPdf, RealConversionEndToEnd) {
  test::TestState t;
  const std::string tiff = (t.dir / "Doc.tif").string();
  test::TiffFixturePage page;
  page.bitsPerSample = 1;
  page.photometric = PHOTOMETRIC_MINISWHITE;
  page.compression = COMPRESSION_CCITTFAX4;
  page.width = 1700;  // a letter page at 200 dpi: room for the header line
  page.height = 2200;
  page.dpi = 200;
  test::writeTiff(tiff, {page, page, page});
  // With Doc.pdf and Doc_1.pdf taken, the result has to be Doc_2.pdf.
  std::ofstream(t.dir / "Doc.pdf") << "old";
  std::ofstream(t.dir / "Doc_1.pdf") << "old";
  t.store().saveDefault("AddStamp", "1");
  t.store().saveDefault("StampText", "");
  const std::string pdf = fnConvertToPdf(t.state, tiff);
  EXPECT_EQ(pdf, (t.dir / "Doc_2.pdf").string());
  EXPECT_EQ(t.state.job.pdfFile, pdf);
  EXPECT_FALSE(std::filesystem::exists(tiff));
  EXPECT_EQ(test::run("qpdf --check '" + pdf + "' >/dev/null 2>&1"), 0);
  std::string text;
  test::run("pdftotext -raw '" + pdf + "' -", &text);
  // The pages are scanned images without text, so whatever pdftotext finds comes from the header.
  // It must carry the final name, not that of a temporary file.
  EXPECT_NE(text.find("Doc_2.pdf"), std::string::npos) << text;
  EXPECT_NE(text.find("Auto"), std::string::npos) << text;
}

}  // namespace
}  // namespace autotallix
