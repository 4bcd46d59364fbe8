// The font of the header line: a family resolved through fontconfig (by the state's
// `FontCatalog`, which keeps what it found), embedded as subsets.
//
// `HeaderFont` picks, for every character of the texts it lays out, the first face of the
// family's fontconfig fallback list that has a glyph for it (TrueType outlines only), so text
// in any script shows where some installed font covers it. `embed` writes each face that was
// used as a Type0 font with Identity-H encoding over a CIDFontType2 whose FontFile2 is a
// HarfBuzz subset of the used glyphs, with a ToUnicode map so the text can be searched and
// extracted.
//
// The text is taken in the order it is shown, left to right (the stamp puts right-to-left text
// in that order itself). Each run of one face and one direction is shaped by HarfBuzz, so that
// Arabic letters join and marks sit on their letters: a right-to-left run is shaped from its
// characters in logical order. The ToUnicode map gives each glyph its characters as shown
// (a ligature's in visual order too), since text extractors put right-to-left text back into
// logical order themselves. Characters that no installed
// font has a glyph for are drawn as the font's missing-glyph box and named by `missing`.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <qpdf/QPDFObjectHandle.hh>

class QPDF;

namespace autotallix {

class FontCatalog;

/// One glyph as the shaper placed it, in thousandths of the font size.
struct PlacedGlyph {
  std::uint32_t glyph = 0;  // id in the face; in the embedded subset after `embed`
  int width = 0;            // the glyph's own advance (its /W entry)
  int advance = 0;          // the advance the shaper gave it
  int xOffset = 0, yOffset = 0;
};

/// A run of glyphs in one face and one direction, left to right as shown: `face` indexes the
/// faces that `embed` returns.
struct GlyphRun {
  int face = 0;
  std::vector<PlacedGlyph> glyphs;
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
  /// The characters of all layouts so far that no installed font has a glyph for, in the order
  /// first met.
  const std::u32string& missing() const noexcept;
  /// Embeds every face that `layout` used (call once, after all layouts) and maps the glyph ids
  /// of `runs` to the subsets'. Returns the Type0 font objects, indexed like `GlyphRun::face`.
  std::vector<QPDFObjectHandle> embed(QPDF& pdf, std::vector<std::vector<GlyphRun>*> runs);
  /// Maps the glyph ids of `runs`, laid out after `embed` in glyphs that an earlier layout
  /// used, to the subsets' (a glyph the subsets lack becomes the missing-glyph box).
  void toSubset(std::vector<GlyphRun>& runs) const;

 private:
  struct Face;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace autotallix
