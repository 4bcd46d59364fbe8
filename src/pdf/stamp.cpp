#include "pdf/stamp.hpp"

#include <system_error>
#include <vector>

#include "core/component_state.hpp"
#include "core/error.hpp"
#include "core/file_names.hpp"
#include "core/locale_text.hpp"
#include "core/text_forms.hpp"
#include "pdf/pdf_editing.hpp"
#include "messages/messages.hpp"
#include "pdf/pdf_toolkit.hpp"
#include "pdf/utf8.hpp"
#include "settings/settings_store.hpp"

namespace autotallix {

namespace {

constexpr const char* kDefaultStampText = "Auto Tallix";
constexpr const char* kFourBlanks = "    ";
constexpr const char* kStampFont = "Arial";

}  // namespace

std::unique_ptr<PdfToolkit> makePdfToolkit(ComponentState& state) {
  std::unique_ptr<PdfToolkit> toolkit = state.makePdfToolkit ? state.makePdfToolkit() : makeBuiltinPdfToolkit(state);
  if (!toolkit) throw RuntimeError(err::PdfError, "The PDF toolkit cannot be created");
  return toolkit;
}

std::string fnReverseIfNonAscii(const std::string& text) {
  if (text.empty() || static_cast<unsigned char>(text[0]) < 0x80) return text;
  std::vector<std::string> characters;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = utf8Length(text, i);
    characters.push_back(text.substr(i, length));
    i += length;
  }
  std::string reversed;
  reversed.reserve(text.size());
  for (auto it = characters.rbegin(); it != characters.rend(); ++it) reversed += *it;
  return reversed;
}

std::string stampHeaderLine(ComponentState& state, const std::string& pdfPath, const std::string& stampText,
                            int pageCount) {
  const std::string text = stampText.empty() ? kDefaultStampText : stampText;
  return fnReverseIfNonAscii(text) + kFourBlanks + stampDateText(state.clock()) + kFourBlanks + bareFileName(pdfPath) +
         kFourBlanks + " %p/" + std::to_string(pageCount);
}

namespace {

// The stamp's font looked up on a thread of its own, for a stamp that comes later.
std::future<void> lookUpStampFontAhead(ComponentState& state) {
  // Only the built-in toolkit finds its fonts through the state's catalog.
  if (state.makePdfToolkit) return {};
  try {
    // The module too is loaded on that thread, while the pages are scanned.
    return std::async(std::launch::async, [&state] {
      try {
        loadPdfEditing().prepareFont(*fontCatalogOf(state), kStampFont);
      } catch (const std::exception&) {
        // The stamp looks again and fails there, as it would have.
      }
    });
  } catch (const std::system_error&) {
    return {};  // no thread to spare: the stamp looks the font up itself
  }
}

}  // namespace

std::future<void> prepareStampFont(ComponentState& state) {
  bool stamping = false;
  try {
    stamping = toNumber(state.store().getDefault("AddStamp", 0L), "AddStamp") == 1;
  } catch (const std::exception&) {
    // The stamp reads the setting again and reports it.
  }
  return stamping ? lookUpStampFontAhead(state) : std::future<void>();
}

void setStampHeader(PdfToolkit& toolkit, const std::string& headerLine) {
  toolkit.SetHeaderFont(kStampFont, "8");
  toolkit.SetHeaderTextBackground(0);
  toolkit.SetHeaderRotation(90);
  toolkit.SetHeaderWPgNbr(10, 10, headerLine, 1);
}

void fnStampPdf(ComponentState& state, const std::string& pdfPath, const std::string& stampText) {
  // The font is found while the PDF is read.
  const std::future<void> font = lookUpStampFontAhead(state);
  std::unique_ptr<PdfToolkit> toolkit = makePdfToolkit(state);
  const std::int32_t pages = toolkit->NumPages(pdfPath);
  toolkit->OpenOutputFile("memory");
  setStampHeader(*toolkit, stampHeaderLine(state, pdfPath, stampText, pages));
  toolkit->copyform(0, 0);
  // Not an error (the stamp is made), but the operator should learn why some text is boxes.
  if (const std::string notice = toolkit->noticeText(); !notice.empty()) fnWriteLog(state, message_code::Notice, notice);
  toolkit->ClearHeaderInfo();
  toolkit->CloseOutputFile();
  toolkit->closeInputFile();
  toolkit->SaveMemoryToDisk(pdfPath);
}

}  // namespace autotallix
