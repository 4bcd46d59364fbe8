// The font of the text layer: text that is never drawn, only found, selected and extracted.
//
// Every character is one code of a Type0 font (Identity-H); the codes are given out as the
// text needs them, and the ToUnicode map says which character each code stands for, so any
// Unicode text comes out right. All codes show one empty glyph of half an em in a small
// TrueType program of the font's own (a few hundred bytes), embedded so that no reader has to
// substitute a font. The text is placed with render mode 3 (invisible), so the glyph never
// shows; its width and the font's ascent and descent only size the boxes that readers give
// the words.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include <qpdf/QPDFObjectHandle.hh>

class QPDF;

namespace autotallix {

class InvisibleFont {
 public:
  /// Every glyph's advance, and the ascent and descent, in units of the font size.
  static constexpr double kAdvance = 0.5;
  static constexpr double kAscent = 0.75;
  static constexpr double kDescent = -0.22;

  /// The codes of the UTF-8 text as a PDF hex string ("<0001000200>"); `count` receives the
  /// number of characters.
  std::string encode(std::string_view utf8, int* count = nullptr);
  /// The font object, for every character encoded so far (call after the last `encode`).
  QPDFObjectHandle embed(QPDF& pdf) const;

 private:
  std::map<char32_t, std::uint32_t> codes_;
};

/// The embedded TrueType program: two empty glyphs (.notdef and the one every code shows).
std::string glyphlessTrueType();

}  // namespace autotallix
