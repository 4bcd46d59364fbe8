/*
 * Reads the "OcrLanguage" setting, splits it into checked Tesseract codes and words the message
 * for languages that are not installed. `storedOcrLanguage` only trims the stored text; the check
 * happens when that text is passed to `ocrLanguageCodes`. The message tells codes that differ from
 * an installed one only in case from those that need a package.
 */
#include "ocr/ocr_language.hpp"

#include <algorithm>
#include <cctype>

#include "core/error.hpp"
#include "settings/settings_store.hpp"

namespace autotallix {

namespace {

// Strips spaces and tabs only; a line break stays and later fails the check of the code.
std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The first character must be a letter and the rest letters, digits or "_", which keeps out path
// characters such as "/" and ".". The casts are needed because the <cctype> functions are
// undefined for negative `char` values.
bool plainName(const std::string& code) {
  if (code.empty() || !std::isalpha(static_cast<unsigned char>(code[0]))) return false;
  for (const char c : code) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  }
  return true;
}

}  // namespace

// Blanks around each "+" are dropped, so "deu + eng" gives deu and eng. Order and duplicates are
// kept. An empty part is an error: in "eng+" the search goes on at the end of the text, finds an
// empty code and throws.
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

namespace {

std::string lowerCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string joined(const std::vector<std::string>& items, const char* separator) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : separator) + item;
  return text;
}

}  // namespace

// With "eng" installed, a missing "ENG" is listed as "ENG (installed as eng)" and asks for no
// package; a missing "deu" asks for tesseract-ocr-deu.
std::string missingOcrLanguagesText(const std::vector<std::string>& missing, const std::vector<std::string>& installed) {
  std::vector<std::string> packages, otherCase;
  for (const std::string& code : missing) {
    const auto same = std::find_if(installed.begin(), installed.end(),
                                   [&](const std::string& have) { return lowerCase(have) == lowerCase(code); });
    if (same == installed.end()) {
      packages.push_back(ocrLanguagePackage(code));
    } else {
      otherCase.push_back(code + " (installed as " + *same + ")");
    }
  }
  std::string text = missing.size() == 1 ? "The text recognition language " + missing[0] + " is not installed"
                                         : "The text recognition languages " + joined(missing, ", ") +
                                               " are not installed";
  text += "; installed: " + (installed.empty() ? std::string("none") : joined(installed, ", "));
  if (!otherCase.empty()) text += "; the codes are case-sensitive: " + joined(otherCase, ", ");
  if (!packages.empty()) {
    text += packages.size() == 1 ? "; install the Debian package " : "; install the Debian packages ";
    text += joined(packages, " ");
  }
  return text;
}

std::string ocrLanguagePackage(const std::string& code) {
  std::string package = "tesseract-ocr-";
  // Debian package names allow neither capitals nor underscores.
  for (const char c : code) package += c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return package;
}

}  // namespace autotallix
