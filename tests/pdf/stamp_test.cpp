// The header stamp: the line built from text, date, file name and page count, drawn on every
// page in an embedded font subset so that pdftotext reads it back.
#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>
#include <tiffio.h>

#include <ctime>
#include <fstream>
#include <map>
#include <sstream>

#include "core/error.hpp"

#include "core/component_state.hpp"
#include "pdf/content_balance.hpp"
#include "pdf/font_catalog.hpp"
#include "pdf/pdf_conversion.hpp"
#include "pdf/header_font.hpp"
#include "pdf/pdf_toolkit.hpp"
#include "pdf/stamp.hpp"
#include "pdf/tiff_fixture.hpp"
#include "support/test_support.hpp"

namespace autotallix {
namespace {

Clock::time_point localTime(int year, int month, int day, int hour, int minute) {
  return test::moment(year, month, day, hour, minute, 0);
}

// Words of the text, joined by single blanks; the bidirectional embedding marks that pdftotext
// puts around right-to-left text are left out.
std::string words(std::string text) {
  for (const char* mark : {"\u202A", "\u202B", "\u202C"}) {
    for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark)) text.erase(at, 3);
  }
  std::istringstream in(text);
  std::string word, joined;
  while (in >> word) joined += (joined.empty() ? "" : " ") + word;
  return joined;
}

std::string pageText(const std::string& pdf, int page) {
  std::string text;
  test::run("pdftotext -raw -f " + std::to_string(page) + " -l " + std::to_string(page) + " '" + pdf + "' -", &text);
  return words(text);
}

test::TiffFixturePage bitonalPage(std::uint32_t width, std::uint32_t height, float dpi) {
  test::TiffFixturePage page;
  page.bitsPerSample = 1;
  page.photometric = PHOTOMETRIC_MINISWHITE;
  page.compression = COMPRESSION_CCITTFAX4;
  page.width = width;
  page.height = height;
  page.dpi = dpi;
  return page;
}

std::string makePdf(const test::TempDir& dir, const std::string& name, int pages) {
  const test::TiffFixturePage page = bitonalPage(200, 280, 24);
  const std::string tiff = (dir / "in.tif").string();
  test::writeTiff(tiff, std::vector<test::TiffFixturePage>(pages, page));
  const std::string pdf = (dir / name).string();
  if (makeBuiltinPdfToolkit()->TIFFToPDF(tiff, pdf) != 1) throw std::runtime_error("conversion failed");
  return pdf;
}

// The saves and restores put around a page's content count its own operators only: a "q",
// "Q" or "(" in a comment, a string, a name or an inline image's data is none.
TEST(ContentBalance, CountsTheOperatorsOnly) {
  const struct {
    const char* content;
    const char* before;
    const char* after;
  } cases[] = {
      {"", "q\n", "Q\n"},
      {"q 2 0 0 2 0 0 cm", "q\n", "Q\nQ\n"},
      {"Q Q 1 w", "q\nq\nq\n", "Q\n"},
      {"q q Q 0 0 9 9 re W n", "q\n", "Q\nQ\n"},
      {"qQ Qq /q BMC EMC", "q\n", "Q\n"},
      {"% q Q (\nq", "q\n", "Q\nQ\n"},
      {"(q \\( Q) Tj (a (b) Q) Tj q", "q\n", "Q\nQ\n"},
      {"<51> Tj << /Q (Q) >> BDC q EMC", "q\n", "Q\nQ\n"},
      {"BI /W 16 /H 1 /BPC 1 /IM true ID (Q EI q", "q\n", "Q\nQ\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    QPDF pdf;
    pdf.emptyPDF();
    QPDFObjectHandle page = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page >>"));
    page.replaceKey("/Contents", pdf.newStream(c.content));
    const ContentBalance balance = contentBalance(page);
    EXPECT_EQ(balance.before, c.before);
    EXPECT_EQ(balance.after, c.after);
  }
}

TEST(ReverseIfNonAscii, ReversesByCharacters) {
  const std::pair<const char*, const char*> cases[] = {
      {"Auto Tallix", "Auto Tallix"},
      {"aé", "aé"},                     // ASCII first: unchanged
      {"Élan", "nalÉ"},
      {"שלום עולם", "םלוע םולש"},
      {"Привет", "тевирП"},
      {"東京 1", "1 京東"},
      {"\xE9x", "x\xE9"},               // a stray byte counts as one character
      {"", ""},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(fnReverseIfNonAscii(text), expected) << text;
}

TEST(StampPdf, HeaderLineOnEveryPage) {
  struct Case {
    const char* name;
    const char* stampText;
    const char* shown;      // the text part of the header line
    const char* extracted;  // what pdftotext reads there (it puts right-to-left text in logical order)
  };
  const Case cases[] = {
      {"empty_text", "", "Auto Tallix", "Auto Tallix"},
      {"plain_text", "Received", "Received", "Received"},
      {"accented_first_letter_reversed", "Élan vital", "lativ nalÉ", "lativ nalÉ"},
      {"hebrew_reversed", "שלום", "םולש", "שלום"},
      {"cyrillic_reversed", "Привет", "тевирП", "тевирП"},
      {"accent_later_unchanged", "Zürich", "Zürich", "Zürich"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TestState t;
    t.state.clock = [] { return localTime(2026, 6, 8, 9, 5); };
    const std::string pdf = makePdf(t.dir, "Doc_2.pdf", 3);
    const std::string original = test::readFile(pdf);
    EXPECT_EQ(stampHeaderLine(t.state, pdf, c.stampText, 3),
              std::string(c.shown) + "    08-Jun-2026 9:5    Doc_2.pdf     %p/3");
    fnStampPdf(t.state, pdf, c.stampText);
    EXPECT_EQ(test::run("qpdf --check '" + pdf + "' >/dev/null 2>&1"), 0);
    for (int page = 1; page <= 3; ++page) {
      EXPECT_EQ(pageText(pdf, page), words(std::string(c.extracted) + " 08-Jun-2026 9:5 Doc_2.pdf " +
                                           std::to_string(page) + "/3"));
    }
    // An incremental update: the converted file is untouched at the start of the stamped one.
    const std::string stamped = test::readFile(pdf);
    EXPECT_EQ(stamped.compare(0, original.size(), original), 0);
    std::string fonts;
    test::run("pdffonts '" + pdf + "'", &fonts);
    EXPECT_NE(fonts.find("CID TrueType      Identity-H       yes yes yes"), std::string::npos) << fonts;
    // Nothing but the PDF and its source in the folder.
    EXPECT_FALSE(std::filesystem::exists(t.dir / ".Doc_2.pdf"));
  }
}

// pdftotext's reading of a page in its own layout mode, which orders right-to-left lines.
std::string layoutText(const std::string& pdf) {
  std::string text;
  test::run("pdftotext '" + pdf + "' -", &text);
  return words(text);
}

TEST(StampPdf, RightToLeftTextIsShapedAndExtractsInLogicalOrder) {
  struct Case {
    const char* name;
    const char* stampText;  // logical order, as an operator types it
  };
  const Case cases[] = {
      {"arabic_two_words", "مرحبا بالعالم"},
      {"arabic_lam_alef_ligature", "لا إله"},
      {"hebrew_two_words", "שלום עולם"},
      {"hebrew_with_points", "שָׁלוֹם עולם"},
  };
  // Hebrew points (U+0591 to U+05C7, two bytes each in UTF-8): the points of one letter may
  // come back in another order than typed, an equivalent one.
  auto withoutPoints = [](std::string text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const auto lead = static_cast<unsigned char>(text[i]);
      if (i + 1 < text.size() && (lead == 0xD6 || (lead == 0xD7 && static_cast<unsigned char>(text[i + 1]) <= 0x87))) {
        const unsigned cp = ((lead & 0x1F) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3F);
        if (cp >= 0x591 && cp <= 0x5C7) {
          ++i;
          continue;
        }
      }
      out += text[i];
    }
    return out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TestState t;
    t.state.clock = [] { return localTime(2026, 6, 8, 9, 5); };
    const std::string pdf = makePdf(t.dir, "Doc.pdf", 1);
    fnStampPdf(t.state, pdf, c.stampText);
    EXPECT_EQ(test::run("qpdf --check '" + pdf + "' >/dev/null 2>&1"), 0);
    const std::string text = layoutText(pdf);
    EXPECT_NE(withoutPoints(text).find(withoutPoints(c.stampText)), std::string::npos) << text;
    EXPECT_EQ(text.size(), words(std::string(c.stampText) + " 08-Jun-2026 9:5 Doc.pdf 1/1").size()) << text;
    for (const std::string& line : t.logLines()) EXPECT_EQ(line.find("boxes"), std::string::npos) << line;
  }
}

// Joined letters: a letter between two others of its kind takes its medial form, which is
// another glyph than the letter alone.
TEST(HeaderFont, ArabicLettersTakeTheirJoiningForms) {
  FontCatalog catalog;
  HeaderFont font("Arial", catalog);
  const std::vector<GlyphRun> alone = font.layout("\u0628");                 // beh
  const std::vector<GlyphRun> joined = font.layout("\u0628\u0628\u0628");  // beh beh beh
  ASSERT_EQ(alone.size(), 1u);
  ASSERT_EQ(joined.size(), 1u);
  ASSERT_EQ(joined[0].glyphs.size(), 3u);
  EXPECT_NE(joined[0].glyphs[1].glyph, alone[0].glyphs[0].glyph);
  EXPECT_NE(joined[0].glyphs[0].glyph, joined[0].glyphs[2].glyph);  // final and initial forms
  EXPECT_TRUE(font.missing().empty());
}

TEST(StampPdf, CjkTextDrawsInAnInstalledFontAndExtracts) {
  test::TestState t;
  t.state.clock = [] { return localTime(2026, 12, 18, 14, 30); };
  const std::string pdf = makePdf(t.dir, "scan.pdf", 1);
  fnStampPdf(t.state, pdf, "受付 東京");
  EXPECT_EQ(pageText(pdf, 1), words("京東 付受 18-Dec-2026 14:30 scan.pdf 1/1"));
  std::string fonts;
  test::run("pdffonts '" + pdf + "'", &fonts);
  EXPECT_NE(fonts.find("WenQuanYiZenHei"), std::string::npos) << fonts;
  for (const std::string& line : t.logLines()) EXPECT_EQ(line.find("boxes"), std::string::npos) << line;
}

// Text that no installed font covers is still stamped; the run log names what shows as boxes.
TEST(StampPdf, CharactersWithoutAGlyphAreNamedInTheLog) {
  test::TestState t;
  t.state.clock = [] { return localTime(2026, 12, 18, 14, 30); };
  const std::string pdf = makePdf(t.dir, "scan.pdf", 1);
  fnStampPdf(t.state, pdf, "Runes \u16A0\u16C7 end");
  EXPECT_EQ(test::run("qpdf --check '" + pdf + "' >/dev/null 2>&1"), 0);
  EXPECT_NE(pageText(pdf, 1).find("Runes"), std::string::npos);
  const auto lines = t.logLines();
  ASSERT_EQ(lines.size(), 1u);
  const std::string message = test::split(lines[0], '\t').back();
  EXPECT_NE(message.find("U+16A0 \"\u16A0\", U+16C7 \"\u16C7\""), std::string::npos) << message;
  EXPECT_NE(message.find("show as boxes"), std::string::npos) << message;
}

TEST(StampPdf, PositionFollowsTheVisibleBox) {
  test::TestState t;
  const std::string converted = makePdf(t.dir, "plain.pdf", 1);
  const std::string pdf = (t.dir / "box.pdf").string();
  {
    // A crop box away from the origin: the line moves with it.
    QPDF source;
    source.processFile(converted.c_str());
    QPDFObjectHandle page = source.getAllPages()[0];
    page.replaceKey("/CropBox", QPDFObjectHandle::parse("[40 60 500 800]"));
    QPDFWriter writer(source, pdf.c_str());
    writer.write();
  }
  fnStampPdf(t.state, pdf, "X");
  std::string bbox;
  test::run("pdftotext -bbox '" + pdf + "' - | grep '>X<'", &bbox);
  ASSERT_NE(bbox.find("yMax=\""), std::string::npos) << bbox;
  const double yMax = std::stod(bbox.substr(bbox.find("yMax=\"") + 6));
  const double xMax = std::stod(bbox.substr(bbox.find("xMax=\"") + 6));
  // pdftotext measures from the media box's top left corner (the page is 600 x 840 pt), y
  // downwards. Turned by 90 degrees, the text starts 10 pt above the crop box's bottom; its
  // baseline runs 10 pt right of the crop box's left edge, the descent (about 0.21 em) lying
  // right of it.
  EXPECT_NEAR(840 - yMax, 60 + 10.0, 0.5);
  EXPECT_NEAR(xMax, 40 + 10.0 + 8 * 0.21, 0.6);
}

TEST(StampPdf, FilesWithCrossReferenceStreamsAreRewrittenWhole) {
  test::TestState t;
  t.state.clock = [] { return localTime(2026, 1, 2, 0, 0); };
  const std::string converted = makePdf(t.dir, "plain.pdf", 2);
  const std::string pdf = (t.dir / "streams.pdf").string();
  ASSERT_EQ(test::run("qpdf --object-streams=generate '" + converted + "' '" + pdf + "'"), 0);
  fnStampPdf(t.state, pdf, "");
  EXPECT_EQ(test::run("qpdf --check '" + pdf + "' >/dev/null 2>&1"), 0);
  EXPECT_EQ(pageText(pdf, 2), "Auto Tallix 02-Jan-2026 0:0 streams.pdf 2/2");
}

// A second stamp appends a second update to the first one, in the font the first one found:
// the state keeps fontconfig's answer. The second reads the file through both sections, of
// either kind.
TEST(StampPdf, StampedTwice) {
  for (const bool streams : {false, true}) {
    SCOPED_TRACE(streams ? "cross-reference streams" : "cross-reference tables");
    test::TestState t;
    t.state.clock = [] { return localTime(2026, 3, 4, 10, 11); };
    const std::string pdf = (t.dir / "twice.pdf").string();
    const std::string converted = makePdf(t.dir, streams ? "plain.pdf" : "twice.pdf", 2);
    if (streams) {
      ASSERT_EQ(test::run("qpdf --object-streams=generate '" + converted + "' '" + pdf + "'"), 0);
    }
    fnStampPdf(t.state, pdf, "First");
    const std::shared_ptr<FontCatalog> fonts = t.state.fonts;
    ASSERT_TRUE(fonts);
    const std::shared_ptr<FontFamily> arial = fonts->family("Arial");
    fnStampPdf(t.state, pdf, "Second");
    EXPECT_EQ(t.state.fonts, fonts);
    EXPECT_EQ(fonts->family("Arial"), arial);
    EXPECT_EQ(test::run("qpdf --check '" + pdf + "' >/dev/null 2>&1"), 0);
    const std::string text = pageText(pdf, 2);
    EXPECT_NE(text.find("First 04-Mar-2026 10:11 twice.pdf 2/2"), std::string::npos) << text;
    EXPECT_NE(text.find("Second 04-Mar-2026 10:11 twice.pdf 2/2"), std::string::npos) << text;
  }
}

// The job that stamps writes its PDF once, with the header drawn as the pages are written;
// it must be what the conversion followed by the separate stamp gives: the same text on
// every page, the same embedded font, the same drawing. The separate stamp stays an update
// appended to the file.
TEST(StampPdf, TheJobStampsInTheConversionsPassAsTheStampWould) {
  test::TestState t;
  t.state.clock = [] { return localTime(2026, 7, 8, 9, 5); };
  const test::TiffFixturePage page = bitonalPage(850, 1100, 100);
  const std::string text = "Stamped ünïcode";
  t.store().saveDefault("StampText", text);
  test::writeTiff((t.dir / "bare.tif").string(), {page, page, page});
  ASSERT_EQ(makeBuiltinPdfToolkit()->TIFFToPDF((t.dir / "bare.tif").string(), (t.dir / "bare.pdf").string()), 1);
  std::map<std::string, std::string> pdfs;
  for (const char* pass : {"one", "two"}) {
    std::filesystem::create_directory(t.dir / pass);
    const std::string tiff = (t.dir / pass / "Doc.tif").string();
    test::writeTiff(tiff, {page, page, page});
    t.store().saveDefault("AddStamp", std::string(pass) == "one" ? "1" : "0");
    pdfs[pass] = fnConvertToPdf(t.state, tiff);
    ASSERT_EQ(pdfs[pass], (t.dir / pass / "Doc.pdf").string());
    if (std::string(pass) == "two") fnStampPdf(t.state, pdfs[pass], text);
  }
  const auto occurrences = [](const std::string& data, const std::string& word) {
    std::size_t n = 0;
    for (auto at = data.find(word); at != std::string::npos; at = data.find(word, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(occurrences(test::readFile(pdfs["one"]), "startxref"), 1u);  // written once, whole
  EXPECT_EQ(occurrences(test::readFile(pdfs["two"]), "startxref"), 2u);  // the stamp appended
  EXPECT_EQ(test::run("qpdf --check '" + pdfs["one"] + "' >/dev/null 2>&1"), 0);

  const auto fonts = [](const std::string& pdf) {
    std::string table;
    test::run("pdffonts '" + pdf + "' | awk 'NR > 2 { print $2, $3, $4, $5, $6, $7 }'", &table);
    return table;
  };
  EXPECT_EQ(fonts(pdfs["one"]), fonts(pdfs["two"]));
  EXPECT_NE(fonts(pdfs["one"]).find("CID TrueType Identity-H yes yes yes"), std::string::npos) << fonts(pdfs["one"]);
  for (int p = 1; p <= 3; ++p) {
    SCOPED_TRACE(p);
    EXPECT_EQ(pageText(pdfs["one"], p), pageText(pdfs["two"], p));
    EXPECT_EQ(pageText(pdfs["one"], p), text + " 08-Jul-2026 9:5 Doc.pdf " + std::to_string(p) + "/3");
    for (const bool ghostscript : {false, true}) {
      const auto draw = [&](const std::string& pdf) {
        return ghostscript ? test::renderWithGhostscript(pdf, p - 1, 100, t.dir.str())
                           : test::renderPage(pdf, p - 1, 100, t.dir.str());
      };
      const test::RgbImage one = draw(pdfs["one"]);
      const test::Difference difference = test::compare(one, draw(pdfs["two"]));
      EXPECT_TRUE(difference.sameSize);
      EXPECT_EQ(difference.pixels, 0u) << (ghostscript ? "Ghostscript" : "poppler");
      // The header is really drawn: the page is not the bare scan.
      EXPECT_GT(test::compare(one, draw((t.dir / "bare.pdf").string())).pixels, 0u);
    }
  }
}

TEST(StampPdf, ErrorsPassToTheCaller) {
  test::TestState t;
  std::ofstream(t.dir / "bad.pdf") << "not a PDF";
  EXPECT_THROW(fnStampPdf(t.state, (t.dir / "bad.pdf").string(), ""), RuntimeError);
  EXPECT_EQ(test::readFile(t.dir / "bad.pdf"), "not a PDF");
  EXPECT_THROW(fnStampPdf(t.state, (t.dir / "missing.pdf").string(), ""), RuntimeError);
}

}  // namespace
}  // namespace autotallix
