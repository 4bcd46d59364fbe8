// Changing PDFs made elsewhere: what the stamp and the text layer append keeps the file's own
// bytes (and a signature over them) whole; what they refuse is left as it is, refused at once.
#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "core/error.hpp"
#include "pdf/stamp.hpp"
#include "pdf/tiff_fixture.hpp"
#include "support/test_support.hpp"

namespace autotallix {
namespace {

namespace fs = std::filesystem;

struct Folder {
  test::TempDir dir;
  std::string path(const std::string& name) const { return (dir / name).string(); }
  // Runs the CLI (stopped after 20 s should it wait); its output and status.
  std::string cli(const std::string& arguments, int* status) const {
    std::string output;
    *status = test::run("AUTOTALLIX_SETTINGS='" + path("settings.db") + "' LC_ALL=C.UTF-8 timeout 20 '" +
                            AUTOTALLIX_CLI + "' " + arguments + " 2>&1",
                        &output);
    return output;
  }
  void sh(const std::string& command) const {
    std::string output;
    EXPECT_EQ(test::run("cd '" + dir.str() + "' && " + command + " 2>&1", &output), 0) << command << "\n" << output;
  }
  // A one-page scan of a line of text converted by the CLI (a classic cross-reference table).
  std::string scan(const std::string& name) const {
    sh("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=tiffg4 -r150 -g1275x1650 -o scan.tif -c "
       "'/Helvetica findfont 28 scalefont setfont 72 700 moveto (The signed letter of today) show showpage'");
    int status = -1;
    cli("convert '" + path("scan.tif") + "' '" + path(name) + "'", &status);
    EXPECT_EQ(status, 0);
    return path(name);
  }
  bool checks(const std::string& pdf) const { return test::run("qpdf --check '" + pdf + "' >/dev/null 2>&1") == 0; }
};

// A throwaway signing certificate in an NSS database of the folder, for pdfsig.
void makeSigner(const Folder& f) {
  f.sh("mkdir nss && certutil -N -d sql:nss --empty-password && head -c 64 /dev/urandom > noise && "
       "certutil -S -n signer -s 'CN=AutoTallix Test Signer' -x -t CT,C,C -k rsa -g 2048 -Z SHA256 -v 12 "
       "-d sql:nss -z noise --keyUsage digitalSignature </dev/null >/dev/null");
}

bool signatureValid(const Folder& f, const std::string& pdf) {
  std::string output;
  test::run("pdfsig -nssdir 'sql:" + f.path("nss") + "' '" + pdf + "' 2>&1", &output);
  return output.find("Signature Validation: Signature is Valid.") != std::string::npos;
}

bool startsWith(const std::string& text, const std::string& prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

TEST(PdfUpdate, SignedAndProtectedFiles) {
  const struct Case {
    const char* name;
    const char* make;      // shell command making "in.pdf" from the scan "scan.pdf"
    bool signedFile;       // "in.pdf" is signed, by pdfsig, after `make`
    const char* refusal;   // what the refusal says; null: stamped and given a text layer
    bool appended;         // the original bytes stay a prefix
  } cases[] = {
      {"table_signed", "cp scan.pdf in.pdf", true, nullptr, true},
      {"stream_signed", "qpdf --object-streams=generate scan.pdf in.pdf", true, nullptr, true},
      {"stream_unsigned", "qpdf --object-streams=generate scan.pdf in.pdf", false, nullptr, true},
      // A signed file whose last startxref points nowhere: only a rewrite could change it.
      {"repaired_signed", "cp scan.pdf in.pdf", true, "holds a signature", false},
      {"encrypted_no_modify", "qpdf --encrypt '' owner 256 --modify=none -- scan.pdf in.pdf", false,
       "owner's permissions", false},
      // Encrypted and changes allowed: rewritten whole, the encryption kept.
      {"encrypted_modify", "qpdf --encrypt '' owner 256 -- scan.pdf in.pdf", false, nullptr, false},
  };
  Folder base;
  base.scan("scan.pdf");
  makeSigner(base);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Folder f;
    fs::copy_file(base.path("scan.pdf"), f.path("scan.pdf"));
    fs::copy(base.path("nss"), f.path("nss"));
    f.sh(c.make);
    std::string pdf = f.path("in.pdf");
    if (c.signedFile) {
      f.sh("pdfsig -nssdir sql:nss -nick signer -add-signature -new-signature-field-name Sig1 in.pdf signed.pdf "
           ">/dev/null");
      pdf = f.path("signed.pdf");
      ASSERT_TRUE(signatureValid(f, pdf));
    }
    if (std::string(c.name) == "repaired_signed") {
      std::string bytes = test::readFile(pdf);
      const auto at = bytes.rfind("startxref\n") + 10;
      bytes.replace(at, bytes.find('\n', at) - at, "12");
      std::ofstream(pdf, std::ios::binary | std::ios::trunc) << bytes;
    }
    const std::string original = test::readFile(pdf);
    int status = -1;
    std::string output = f.cli("stamp '" + pdf + "' Received", &status);
    if (c.refusal != nullptr) {
      EXPECT_EQ(status, 2);
      EXPECT_NE(output.find(c.refusal), std::string::npos) << output;
      EXPECT_TRUE(test::readFile(pdf) == original) << "the refused file changed";
      output = f.cli("ocr '" + pdf + "' eng", &status);
      EXPECT_EQ(status, 2);
      EXPECT_NE(output.find(c.refusal), std::string::npos) << output;
      EXPECT_TRUE(test::readFile(pdf) == original) << "the refused file changed";
      continue;
    }
    EXPECT_EQ(status, 0) << output;
    EXPECT_TRUE(f.checks(pdf));
    const std::string stamped = test::readFile(pdf);
    EXPECT_EQ(startsWith(stamped, original), c.appended);
    output = f.cli("ocr '" + pdf + "' eng", &status);
    EXPECT_EQ(status, 0) << output;
    EXPECT_TRUE(f.checks(pdf));
    const std::string recognised = test::readFile(pdf);
    EXPECT_GT(recognised.size(), stamped.size()) << "no text layer added";
    if (c.appended) {
      EXPECT_TRUE(startsWith(recognised, stamped));
      EXPECT_TRUE(startsWith(recognised, original));
    }
    if (c.signedFile) {
      EXPECT_TRUE(signatureValid(f, pdf));
    }
    std::string text;
    test::run("pdftotext -raw '" + pdf + "' -", &text);
    EXPECT_EQ(text.rfind("Received", 0), 0u) << text;
    if (std::string(c.name) == "encrypted_modify") {
      test::run("qpdf --show-encryption '" + pdf + "'", &text);
      EXPECT_NE(text.find("R = 6"), std::string::npos) << text;
    }
  }
}

TEST(PdfUpdate, ReadOnlyFileIsRefusedAndKept) {
  Folder f;
  const std::string pdf = f.scan("doc.pdf");
  const std::string original = test::readFile(pdf);
  fs::permissions(pdf, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  for (const char* command : {"stamp", "ocr"}) {
    SCOPED_TRACE(command);
    int status = -1;
    const std::string output = f.cli(std::string(command) + " '" + pdf + "'", &status);
    EXPECT_EQ(status, 2);
    EXPECT_EQ(output.rfind("error 70: ", 0), 0u) << output;
    EXPECT_NE(output.find("Permission denied"), std::string::npos) << output;
    EXPECT_TRUE(test::readFile(pdf) == original);
    EXPECT_EQ(fs::status(pdf).permissions(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  }
}

TEST(PdfUpdate, WhatIsNoPdfIsRefusedAtOnce) {
  Folder f;
  ASSERT_EQ(::mkfifo(f.path("fifo.pdf").c_str(), 0644), 0);
  fs::create_directory(f.path("folder.pdf"));
  {
    QPDF empty;
    empty.emptyPDF();
    const std::string path = f.path("empty.pdf");  // qpdf keeps the name until it writes
    QPDFWriter writer(empty, path.c_str());
    writer.write();
  }
  const struct {
    std::string path;
    const char* says;
  } cases[] = {
      {f.path("fifo.pdf"), "not a regular file"},
      {f.path("folder.pdf"), "not a regular file"},
      {"/dev/zero", "not a regular file"},
      {f.path("empty.pdf"), "has no pages"},
  };
  for (const auto& c : cases) {
    // In the process: refused at once.
    {
      SCOPED_TRACE(c.path);
      test::TestState t;
      const auto start = std::chrono::steady_clock::now();
      try {
        fnStampPdf(t.state, c.path, "Received");
        ADD_FAILURE() << "not refused";
      } catch (const RuntimeError& error) {
        EXPECT_NE(error.description().find(c.says), std::string::npos) << error.description();
      }
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    }
    // The CLI says so and exits 2 (its 20 s time limit would show a wait).
    for (const char* command : {"stamp", "ocr"}) {
      SCOPED_TRACE(c.path + " " + command);
      int status = -1;
      const std::string output = f.cli(std::string(command) + " '" + c.path + "'", &status);
      EXPECT_EQ(status, 2);
      EXPECT_NE(output.find(c.says), std::string::npos) << output;
    }
  }
}

// A one-page PDF with a blank page of `content` on `media`, seen through `crop`, turned by
// `rotate`.
void writePage(const std::string& path, const std::string& media, const std::string& crop, int rotate,
               const std::string& content) {
  QPDF pdf;
  pdf.emptyPDF();
  QPDFObjectHandle page = QPDFObjectHandle::parse("<< /Type /Page /MediaBox " + media + " /Resources << >> >>");
  if (!crop.empty()) page.replaceKey("/CropBox", QPDFObjectHandle::parse(crop));
  if (rotate != 0) page.replaceKey("/Rotate", QPDFObjectHandle::newInteger(rotate));
  page.replaceKey("/Contents", pdf.newStream(content));
  QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(pdf.makeIndirectObject(page)), false);
  QPDFWriter writer(pdf, path.c_str());
  writer.setStaticID(true);
  writer.write();
}

// The page rendered as poppler shows it (its crop box, grey, 72 dpi), as PGM bytes.
std::string render(const std::string& pdf) {
  test::run("pdftoppm -r 72 -cropbox -gray -singlefile '" + pdf + "' '" + pdf + "' 2>/dev/null");
  return test::readFile(pdf + ".pgm");
}

// The columns of a PGM that hold ink (first, last), and how many pixels do; -1s when none.
struct Ink {
  int first = -1, last = -1, pixels = 0, width = 0;
};
Ink inkOf(const std::string& pgm) {
  Ink ink;
  int height = 0, maxValue = 0, used = 0;
  if (std::sscanf(pgm.c_str(), "P5 %d %d %d%n", &ink.width, &height, &maxValue, &used) != 3) return ink;
  const std::size_t start = static_cast<std::size_t>(used) + 1;
  for (std::size_t i = start; i < pgm.size(); ++i) {
    if (static_cast<unsigned char>(pgm[i]) >= 128) continue;
    const int column = static_cast<int>((i - start) % static_cast<std::size_t>(ink.width));
    ink.first = ink.first < 0 ? column : std::min(ink.first, column);
    ink.last = std::max(ink.last, column);
    ++ink.pixels;
  }
  return ink;
}

int differingPixels(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return -1;
  int count = 0;
  for (std::size_t i = 0; i < a.size(); ++i) count += std::abs(int(static_cast<unsigned char>(a[i])) - int(static_cast<unsigned char>(b[i]))) > 64;
  return count;
}

TEST(PdfUpdate, StampStandsWhereThePageIsSeen) {
  // Every page is seen as A4 upright; the stamp must render as on the plain page.
  const struct {
    const char* name;
    const char* media;
    const char* crop;
    int rotate;
    const char* content;
  } cases[] = {
      {"rotate_0", "[0 0 595 842]", "", 0, ""},
      {"rotate_90", "[0 0 842 595]", "", 90, ""},
      {"rotate_180", "[0 0 595 842]", "", 180, ""},
      {"rotate_270", "[0 0 842 595]", "", 270, ""},
      {"rotate_minus_90", "[0 0 842 595]", "", -90, ""},
      {"rotate_90_cropped", "[0 0 1000 800]", "[100 150 942 745]", 90, ""},
      {"cropped_offset", "[-50 -80 700 900]", "[-20 -30 575 812]", 0, ""},
      {"unclosed_q_scaled_clipped", "[0 0 595 842]", "", 0, "q 0.5 0 0 0.5 200 300 cm 0 0 100 100 re W n"},
      {"nested_unclosed_q", "[0 0 595 842]", "", 0, "q q 3 0 0 3 0 0 cm Q 0 0 5 5 re W n q 2 0 0 2 9 9 cm"},
      {"stray_Q", "[0 0 595 842]", "", 0, "Q 0.5 0 0 0.5 100 100 cm 0 0 50 50 re W n"},
      {"rotate_90_unclosed_q", "[0 0 842 595]", "", 90, "q 0 1 -1 0 500 0 cm 10 10 20 20 re W n"},
      // "q" and "Q" that are no operators: in a comment, a name, strings and an inline image's
      // data (white whatever its bits).
      {"unclosed_q_and_words_that_are_no_operators", "[0 0 595 842]", "", 0,
       "q 0.5 0 0 0.5 200 300 cm 0 0 100 100 re W n % Q Q\n/Q BMC EMC /Span << /ActualText (Q \\) (Q)) "
       "/Alt <51> >> BDC EMC BI /W 8 /H 1 /BPC 1 /CS /G /D [1 1] ID Q EI"},
  };
  std::string reference;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TestState t;
    t.state.clock = [] { return test::moment(2026, 6, 8, 9, 5, 0); };
    const std::string pdf = (t.dir / "page.pdf").string();
    writePage(pdf, c.media, c.crop, c.rotate, c.content);
    fnStampPdf(t.state, pdf, "Received");
    EXPECT_EQ(test::run("qpdf --check '" + pdf + "' >/dev/null 2>&1"), 0);
    const std::string pixels = render(pdf);
    ASSERT_GT(pixels.size(), 1000u);
    if (reference.empty()) {
      reference = pixels;
      // The plain page has its header along its left edge.
      const Ink ink = inkOf(pixels);
      EXPECT_GT(ink.pixels, 50);
      EXPECT_GE(ink.first, 0);
      EXPECT_LT(ink.last, ink.width / 10);
      continue;
    }
    EXPECT_EQ(differingPixels(pixels, reference), 0);
  }
}

// A PDF of the objects given (numbered from 1, the first the catalog) with a cross-reference
// table, as a producer other than this one may shape its page tree.
void writeObjects(const std::string& path, const std::vector<std::string>& objects) {
  std::string out = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = out.size();
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  char entry[24];
  for (const std::size_t offset : offsets) {
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
    out += entry;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  std::ofstream(path, std::ios::binary) << out;
}

// The stamp takes the pages one by one where it can and falls back on reading them all at once
// where the tree is not a plain one: either way every page gets its own number out of the pages
// the file holds, and what can be appended to is.
TEST(PdfUpdate, PageTreesOfEveryShapeAreStamped) {
  const std::string box = "0 0 595 842";
  const std::string content = "<< /Length 12 >>\nstream\n0 0 9 9 re f\nendstream";
  const std::string catalog = "<< /Type /Catalog /Pages 2 0 R >>";
  const std::string text = "BT /F1 24 Tf 72 400 Td (Kept) Tj ET";
  const struct {
    const char* name;
    std::vector<std::string> objects;
    int pages;
    bool appended;     // else rewritten whole
    const char* kept;  // the page's own text, when it has some
  } cases[] = {
      // The page's font under the name the stamp's font would take first.
      {"inherited values and the fonts' dictionary given by reference",
       {catalog, "<< /Type /Pages /Kids [3 0 R] /Count 1 /Resources 5 0 R /MediaBox 6 0 R /Rotate 7 0 R >>",
        "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>",
        "<< /Length " + std::to_string(text.size()) + " >>\nstream\n" + text + "\nendstream",
        "<< /Font 8 0 R >>", "[" + box + "]", "90", "<< /F1 9 0 R /ATxH0 9 0 R >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"},
       1, true, "Kept"},
      // Object 3's entry is moved two bytes past it (below): qpdf finds it again.
      {"a cross-reference entry off its object",
       {catalog, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [" + box + "] /Contents 4 0 R >>", content},
       1, false, nullptr},
      {"nested nodes passing down the box, the rotation and the resources",
       {catalog, "<< /Type /Pages /Kids [3 0 R 6 0 R] /Count 3 /MediaBox [" + box + "] /Resources << >> >>",
        "<< /Type /Pages /Parent 2 0 R /Kids [4 0 R 5 0 R] /Count 2 /Rotate 90 >>",
        "<< /Type /Page /Parent 3 0 R /Contents 7 0 R >>", "<< /Type /Page /Parent 3 0 R /Contents 8 0 R >>",
        "<< /Type /Page /Parent 2 0 R /Contents 9 0 R >>", content, content, content},
       3, true, nullptr},
      // qpdf finds it out only as the page is stamped: the stamp's objects go into the rewrite.
      {"a stream of another length than it states",
       {catalog, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [" + box + "] /Contents 4 0 R >>",
        "<< /Length 5 >>\nstream\n0 0 9 9 re f\nendstream"},
       1, false, nullptr},
      {"kids given by reference",
       {catalog, "<< /Type /Pages /Kids 5 0 R /Count 2 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [" + box + "] /Contents 6 0 R >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [" + box + "] /Contents 6 0 R >>", "[3 0 R 4 0 R]", content},
       2, true, nullptr},
      {"one content stream for two pages",
       {catalog, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [" + box + "] /Contents 5 0 R >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [" + box + "] /Contents [5 0 R] >>", content},
       2, true, nullptr},
      {"a count other than the pages held",
       {catalog, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 12 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [" + box + "] /Contents 5 0 R >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [" + box + "] /Contents 6 0 R >>", content, content},
       2, true, nullptr},
      {"a page twice in the tree",
       {catalog, "<< /Type /Pages /Kids [3 0 R 3 0 R] /Count 2 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [" + box + "] /Contents 4 0 R >>", content},
       2, false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TestState t;
    const std::string pdf = (t.dir / "tree.pdf").string();
    writeObjects(pdf, c.objects);
    if (std::string(c.name) == "a cross-reference entry off its object") {
      std::string bytes = test::readFile(pdf);
      char entry[24], moved[24];
      std::snprintf(entry, sizeof entry, "%010zu 00000 n", bytes.find("3 0 obj"));
      std::snprintf(moved, sizeof moved, "%010zu 00000 n", bytes.find("3 0 obj") + 2);
      bytes.replace(bytes.rfind(entry), std::strlen(entry), moved);
      std::ofstream(pdf, std::ios::binary | std::ios::trunc) << bytes;
    }
    const std::string before = test::readFile(pdf);
    fnStampPdf(t.state, pdf, "Received");
    EXPECT_EQ(test::run("qpdf --check '" + pdf + "' >/dev/null 2>&1"), 0);
    EXPECT_EQ(startsWith(test::readFile(pdf), before), c.appended);
    std::string pages;  // as qpdf finds them, not as the tree counts them
    test::run("qpdf --show-pages '" + pdf + "' | grep -c '^page '", &pages);
    EXPECT_EQ(std::atoi(pages.c_str()), c.pages);
    for (int page = 1; page <= c.pages; ++page) {
      std::string text;
      test::run("pdftotext -raw -f " + std::to_string(page) + " -l " + std::to_string(page) + " '" + pdf + "' -",
                &text);
      EXPECT_NE(text.find("Received"), std::string::npos) << text;
      if (c.kept) {
        EXPECT_NE(text.find(c.kept), std::string::npos) << text;
      }
      EXPECT_NE(text.find(std::to_string(page) + "/" + std::to_string(c.pages) + "\n"), std::string::npos) << text;
    }
  }
}

// What a page inherits reaches it through a node that passes nothing on: the stamp stands
// where it stands on the same page given its box and rotation itself.
TEST(PdfUpdate, InheritedValuesPassThroughNodesThatPassNothing) {
  const std::string content = "<< /Length 12 >>\nstream\n0 0 9 9 re f\nendstream";
  const std::string catalog = "<< /Type /Catalog /Pages 2 0 R >>";
  const std::string seen = "/MediaBox [0 0 842 595] /Rotate 90";
  const std::vector<std::string> nested = {
      catalog, "<< /Type /Pages /Kids [3 0 R] /Count 1 " + seen + " >>",
      "<< /Type /Pages /Parent 2 0 R /Kids [4 0 R] /Count 1 >>", "<< /Type /Page /Parent 3 0 R /Contents 5 0 R >>",
      content};
  const std::vector<std::string> flat = {catalog, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                         "<< /Type /Page /Parent 2 0 R " + seen + " /Contents 4 0 R >>", content};
  std::string pixels[2];
  test::TestState t;
  t.state.clock = [] { return test::moment(2026, 6, 8, 9, 5, 0); };
  for (int i = 0; i < 2; ++i) {
    fs::create_directories(t.dir / std::to_string(i));
    const std::string pdf = (t.dir / std::to_string(i) / "tree.pdf").string();
    writeObjects(pdf, i == 0 ? nested : flat);
    fnStampPdf(t.state, pdf, "Received");
    EXPECT_EQ(test::run("qpdf --check '" + pdf + "' >/dev/null 2>&1"), 0);
    pixels[i] = render(pdf);
  }
  EXPECT_GT(inkOf(pixels[1]).pixels, 50);
  EXPECT_EQ(differingPixels(pixels[0], pixels[1]), 0);
}

// A file whose cross-reference table has a stream beside it (/XRefStm) for the objects kept in
// an object stream, as writers do for readers that know no streams: its page is one of those.
TEST(PdfUpdate, ATableWithAStreamBesideItIsAppendedTo) {
  test::TestState t;
  const std::string pdf = (t.dir / "hybrid.pdf").string();
  const std::string content = "0 0 9 9 re f";
  const std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R >>";
  const std::string packed = "3 0 " + page;
  std::string out = "%PDF-1.5\n";
  std::vector<std::size_t> at(7, 0);
  const auto add = [&](int number, const std::string& body) {
    at[number] = out.size();
    out += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
  };
  add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  add(4, "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
  add(5, "<< /Type /ObjStm /N 1 /First 4 /Length " + std::to_string(packed.size()) + " >>\nstream\n" + packed +
             "\nendstream");
  // Object 3: in object stream 5, its first object; fields of 1, 4 and 2 bytes.
  const std::string entry{'\2', '\0', '\0', '\0', '\5', '\0', '\0'};
  add(6, "<< /Type /XRef /Size 7 /Index [3 1] /W [1 4 2] /Length 7 >>\nstream\n" + entry + "\nendstream");
  const std::size_t xref = out.size();
  out += "xref\n0 7\n0000000000 65535 f \n";
  char line[24];
  for (int number = 1; number < 7; ++number) {
    std::snprintf(line, sizeof line, "%010zu 00000 %c \n", number == 3 ? std::size_t{0} : at[number],
                  number == 3 ? 'f' : 'n');
    out += line;
  }
  out += "trailer\n<< /Size 7 /Root 1 0 R /XRefStm " + std::to_string(at[6]) + " >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  std::ofstream(pdf, std::ios::binary) << out;
  ASSERT_EQ(test::run("qpdf --check '" + pdf + "' >/dev/null 2>&1"), 0);
  fnStampPdf(t.state, pdf, "Received");
  EXPECT_EQ(test::run("qpdf --check '" + pdf + "' >/dev/null 2>&1"), 0);
  EXPECT_TRUE(startsWith(test::readFile(pdf), out));
  std::string text;
  test::run("pdftotext -raw '" + pdf + "' -", &text);
  EXPECT_NE(text.find("Received"), std::string::npos) << text;
  EXPECT_NE(text.find("1/1\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace autotallix
