#include "pdf/header_font.hpp"

#include <hb-ot.h>
#include <hb-subset.h>
#include <hb.h>
#include <qpdf/QPDF.hh>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include "core/error.hpp"
#include "pdf/font_catalog.hpp"
#include "pdf/utf8.hpp"

namespace autotallix {

namespace {

template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const noexcept {
    if (p != nullptr) Free(p);
  }
};
using BlobPtr = std::unique_ptr<hb_blob_t, Deleter<hb_blob_t, hb_blob_destroy>>;
using FacePtr = std::unique_ptr<hb_face_t, Deleter<hb_face_t, hb_face_destroy>>;
using SubsetInputPtr = std::unique_ptr<hb_subset_input_t, Deleter<hb_subset_input_t, hb_subset_input_destroy>>;
using SubsetPlanPtr = std::unique_ptr<hb_subset_plan_t, Deleter<hb_subset_plan_t, hb_subset_plan_destroy>>;

std::string hex4(std::uint32_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", value & 0xFFFF);
  return text;
}

std::string utf16Hex(char32_t cp) {
  if (cp < 0x10000) return hex4(cp);
  cp -= 0x10000;
  return hex4(0xD800 + (cp >> 10)) + hex4(0xDC00 + (cp & 0x3FF));
}

std::int16_t bigEndian16(const char* p) {
  return static_cast<std::int16_t>((static_cast<unsigned char>(p[0]) << 8) | static_cast<unsigned char>(p[1]));
}

std::string compress(const std::string& data) {
  uLongf size = compressBound(data.size());
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                data.size(), 6) != Z_OK) {
    throw RuntimeError(err::PdfError, "Unable to compress the header font");
  }
  out.resize(size);
  return out;
}

}  // namespace

struct HeaderFont::Face {
  const LoadedFace* loaded = nullptr;  // kept by the family
  hb_face_t* face() const noexcept { return loaded->face.get(); }
  hb_font_t* font() const noexcept { return loaded->font.get(); }
  std::map<std::uint32_t, char32_t> used;  // glyph id -> the character it shows
};

struct HeaderFont::Impl {
  std::shared_ptr<FontFamily> family;
  std::vector<bool> tried;          // per candidate: loading attempted
  std::vector<int> loadedIndex;     // per candidate: index into faces, or -1
  std::vector<std::unique_ptr<Face>> faces;

  // The face of candidate `c`, loaded on first use; -1 when it is not a TrueType-outline face.
  int load(int c) {
    if (tried[c]) return loadedIndex[c];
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
  if (first != 0) throw RuntimeError(err::PdfError, "No TrueType font is installed for \"" + family + "\"");
}

HeaderFont::~HeaderFont() = default;

std::vector<GlyphRun> HeaderFont::layout(const std::string& text) {
  std::vector<GlyphRun> runs;
  Impl& impl = *impl_;
  for (const char32_t cp : utf8CodePoints(text)) {
    int faceIndex = 0;
    hb_codepoint_t glyph = 0;
    if (!hb_font_get_nominal_glyph(impl.faces[0]->font(), cp, &glyph)) {
      glyph = 0;
      for (int c = 0; c < impl.family->candidates(); ++c) {
        if (!impl.family->covers(c, cp)) continue;
        const int loaded = impl.load(c);
        hb_codepoint_t found = 0;
        if (loaded >= 0 && hb_font_get_nominal_glyph(impl.faces[loaded]->font(), cp, &found)) {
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
    SubsetPlanPtr plan(hb_subset_plan_create_or_fail(face.face(), input.get()));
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
    baseName += "+" + face.loaded->postScriptName;

    const double scale = 1000.0 / face.loaded->upem;
    auto metric = [&](hb_ot_metrics_tag_t tag, int fallback) {
      hb_position_t value = 0;
      return hb_ot_metrics_get_position(face.font(), tag, &value) ? static_cast<int>(value * scale) : fallback;
    };
    std::string bbox = "[-500 -300 1500 1000]";
    BlobPtr head(hb_face_reference_table(face.face(), HB_TAG('h', 'e', 'a', 'd')));
    unsigned headLength = 0;
    const char* headData = hb_blob_get_data(head.get(), &headLength);
    if (headLength >= 44) {
      bbox = "[" + std::to_string(static_cast<int>(bigEndian16(headData + 36) * scale)) + " " +
             std::to_string(static_cast<int>(bigEndian16(headData + 38) * scale)) + " " +
             std::to_string(static_cast<int>(bigEndian16(headData + 40) * scale)) + " " +
             std::to_string(static_cast<int>(bigEndian16(headData + 42) * scale)) + "]";
    }

    QPDFObjectHandle file = pdf.newStream();
    file.replaceStreamData(compress(fontFile), QPDFObjectHandle::newName("/FlateDecode"), QPDFObjectHandle::newNull());
    file.getDict().replaceKey("/Length1", QPDFObjectHandle::newInteger(static_cast<long long>(fontFile.size())));

    QPDFObjectHandle descriptor = pdf.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /FontDescriptor /FontName /" + baseName + " /Flags 32 /FontBBox " + bbox +
        " /ItalicAngle 0 /Ascent " + std::to_string(metric(HB_OT_METRICS_TAG_HORIZONTAL_ASCENDER, 900)) +
        " /Descent " + std::to_string(metric(HB_OT_METRICS_TAG_HORIZONTAL_DESCENDER, -200)) + " /CapHeight " +
        std::to_string(metric(HB_OT_METRICS_TAG_CAP_HEIGHT, 700)) + " /StemV 80 >>"));
    descriptor.replaceKey("/FontFile2", file);

    std::string widths = "[";
    std::string cmap;
    int mapped = 0;
    for (const auto& [glyph, cp] : face.used) {
      const std::uint32_t id = ids[glyph];
      const int width = static_cast<int>(hb_font_get_glyph_h_advance(face.font(), glyph) * scale + 0.5);
      widths += " " + std::to_string(id) + " [" + std::to_string(width) + "]";
      cmap += "<" + hex4(id) + "> <" + utf16Hex(cp) + ">\n";
      ++mapped;
    }
    widths += " ]";
    const std::string toUnicodeText =
        "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
        "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
        "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
        "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n" +
        std::to_string(mapped) + " beginbfchar\n" + cmap +
        "endbfchar\nendcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
    QPDFObjectHandle toUnicode = pdf.newStream(toUnicodeText);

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
