// autotallix convert and stamp: exit codes, output names and errors.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <fstream>

#include "pdf/tiff_fixture.hpp"
#include "support/test_support.hpp"

namespace autotallix {
namespace {

// Drives the built command line tool through the shell and checks its exit status, its output and
// the files it leaves. Each test makes its inputs in the Cli's temporary folder, and the settings
// database sits there too, so the runs of one test share settings and two tests do not. Standard
// error is merged into the output, so results and errors are compared through the same string.
struct Cli {
  test::TempDir dir;
  std::string run(const std::string& arguments, int* status) const {
    std::string output;
    *status = test::run("AUTOTALLIX_SETTINGS='" + (dir / "settings.db").string() + "' LC_ALL=C.UTF-8 '" +
                            AUTOTALLIX_CLI + "' " + arguments + " 2>&1",
                        &output);
    return output;
  }
  std::string path(const std::string& name) const { return (dir / name).string(); }
};

TEST(PdfCommands, ConvertAndStamp) {
  Cli cli;
  const test::TiffFixturePage page = test::scannedLetterPage();
  test::writeTiff(cli.path("scan.tif"), {page, page});
  // Takes the name that a conversion of scan.tif would use first, so the run without a PDF name
  // has to settle on scan_1.pdf.
  std::ofstream(cli.path("scan.pdf")) << "someone else's";

  int status = -1;
  // Without a PDF name: the free name beside the TIFF, which stays.
  EXPECT_EQ(cli.run("convert '" + cli.path("scan.tif") + "'", &status), cli.path("scan_1.pdf") + "\n");
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(std::filesystem::exists(cli.path("scan.tif")));
  EXPECT_EQ(test::readFile(cli.path("scan.pdf")), "someone else's");
  // With a PDF name.
  EXPECT_EQ(cli.run("convert '" + cli.path("scan.tif") + "' '" + cli.path("named.pdf") + "'", &status),
            cli.path("named.pdf") + "\n");
  EXPECT_EQ(status, 0);

  cli.run("stamp '" + cli.path("named.pdf") + "' Received", &status);
  EXPECT_EQ(status, 0);
  std::string text;
  test::run("pdftotext -raw -l 1 '" + cli.path("named.pdf") + "' -", &text);
  // A search backwards from position 0 can match only at the start, so this asks for the stamp
  // text as the first line of page 1.
  EXPECT_EQ(text.rfind("Received\n", 0), 0u) << text;
  // The 2 comes from the two pages written to scan.tif.
  EXPECT_NE(text.find("named.pdf\n1/2"), std::string::npos) << text;
}

TEST(PdfCommands, ErrorsAreClear) {
  Cli cli;
  std::ofstream(cli.path("text.tif")) << "plain text";
  std::ofstream(cli.path("text.pdf")) << "plain text";
  test::writeTiff(cli.path("good.tif"), {test::TiffFixturePage{}});
  struct Case {
    const char* name;
    std::string arguments;
    const char* output;
  };
  const Case cases[] = {
      {"not_a_tiff", "convert '" + cli.path("text.tif") + "' '" + cli.path("a.pdf") + "'", "error 97: Invalid TIF file"},
      {"missing_tiff", "convert '" + cli.path("none.tif") + "' '" + cli.path("b.pdf") + "'",
       "error 99: Unable to open input file for pdf conversion"},
      {"unwritable_pdf", "convert '" + cli.path("good.tif") + "' '" + cli.path("no/c.pdf") + "'",
       "error 98: Unable to create a file beside"},
      {"stamp_missing_pdf", "stamp '" + cli.path("none.pdf") + "'", "error 53: "},
      {"stamp_not_a_pdf", "stamp '" + cli.path("text.pdf") + "'", "error 1020: Unable to read the PDF"},
      {"convert_usage", "convert", "usage: autotallix convert TIFF [PDF]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int status = -1;
    const std::string output = cli.run(c.arguments, &status);
    EXPECT_EQ(status, 2);
    // Only the start is compared, because the rest of a message may hold paths of the temporary
    // folder.
    EXPECT_EQ(output.rfind(c.output, 0), 0u) << output;
  }
  EXPECT_EQ(test::readFile(cli.path("text.pdf")), "plain text");
}

}  // namespace
}  // namespace autotallix
