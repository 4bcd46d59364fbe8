// The fonts that fontconfig offers, looked up once and kept.
//
// A `FontCatalog` loads a fontconfig configuration of its own on first use and keeps, for each
// family asked for, fontconfig's fallback list and every face loaded from it, so that a second
// header in the same process starts neither fontconfig nor the font files afresh. The
// component's state owns one (`fontCatalogOf`); it is not global, and it is safe to use from
// several threads at once.
#pragma once

#include <fontconfig/fontconfig.h>
#include <hb.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace autotallix {


template <typename T, void (*Free)(T*)>
struct FontHandleDeleter {
  void operator()(T* p) const noexcept {
    if (p != nullptr) Free(p);
  }
};
using HbBlobPtr = std::unique_ptr<hb_blob_t, FontHandleDeleter<hb_blob_t, hb_blob_destroy>>;
using HbFacePtr = std::unique_ptr<hb_face_t, FontHandleDeleter<hb_face_t, hb_face_destroy>>;
using HbFontPtr = std::unique_ptr<hb_font_t, FontHandleDeleter<hb_font_t, hb_font_destroy>>;

/// One face loaded from a font file: TrueType outlines only.
struct LoadedFace {
  HbBlobPtr blob;
  HbFacePtr face;
  HbFontPtr font;
  unsigned upem = 1000;
  std::string postScriptName;
};

/// A family's fallback list: fontconfig's candidates, best first.
class FontFamily {
 public:
  explicit FontFamily(FcFontSet* candidates);
  ~FontFamily();
  FontFamily(const FontFamily&) = delete;
  FontFamily& operator=(const FontFamily&) = delete;

  int candidates() const noexcept;
  /// Whether candidate `c` has a glyph for `cp`, by fontconfig's character set.
  bool covers(int c, char32_t cp) const;
  /// The face of candidate `c`, loaded on first use; null when it is not a TrueType face.
  const LoadedFace* face(int c);

 private:
  FcFontSet* set_;
  std::mutex mutex_;
  std::vector<std::optional<std::unique_ptr<LoadedFace>>> faces_;  // nullopt: not tried yet
};

class FontCatalog {
 public:
  FontCatalog();
  ~FontCatalog();
  FontCatalog(const FontCatalog&) = delete;
  FontCatalog& operator=(const FontCatalog&) = delete;

  /// The fallback list of `family` ("Arial" resolves to a metric-compatible face where Arial
  /// itself is absent). Raises a RuntimeError (err::PdfError) when fontconfig cannot be started
  /// or knows no font for it.
  std::shared_ptr<FontFamily> family(const std::string& name);
  /// Looks `family` up and loads its first TrueType face now, ahead of a header that will
  /// need it. Raises as `family` does.
  void prepare(const std::string& family);

 private:
  std::mutex mutex_;
  FcConfig* config_ = nullptr;
  std::map<std::string, std::shared_ptr<FontFamily>> families_;
};

}  // namespace autotallix
