// The font of the header line: a family resolved through fontconfig (by the state's
// `FontCatalog`, which keeps what it found), embedded as subsets.
//
// `HeaderFont` picks, for every character of the texts it lays out, the first face of the
// family's fontconfig fallback list that has a glyph for it (TrueType outlines only), so text
// in any script shows where some installed font covers it. `embed` writes each face that was
// used as a Type0 font with Identity-H encoding over a CIDFontType2 whose FontFile2 is a
// HarfBuzz subset of the used glyphs, with a ToUnicode map so the text can be searched and
// extracted. Text is laid out one glyph per character in the order given (no shaping).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <qpdf/QPDFObjectHandle.hh>

class QPDF;

namespace autotallix {

class FontCatalog;

/// A run of glyphs in one face: `face` indexes the faces that `embed` returns.
struct GlyphRun {
  int face = 0;
  std::vector<std::uint32_t> glyphs;  // glyph ids in the embedded subset (after `embed`)
};

class HeaderFont {
 public:
  /// Resolves the family ("Arial" gives a metric-compatible face where Arial itself is absent).
  /// Raises a RuntimeError (err::PdfError) when fontconfig knows no usable face.
  HeaderFont(const std::string& family, FontCatalog& catalog);
  ~HeaderFont();
  HeaderFont(const HeaderFont&) = delete;
  HeaderFont& operator=(const HeaderFont&) = delete;

  /// Lays out UTF-8 text; the glyph ids are the faces' own until `embed` maps them.
  std::vector<GlyphRun> layout(const std::string& text);
  /// Embeds every face that `layout` used (call once, after all layouts) and maps the glyph ids
  /// of `runs` to the subsets'. Returns the Type0 font objects, indexed like `GlyphRun::face`.
  std::vector<QPDFObjectHandle> embed(QPDF& pdf, std::vector<std::vector<GlyphRun>*> runs);

 private:
  struct Face;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace autotallix
