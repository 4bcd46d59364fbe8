/*
 * Finds fonts in two cached steps. The catalog sorts fontconfig's candidates once per requested
 * name, and each resulting family loads its faces from disk one by one when asked. Catalog and
 * family each have a mutex, so loading a face does not block lookups of other families.
 */
#include "pdf/font_catalog.hpp"

#include <hb-ot.h>

#include <algorithm>
#include <cctype>

#include "core/error.hpp"

namespace autotallix {

FontFamily::FontFamily(FcFontSet* candidates) : set_(candidates), faces_(static_cast<std::size_t>(candidates->nfont)) {}

FontFamily::~FontFamily() { FcFontSetDestroy(set_); }

int FontFamily::candidates() const noexcept { return set_->nfont; }

bool FontFamily::covers(int c, char32_t cp) const {
  FcCharSet* charset = nullptr;
  return FcPatternGetCharSet(set_->fonts[c], FC_CHARSET, 0, &charset) == FcResultMatch && FcCharSetHasChar(charset, cp);
}

// The family owns the face, so the pointer is good only while the family lives. `c` must be below
// candidates().
const LoadedFace* FontFamily::face(int c) {
  std::lock_guard lock(mutex_);
  auto& slot = faces_[static_cast<std::size_t>(c)];
  if (slot) return slot->get();
  // Marks the candidate as tried, with a null face. Each early return below leaves it so, and a
  // file that failed is not opened again.
  slot.emplace();
  FcChar8* file = nullptr;
  int index = 0;
  if (FcPatternGetString(set_->fonts[c], FC_FILE, 0, &file) != FcResultMatch) return nullptr;
  FcPatternGetInteger(set_->fonts[c], FC_INDEX, 0, &index);
  auto face = std::make_unique<LoadedFace>();
  face->blob.reset(hb_blob_create_from_file_or_fail(reinterpret_cast<const char*>(file)));
  if (!face->blob) return nullptr;
  face->face.reset(hb_face_create(face->blob.get(), static_cast<unsigned>(index)));
  // Faces with other outlines, such as CFF, have no glyf table; HarfBuzz then gives an empty blob
  // and the candidate is refused.
  HbBlobPtr glyf(hb_face_reference_table(face->face.get(), HB_TAG('g', 'l', 'y', 'f')));
  if (hb_blob_get_length(glyf.get()) == 0) return nullptr;
  face->font.reset(hb_font_create(face->face.get()));
  hb_font_make_immutable(face->font.get());  // shared by the headers of several threads
  // Kept at 1 or more, so that it can serve as a divisor.
  face->upem = std::max(1u, hb_face_get_upem(face->face.get()));
  char name[128] = {0};
  unsigned size = sizeof name;
  hb_ot_name_get_utf8(face->face.get(), HB_OT_NAME_ID_POSTSCRIPT_NAME, HB_LANGUAGE_INVALID, &size, name);
  for (const char* p = name; *p; ++p) {
    // Keeps letters, digits and hyphens, which need no escaping in a PDF name: "Arial,Bold"
    // becomes "ArialBold".
    if (std::isalnum(static_cast<unsigned char>(*p)) || *p == '-') face->postScriptName += *p;
  }
  if (face->postScriptName.empty()) face->postScriptName = "Font" + std::to_string(c);
  *slot = std::move(face);
  return slot->get();
}

FontCatalog::FontCatalog() = default;

FontCatalog::~FontCatalog() {
  // The font sets go before the configuration they were sorted from.
  families_.clear();
  if (config_ != nullptr) FcConfigDestroy(config_);
}

std::shared_ptr<FontFamily> FontCatalog::family(const std::string& name) {
  std::lock_guard lock(mutex_);
  if (const auto found = families_.find(name); found != families_.end()) return found->second;
  if (config_ == nullptr) config_ = FcInitLoadConfigAndFonts();
  if (config_ == nullptr) throw RuntimeError(err::PdfError, "fontconfig cannot be initialised");
  using PatternPtr = std::unique_ptr<FcPattern, FontHandleDeleter<FcPattern, FcPatternDestroy>>;
  PatternPtr pattern(FcPatternCreate());
  FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
  FcConfigSubstitute(config_, pattern.get(), FcMatchPattern);
  FcDefaultSubstitute(pattern.get());
  FcResult result = FcResultNoMatch;
  // FcTrue trims the list: fonts that add no characters to those before them are left out.
  FcFontSet* candidates = FcFontSort(config_, pattern.get(), FcTrue, nullptr, &result);
  if (candidates == nullptr || candidates->nfont == 0) {
    // An empty set is still allocated and has to be freed before the throw.
    if (candidates != nullptr) FcFontSetDestroy(candidates);
    throw RuntimeError(err::PdfError, "No font is installed for \"" + name + "\"");
  }
  auto family = std::make_shared<FontFamily>(candidates);
  // Stored under the name as asked for. A failed lookup stores nothing, so the next call searches
  // again.
  families_.emplace(name, family);
  return family;
}

void FontCatalog::prepare(const std::string& name) {
  const std::shared_ptr<FontFamily> found = family(name);
  // Stops at the first face that loads; if none does, it returns without an error.
  for (int c = 0; c < found->candidates(); ++c) {
    if (found->face(c) != nullptr) return;
  }
}

}  // namespace autotallix
