/*
 * Turns UTF-8 text into positioned glyphs from a family and its fallback faces, and writes those
 * faces into a PDF as subset fonts. Layout gives each character a face and a direction, shapes
 * each stretch sharing both, and records per face which glyphs were used and what text they show.
 * Embedding builds the subsets, widths and ToUnicode maps from those records, then renumbers the
 * runs it is handed. Faces are numbered in the order they load, and that number ties together
 * runs, embedded fonts and subset id maps. Text laid out after embedding can use just the glyphs
 * recorded before it.
 */
#include "pdf/header_font.hpp"

#include <hb-ot.h>
#include <hb-subset.h>
#include <hb.h>
#include <qpdf/QPDF.hh>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "core/error.hpp"
#include "pdf/flate.hpp"
#include "pdf/font_catalog.hpp"
#include "pdf/to_unicode.hpp"
#include "pdf/utf8.hpp"

namespace autotallix {

namespace {

using SubsetInputPtr =
    std::unique_ptr<hb_subset_input_t, FontHandleDeleter<hb_subset_input_t, hb_subset_input_destroy>>;
using SubsetPlanPtr = std::unique_ptr<hb_subset_plan_t, FontHandleDeleter<hb_subset_plan_t, hb_subset_plan_destroy>>;

// Letters of the scripts written right to left.
bool rightToLeft(char32_t cp) {
  // A test by block, not by character: the Arabic digit U+0661 counts as right to left, while an
  // ASCII digit does not and so ends a right-to-left run.
  return (cp >= 0x0590 && cp <= 0x08FF) || (cp >= 0xFB1D && cp <= 0xFDFF) || (cp >= 0xFE70 && cp <= 0xFEFF) ||
         (cp >= 0x10800 && cp <= 0x10FFF) || (cp >= 0x1E800 && cp <= 0x1EFFF);
}

// Characters that take the direction of the text around them.
bool neutral(hb_unicode_funcs_t* unicode, char32_t cp) {
  // Digits and symbols such as "+" are not in this list, so they split a right-to-left run where a
  // blank or a hyphen would not.
  switch (hb_unicode_general_category(unicode, cp)) {
    case HB_UNICODE_GENERAL_CATEGORY_SPACE_SEPARATOR:
    case HB_UNICODE_GENERAL_CATEGORY_CONNECT_PUNCTUATION:
    case HB_UNICODE_GENERAL_CATEGORY_DASH_PUNCTUATION:
    case HB_UNICODE_GENERAL_CATEGORY_CLOSE_PUNCTUATION:
    case HB_UNICODE_GENERAL_CATEGORY_FINAL_PUNCTUATION:
    case HB_UNICODE_GENERAL_CATEGORY_INITIAL_PUNCTUATION:
    case HB_UNICODE_GENERAL_CATEGORY_OTHER_PUNCTUATION:
    case HB_UNICODE_GENERAL_CATEGORY_OPEN_PUNCTUATION: return true;
    default: return false;
  }
}

// Characters that belong to the one before them: marks, joiners, variation selectors.
bool attached(hb_unicode_funcs_t* unicode, char32_t cp) {
  switch (hb_unicode_general_category(unicode, cp)) {
    case HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK:
    case HB_UNICODE_GENERAL_CATEGORY_SPACING_MARK:
    case HB_UNICODE_GENERAL_CATEGORY_ENCLOSING_MARK:
    case HB_UNICODE_GENERAL_CATEGORY_FORMAT: return true;
    default: return (cp >= 0xFE00 && cp <= 0xFE0F) || (cp >= 0xE0100 && cp <= 0xE01EF);
  }
}

using BufferPtr = std::unique_ptr<hb_buffer_t, void (*)(hb_buffer_t*)>;

// The bytes go through unsigned char so that a high low byte is not sign-extended; the outer cast
// then restores the sign, so FF 38 gives -200.
std::int16_t bigEndian16(const char* p) {
  return static_cast<std::int16_t>((static_cast<unsigned char>(p[0]) << 8) | static_cast<unsigned char>(p[1]));
}

}  // namespace

struct HeaderFont::Face {
  const LoadedFace* loaded = nullptr;  // kept by the family
  hb_face_t* face() const noexcept { return loaded->face.get(); }
  hb_font_t* font() const noexcept { return loaded->font.get(); }
  // Ordered by glyph id, so the subset tag does not depend on the order in which the text was laid
  // out. Glyph 0 is not entered here.
  std::map<std::uint32_t, std::u32string> used;  // glyph id -> the text it shows (may be empty)
};

// Two numberings meet here: `tried` and `loadedIndex` go by candidate, `faces` and `subsetIds` by
// loading order. If candidate 0 is unusable and candidate 1 loads, `loadedIndex` starts -1, 0.
// Holding `family` keeps the `LoadedFace` pointers in `faces` valid.
struct HeaderFont::Impl {
  std::shared_ptr<FontFamily> family;
  std::u32string missing;
  std::vector<bool> tried;          // per candidate: loading attempted
  std::vector<int> loadedIndex;     // per candidate: index into faces, or -1
  std::vector<std::unique_ptr<Face>> faces;
  std::vector<std::map<std::uint32_t, std::uint32_t>> subsetIds;  // per face, after `embed`

  // The face of candidate `c`, loaded on first use; -1 when it is not a TrueType-outline face.
  int load(int c) {
    if (tried[c]) return loadedIndex[c];
    // Set before the attempt, so a candidate that fails is not tried again: its index stays -1 and
    // later calls return that.
    tried[c] = true;
    const LoadedFace* loaded = family->face(c);
    if (loaded == nullptr) return -1;
    auto face = std::make_unique<Face>();
    face->loaded = loaded;
    faces.push_back(std::move(face));
    loadedIndex[c] = static_cast<int>(faces.size()) - 1;
    return loadedIndex[c];
  }
};

HeaderFont::HeaderFont(const std::string& family, FontCatalog& catalog) : impl_(std::make_unique<Impl>()) {
  impl_->family = catalog.family(family);
  const int candidates = impl_->family->candidates();
  impl_->tried.assign(candidates, false);
  impl_->loadedIndex.assign(candidates, -1);
  int first = -1;
  for (int c = 0; c < candidates && first < 0; ++c) first = impl_->load(c);
  // The first face to load gets index 0 whichever candidate it was, so anything else means that
  // none loaded, an empty candidate list included. `layout` relies on `faces[0]` being there.
  if (first != 0) throw RuntimeError(err::PdfError, "No TrueType font is installed for \"" + family + "\"");
}

HeaderFont::~HeaderFont() = default;

const std::u32string& HeaderFont::missing() const noexcept { return impl_->missing; }

// Works in three passes: a face and direction for each character, then blanks and punctuation
// fitted to their neighbours, then shaping run by run. Text without characters gives no runs.
std::vector<GlyphRun> HeaderFont::layout(const std::string& text) {
  Impl& impl = *impl_;
  hb_unicode_funcs_t* unicode = hb_unicode_funcs_get_default();
  const std::vector<char32_t> characters = utf8CodePoints(text);
  const std::size_t count = characters.size();

  // Per character: the face that shows it and whether it is written right to left.
  std::vector<int> faceOf(count, 0);
  std::vector<bool> rtl(count, false);
  for (std::size_t i = 0; i < count; ++i) {
    const char32_t cp = characters[i];
    // A mark stays in its base character's face even if that face lacks it, since a change of face
    // would end the run and the shaper could not place the two together.
    if (i > 0 && attached(unicode, cp)) {
      faceOf[i] = faceOf[i - 1];
      rtl[i] = rtl[i - 1];
      continue;
    }
    rtl[i] = rightToLeft(cp);
    hb_codepoint_t glyph = 0;
    // The family's first usable face wins whenever it has the character; `faceOf` is already 0. It
    // also stays 0 when the search below finds nothing, which leads to that face's missing-glyph
    // box.
    if (hb_font_get_nominal_glyph(impl.faces[0]->font(), cp, &glyph)) continue;
    for (int c = 0; c < impl.family->candidates(); ++c) {
      // Coverage is asked first so that faces are not loaded for nothing. The loaded face is asked
      // again, because loading can fail or the face may turn out not to map the character.
      if (!impl.family->covers(c, cp)) continue;
      const int loaded = impl.load(c);
      if (loaded >= 0 && hb_font_get_nominal_glyph(impl.faces[loaded]->font(), cp, &glyph)) {
        faceOf[i] = loaded;
        break;
      }
    }
  }
  // Blanks and punctuation between two right-to-left letters of one face are part of their run.
  for (std::size_t i = 0; i < count; ++i) {
    if (!neutral(unicode, characters[i])) continue;
    std::size_t end = i;
    while (end < count && neutral(unicode, characters[end])) ++end;
    // Both neighbours must be right to left and in one face. A blank between two Hebrew words
    // joins their run; a hyphen between a Hebrew letter and the digit 1 is set left to right and
    // keeps its own face.
    const bool inside = i > 0 && end < count && rtl[i - 1] && rtl[end] && faceOf[i - 1] == faceOf[end];
    for (std::size_t k = i; k < end; ++k) {
      rtl[k] = inside;
      if (inside) faceOf[k] = faceOf[i - 1];
    }
    // The loop's increment then lands on `end`, the first character past the neutral stretch.
    i = end - 1;
  }

  std::vector<GlyphRun> runs;
  for (std::size_t start = 0; start < count;) {
    std::size_t end = start;
    while (end < count && faceOf[end] == faceOf[start] && rtl[end] == rtl[start]) ++end;
    // The shaper takes a run in logical order; a right-to-left run is shown in the order given,
    // so its logical order is the reverse.
    std::u32string logical(characters.begin() + static_cast<std::ptrdiff_t>(start),
                           characters.begin() + static_cast<std::ptrdiff_t>(end));
    if (rtl[start]) std::reverse(logical.begin(), logical.end());
    Face& face = *impl.faces[faceOf[start]];
    BufferPtr buffer(hb_buffer_create(), hb_buffer_destroy);
    // Starting at offset 0 makes each glyph's cluster value an index into `logical`, which the
    // ToUnicode step below depends on.
    hb_buffer_add_utf32(buffer.get(), reinterpret_cast<const std::uint32_t*>(logical.data()),
                        static_cast<int>(logical.size()), 0, static_cast<int>(logical.size()));
    hb_buffer_set_direction(buffer.get(), rtl[start] ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
    // Guesses the script and language; the direction set above is left as it is.
    hb_buffer_guess_segment_properties(buffer.get());
    // HarfBuzz returns a right-to-left run's glyphs in visual order, so they can be drawn left to
    // right as they come, with cluster values that fall instead of rise.
    hb_shape(face.font(), buffer.get(), nullptr, 0);
    unsigned glyphCount = 0;
    const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer.get(), &glyphCount);
    const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer.get(), &glyphCount);

    // What each glyph shows, for the ToUnicode map: within a cluster (a letter and its marks, a
    // ligature) a glyph that is a character's own takes that character, the rest of the
    // cluster's characters go to its first other glyph.
    std::vector<std::u32string> shows(glyphCount);
    for (unsigned first = 0; first < glyphCount;) {
      unsigned last = first;
      while (last < glyphCount && infos[last].cluster == infos[first].cluster) ++last;
      // The cluster's characters run to the next cluster in logical order.
      const unsigned from = infos[first].cluster;
      auto to = static_cast<unsigned>(logical.size());
      // All glyphs are searched because the next cluster in the text may lie to the left in a
      // right-to-left run. With clusters 2, 0, 0 over three characters, cluster 0 covers
      // characters 0 and 1, and cluster 2 covers character 2.
      for (unsigned g = 0; g < glyphCount; ++g) {
        if (infos[g].cluster > from) to = std::min(to, infos[g].cluster);
      }
      std::u32string rest;
      for (unsigned k = from; k < to; ++k) {
        hb_codepoint_t own = 0;
        bool placed = false;
        if (hb_font_get_nominal_glyph(face.font(), logical[k], &own)) {
          for (unsigned g = first; g < last && !placed; ++g) {
            if (infos[g].codepoint == own && shows[g].empty()) shows[g] = logical[k], placed = true;
          }
        }
        // A ligature glyph for "fi" is neither letter's own, so both letters end up in `rest` and
        // the one glyph shows "fi".
        if (!placed) rest += logical[k];
      }
      if (!rest.empty()) {
        if (rtl[start]) std::reverse(rest.begin(), rest.end());  // shown right to left
        unsigned target = first;
        while (target < last && !shows[target].empty()) ++target;
        // When every glyph of the cluster already has text, the rest is appended to the first one,
        // so no character is lost to text extraction.
        shows[target < last ? target : first] += rest;
      }
      first = last;
    }
    GlyphRun run;
    run.face = faceOf[start];
    // From font units to thousandths of the font size: in a face of 2048 units per em, an advance
    // of 1229 becomes 600.
    const double scale = 1000.0 / face.loaded->upem;
    for (unsigned g = 0; g < glyphCount; ++g) {
      PlacedGlyph placed;
      placed.glyph = infos[g].codepoint;
      // Must stay the same formula and rounding as the /W entry written in `embed`; `advance` can
      // differ from it, for example by kerning.
      placed.width = static_cast<int>(std::lround(hb_font_get_glyph_h_advance(face.font(), placed.glyph) * scale));
      placed.advance = static_cast<int>(std::lround(positions[g].x_advance * scale));
      placed.xOffset = static_cast<int>(std::lround(positions[g].x_offset * scale));
      placed.yOffset = static_cast<int>(std::lround(positions[g].y_offset * scale));
      if (placed.glyph == 0) {
        for (const char32_t cp : shows[g]) {
          if (impl.missing.find(cp) == std::u32string::npos) impl.missing += cp;
        }
      } else {
        std::u32string& known = face.used[placed.glyph];
        // A glyph has one ToUnicode text, and the first non-empty one is kept. A glyph first met
        // without text can still gain it from a later layout.
        if (known.empty()) known = shows[g];
      }
      run.glyphs.push_back(placed);
    }
    runs.push_back(std::move(run));
    start = end;
  }
  return runs;
}

// The runs decide which faces are embedded, but each subset holds the glyphs of all layouts in
// that face, including layouts not passed here. The runs must still carry the faces' own ids, as
// they are rewritten in place at the end.
std::vector<QPDFObjectHandle> HeaderFont::embed(QPDF& pdf, std::vector<std::vector<GlyphRun>*> runs) {
  std::vector<QPDFObjectHandle> fonts(impl_->faces.size());
  std::vector<std::map<std::uint32_t, std::uint32_t>>& newIds = impl_->subsetIds;
  newIds.assign(impl_->faces.size(), {});
  std::set<int> usedFaces;
  for (const auto* list : runs) {
    for (const GlyphRun& run : *list) usedFaces.insert(run.face);
  }
  for (const int f : usedFaces) {
    Face& face = *impl_->faces[f];
    SubsetInputPtr input(hb_subset_input_create_or_fail());
    if (!input) throw RuntimeError(err::PdfError, "Unable to subset the header font");
    hb_set_t* glyphs = hb_subset_input_glyph_set(input.get());
    // Glyph 0 is kept in each subset because missing characters, and glyphs that `toSubset` cannot
    // map, are drawn with it.
    hb_set_add(glyphs, 0);
    for (const auto& [glyph, text] : face.used) hb_set_add(glyphs, glyph);
    hb_subset_input_set_flags(input.get(), HB_SUBSET_FLAGS_NO_HINTING);
    // The plan is made as a separate step because the glyph mapping is read from it after the
    // subset is built; it has to outlive that reading.
    SubsetPlanPtr plan(hb_subset_plan_create_or_fail(face.face(), input.get()));
    if (!plan) throw RuntimeError(err::PdfError, "Unable to subset the header font");
    HbFacePtr subset(hb_subset_plan_execute_or_fail(plan.get()));
    if (!subset) throw RuntimeError(err::PdfError, "Unable to subset the header font");
    HbBlobPtr blob(hb_face_reference_blob(subset.get()));
    unsigned length = 0;
    const char* data = hb_blob_get_data(blob.get(), &length);
    const std::string fontFile(data, length);
    const hb_map_t* mapping = hb_subset_plan_old_to_new_glyph_mapping(plan.get());
    auto& ids = newIds[f];
    ids[0] = 0;
    // The subset renumbers its glyphs without gaps, so ids change: 36 and 68 may become 1 and 2.
    for (const auto& [glyph, text] : face.used) ids[glyph] = hb_map_get(mapping, glyph);

    // A subset tag of six capitals, different for different glyph sets.
    std::uint32_t hash = 2166136261u + static_cast<std::uint32_t>(f);
    for (const auto& [glyph, text] : face.used) hash = (hash ^ glyph) * 16777619u;
    std::string baseName;
    // Base 26 digits, lowest first: a hash of 27 gives BBAAAA.
    for (int i = 0; i < 6; ++i, hash /= 26) baseName += static_cast<char>('A' + hash % 26);
    baseName += "+" + face.loaded->postScriptName;

    const double scale = 1000.0 / face.loaded->upem;
    auto metric = [&](hb_ot_metrics_tag_t tag, int fallback) {
      hb_position_t value = 0;
      // Truncates toward zero, so -434 units at 2048 per em give -211; the fallback is already in
      // thousandths.
      return hb_ot_metrics_get_position(face.font(), tag, &value) ? static_cast<int>(value * scale) : fallback;
    };
    std::string bbox = "[-500 -300 1500 1000]";
    HbBlobPtr head(hb_face_reference_table(face.face(), HB_TAG('h', 'e', 'a', 'd')));
    unsigned headLength = 0;
    const char* headData = hb_blob_get_data(head.get(), &headLength);
    // The font's bounding box is four 16-bit values at bytes 36 to 43 of the head table. A shorter
    // or absent table keeps the default box.
    if (headLength >= 44) {
      bbox = "[" + std::to_string(static_cast<int>(bigEndian16(headData + 36) * scale)) + " " +
             std::to_string(static_cast<int>(bigEndian16(headData + 38) * scale)) + " " +
             std::to_string(static_cast<int>(bigEndian16(headData + 40) * scale)) + " " +
             std::to_string(static_cast<int>(bigEndian16(headData + 42) * scale)) + "]";
    }

    QPDFObjectHandle file = pdf.newStream();
    file.replaceStreamData(flateEncode(fontFile), QPDFObjectHandle::newName("/FlateDecode"), QPDFObjectHandle::newNull());
    // The length of the font before compression, as /Length1 requires, not that of the stream
    // data.
    file.getDict().replaceKey("/Length1", QPDFObjectHandle::newInteger(static_cast<long long>(fontFile.size())));

    QPDFObjectHandle descriptor = pdf.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /FontDescriptor /FontName /" + baseName + " /Flags 32 /FontBBox " + bbox +
        " /ItalicAngle 0 /Ascent " + std::to_string(metric(HB_OT_METRICS_TAG_HORIZONTAL_ASCENDER, 900)) +
        " /Descent " + std::to_string(metric(HB_OT_METRICS_TAG_HORIZONTAL_DESCENDER, -200)) + " /CapHeight " +
        std::to_string(metric(HB_OT_METRICS_TAG_CAP_HEIGHT, 700)) + " /StemV 80 >>"));
    descriptor.replaceKey("/FontFile2", file);

    std::string widths = "[";
    std::map<std::uint32_t, std::u32string> texts;
    for (const auto& [glyph, text] : face.used) {
      // With Identity-H and an identity CIDToGIDMap, the character code, the CID and the subset's
      // glyph id are one number, so widths and texts are both keyed by the new id.
      const std::uint32_t id = ids[glyph];
      const int width = static_cast<int>(std::lround(hb_font_get_glyph_h_advance(face.font(), glyph) * scale));
      widths += " " + std::to_string(id) + " [" + std::to_string(width) + "]";
      texts[id] = text;  // empty for the second glyph of a character: its first says it
    }
    widths += " ]";
    QPDFObjectHandle toUnicode = pdf.newStream(toUnicodeCMap(texts));

    QPDFObjectHandle cidFont = pdf.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /" + baseName +
        " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /CIDToGIDMap /Identity /DW 1000 /W " +
        widths + " >>"));
    cidFont.replaceKey("/FontDescriptor", descriptor);
    QPDFObjectHandle type0 = pdf.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /Font /Subtype /Type0 /BaseFont /" + baseName + " /Encoding /Identity-H >>"));
    type0.replaceKey("/DescendantFonts", QPDFObjectHandle::newArray({cidFont}));
    type0.replaceKey("/ToUnicode", toUnicode);
    fonts[f] = type0;
  }
  // Done last, when the id maps of all embedded faces are filled.
  for (auto* list : runs) toSubset(*list);
  return fonts;
}

void HeaderFont::toSubset(std::vector<GlyphRun>& runs) const {
  const auto& newIds = impl_->subsetIds;
  for (GlyphRun& run : runs) {
    const auto face = static_cast<std::size_t>(run.face);
    for (PlacedGlyph& placed : run.glyphs) {
      // True before `embed` has run, and for a face first loaded after it. A face that `embed`
      // knew but did not embed has an empty map instead, with the same result.
      if (face >= newIds.size()) {
        placed.glyph = 0;
        continue;
      }
      const auto found = newIds[face].find(placed.glyph);
      placed.glyph = found == newIds[face].end() ? 0 : found->second;
    }
  }
}

}  // namespace autotallix
