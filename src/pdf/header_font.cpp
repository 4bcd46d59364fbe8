#include "pdf/header_font.hpp"

#include <fontconfig/fontconfig.h>
#include <hb-ot.h>
#include <hb-subset.h>
#include <hb.h>
#include <qpdf/QPDF.hh>

#include <algorithm>
#include <map>
#include <set>

#include "core/error.hpp"
#include "pdf/flate.hpp"
#include "pdf/to_unicode.hpp"
#include "pdf/utf8.hpp"

namespace autotallix {

namespace {

template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const noexcept {
    if (p != nullptr) Free(p);
  }
};
using FontSetPtr = std::unique_ptr<FcFontSet, Deleter<FcFontSet, FcFontSetDestroy>>;
using PatternPtr = std::unique_ptr<FcPattern, Deleter<FcPattern, FcPatternDestroy>>;
using BlobPtr = std::unique_ptr<hb_blob_t, Deleter<hb_blob_t, hb_blob_destroy>>;
using FacePtr = std::unique_ptr<hb_face_t, Deleter<hb_face_t, hb_face_destroy>>;
using FontPtr = std::unique_ptr<hb_font_t, Deleter<hb_font_t, hb_font_destroy>>;
using SubsetInputPtr = std::unique_ptr<hb_subset_input_t, Deleter<hb_subset_input_t, hb_subset_input_destroy>>;
using SubsetPlanPtr = std::unique_ptr<hb_subset_plan_t, Deleter<hb_subset_plan_t, hb_subset_plan_destroy>>;

std::int16_t bigEndian16(const char* p) {
  return static_cast<std::int16_t>((static_cast<unsigned char>(p[0]) << 8) | static_cast<unsigned char>(p[1]));
}

}  // namespace

struct HeaderFont::Face {
  BlobPtr blob;
  FacePtr face;
  FontPtr font;
  unsigned upem = 1000;
  std::string postScriptName;
  std::map<std::uint32_t, char32_t> used;  // glyph id -> the character it shows
};

struct HeaderFont::Impl {
  FontSetPtr candidates;
  std::vector<bool> tried;          // per candidate: loading attempted
  std::vector<int> loadedIndex;     // per candidate: index into faces, or -1
  std::vector<std::unique_ptr<Face>> faces;

  // The face of candidate `c`, loaded on first use; -1 when it is not a TrueType-outline face.
  int load(int c) {
    if (tried[c]) return loadedIndex[c];
    tried[c] = true;
    FcPattern* pattern = candidates->fonts[c];
    FcChar8* file = nullptr;
    int index = 0;
    if (FcPatternGetString(pattern, FC_FILE, 0, &file) != FcResultMatch) return -1;
    FcPatternGetInteger(pattern, FC_INDEX, 0, &index);
    auto face = std::make_unique<Face>();
    face->blob.reset(hb_blob_create_from_file_or_fail(reinterpret_cast<const char*>(file)));
    if (!face->blob) return -1;
    face->face.reset(hb_face_create(face->blob.get(), static_cast<unsigned>(index)));
    BlobPtr glyf(hb_face_reference_table(face->face.get(), HB_TAG('g', 'l', 'y', 'f')));
    if (hb_blob_get_length(glyf.get()) == 0) return -1;
    face->font.reset(hb_font_create(face->face.get()));
    face->upem = std::max(1u, hb_face_get_upem(face->face.get()));
    char name[128] = {0};
    unsigned size = sizeof name;
    hb_ot_name_get_utf8(face->face.get(), HB_OT_NAME_ID_POSTSCRIPT_NAME, HB_LANGUAGE_INVALID, &size, name);
    for (const char* p = name; *p; ++p) {
      if (std::isalnum(static_cast<unsigned char>(*p)) || *p == '-') face->postScriptName += *p;
    }
    if (face->postScriptName.empty()) face->postScriptName = "Font" + std::to_string(c);
    faces.push_back(std::move(face));
    loadedIndex[c] = static_cast<int>(faces.size()) - 1;
    return loadedIndex[c];
  }
};

HeaderFont::HeaderFont(const std::string& family) : impl_(std::make_unique<Impl>()) {
  if (!FcInit()) throw RuntimeError(err::PdfError, "fontconfig cannot be initialised");
  PatternPtr pattern(FcPatternCreate());
  FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
  FcDefaultSubstitute(pattern.get());
  FcResult result = FcResultNoMatch;
  impl_->candidates.reset(FcFontSort(nullptr, pattern.get(), FcTrue, nullptr, &result));
  if (!impl_->candidates || impl_->candidates->nfont == 0) {
    throw RuntimeError(err::PdfError, "No font is installed for \"" + family + "\"");
  }
  impl_->tried.assign(impl_->candidates->nfont, false);
  impl_->loadedIndex.assign(impl_->candidates->nfont, -1);
  int first = -1;
  for (int c = 0; c < impl_->candidates->nfont && first < 0; ++c) first = impl_->load(c);
  if (first != 0) throw RuntimeError(err::PdfError, "No TrueType font is installed for \"" + family + "\"");
}

HeaderFont::~HeaderFont() = default;

std::vector<GlyphRun> HeaderFont::layout(const std::string& text) {
  std::vector<GlyphRun> runs;
  Impl& impl = *impl_;
  for (const char32_t cp : utf8CodePoints(text)) {
    int faceIndex = 0;
    hb_codepoint_t glyph = 0;
    if (!hb_font_get_nominal_glyph(impl.faces[0]->font.get(), cp, &glyph)) {
      glyph = 0;
      for (int c = 0; c < impl.candidates->nfont; ++c) {
        FcCharSet* charset = nullptr;
        if (FcPatternGetCharSet(impl.candidates->fonts[c], FC_CHARSET, 0, &charset) != FcResultMatch ||
            !FcCharSetHasChar(charset, cp)) {
          continue;
        }
        const int loaded = impl.load(c);
        hb_codepoint_t found = 0;
        if (loaded >= 0 && hb_font_get_nominal_glyph(impl.faces[loaded]->font.get(), cp, &found)) {
          faceIndex = loaded;
          glyph = found;
          break;
        }
      }
    }
    if (glyph != 0) impl.faces[faceIndex]->used.emplace(glyph, cp);
    if (runs.empty() || runs.back().face != faceIndex) runs.push_back(GlyphRun{faceIndex, {}});
    runs.back().glyphs.push_back(glyph);
  }
  return runs;
}

std::vector<QPDFObjectHandle> HeaderFont::embed(QPDF& pdf, std::vector<std::vector<GlyphRun>*> runs) {
  std::vector<QPDFObjectHandle> fonts(impl_->faces.size());
  std::vector<std::map<std::uint32_t, std::uint32_t>> newIds(impl_->faces.size());
  std::set<int> usedFaces;
  for (const auto* list : runs) {
    for (const GlyphRun& run : *list) usedFaces.insert(run.face);
  }
  for (const int f : usedFaces) {
    Face& face = *impl_->faces[f];
    SubsetInputPtr input(hb_subset_input_create_or_fail());
    if (!input) throw RuntimeError(err::PdfError, "Unable to subset the header font");
    hb_set_t* glyphs = hb_subset_input_glyph_set(input.get());
    hb_set_add(glyphs, 0);
    for (const auto& [glyph, cp] : face.used) hb_set_add(glyphs, glyph);
    hb_subset_input_set_flags(input.get(), HB_SUBSET_FLAGS_NO_HINTING);
    SubsetPlanPtr plan(hb_subset_plan_create_or_fail(face.face.get(), input.get()));
    if (!plan) throw RuntimeError(err::PdfError, "Unable to subset the header font");
    FacePtr subset(hb_subset_plan_execute_or_fail(plan.get()));
    if (!subset) throw RuntimeError(err::PdfError, "Unable to subset the header font");
    BlobPtr blob(hb_face_reference_blob(subset.get()));
    unsigned length = 0;
    const char* data = hb_blob_get_data(blob.get(), &length);
    const std::string fontFile(data, length);
    const hb_map_t* mapping = hb_subset_plan_old_to_new_glyph_mapping(plan.get());
    auto& ids = newIds[f];
    ids[0] = 0;
    for (const auto& [glyph, cp] : face.used) ids[glyph] = hb_map_get(mapping, glyph);

    // A subset tag of six capitals, different for different glyph sets.
    std::uint32_t hash = 2166136261u + static_cast<std::uint32_t>(f);
    for (const auto& [glyph, cp] : face.used) hash = (hash ^ glyph) * 16777619u;
    std::string baseName;
    for (int i = 0; i < 6; ++i, hash /= 26) baseName += static_cast<char>('A' + hash % 26);
    baseName += "+" + face.postScriptName;

    const double scale = 1000.0 / face.upem;
    auto metric = [&](hb_ot_metrics_tag_t tag, int fallback) {
      hb_position_t value = 0;
      return hb_ot_metrics_get_position(face.font.get(), tag, &value) ? static_cast<int>(value * scale) : fallback;
    };
    std::string bbox = "[-500 -300 1500 1000]";
    BlobPtr head(hb_face_reference_table(face.face.get(), HB_TAG('h', 'e', 'a', 'd')));
    unsigned headLength = 0;
    const char* headData = hb_blob_get_data(head.get(), &headLength);
    if (headLength >= 44) {
      bbox = "[" + std::to_string(static_cast<int>(bigEndian16(headData + 36) * scale)) + " " +
             std::to_string(static_cast<int>(bigEndian16(headData + 38) * scale)) + " " +
             std::to_string(static_cast<int>(bigEndian16(headData + 40) * scale)) + " " +
             std::to_string(static_cast<int>(bigEndian16(headData + 42) * scale)) + "]";
    }

    QPDFObjectHandle file = pdf.newStream();
    file.replaceStreamData(flateEncode(fontFile), QPDFObjectHandle::newName("/FlateDecode"), QPDFObjectHandle::newNull());
    file.getDict().replaceKey("/Length1", QPDFObjectHandle::newInteger(static_cast<long long>(fontFile.size())));

    QPDFObjectHandle descriptor = pdf.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /FontDescriptor /FontName /" + baseName + " /Flags 32 /FontBBox " + bbox +
        " /ItalicAngle 0 /Ascent " + std::to_string(metric(HB_OT_METRICS_TAG_HORIZONTAL_ASCENDER, 900)) +
        " /Descent " + std::to_string(metric(HB_OT_METRICS_TAG_HORIZONTAL_DESCENDER, -200)) + " /CapHeight " +
        std::to_string(metric(HB_OT_METRICS_TAG_CAP_HEIGHT, 700)) + " /StemV 80 >>"));
    descriptor.replaceKey("/FontFile2", file);

    std::string widths = "[";
    std::map<std::uint32_t, char32_t> characters;
    for (const auto& [glyph, cp] : face.used) {
      const std::uint32_t id = ids[glyph];
      const int width = static_cast<int>(hb_font_get_glyph_h_advance(face.font.get(), glyph) * scale + 0.5);
      widths += " " + std::to_string(id) + " [" + std::to_string(width) + "]";
      characters[id] = cp;
    }
    widths += " ]";
    QPDFObjectHandle toUnicode = pdf.newStream(toUnicodeCMap(characters));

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
  for (auto* list : runs) {
    for (GlyphRun& run : *list) {
      for (std::uint32_t& glyph : run.glyphs) {
        const auto found = newIds[run.face].find(glyph);
        glyph = found == newIds[run.face].end() ? 0 : found->second;
      }
    }
  }
  return fonts;
}

}  // namespace autotallix
