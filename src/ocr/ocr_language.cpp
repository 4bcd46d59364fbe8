#include "ocr/ocr_language.hpp"

#include <cctype>

#include "core/error.hpp"
#include "settings/settings_store.hpp"

namespace autotallix {

namespace {

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

bool plainName(const std::string& code) {
  if (code.empty() || !std::isalpha(static_cast<unsigned char>(code[0]))) return false;
  for (const char c : code) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> ocrLanguageCodes(const std::string& text, const std::string& what) {
  const std::string value = trimmed(text);
  std::vector<std::string> codes;
  if (value.empty()) return codes;
  std::size_t start = 0;
  while (true) {
    const std::size_t plus = value.find('+', start);
    const std::string code = trimmed(value.substr(start, plus == std::string::npos ? std::string::npos : plus - start));
    if (!plainName(code)) {
      throw RuntimeError(err::InvalidProcedureCall, "\"" + what + "\" holds \"" + text +
                                                        "\": not Tesseract language codes such as eng or deu+eng");
    }
    codes.push_back(code);
    if (plus == std::string::npos) break;
    start = plus + 1;
  }
  return codes;
}

std::string storedOcrLanguage(const SettingsStore& store) { return trimmed(store.getDefault("OcrLanguage", "")); }

std::string ocrLanguagePackage(const std::string& code) {
  std::string package = "tesseract-ocr-";
  for (const char c : code) package += c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return package;
}

}  // namespace autotallix
