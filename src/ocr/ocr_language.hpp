// The languages of the text recognition: the setting "OcrLanguage" read and checked.
//
// The setting holds Tesseract language codes joined by "+" ("eng", "deu+eng"); empty or absent
// means no text layer. Each code is a name of letters, digits and "_" and nothing else, so a
// stored value can only ever name a language file in Tesseract's own folder.
#pragma once

#include <string>
#include <vector>

namespace autotallix {

class SettingsStore;

/// The codes of a language setting, in order; empty for an empty (or blank) text. Raises a
/// RuntimeError (err::InvalidProcedureCall) naming `what` and the text when a code is not a
/// plain language name.
std::vector<std::string> ocrLanguageCodes(const std::string& text, const std::string& what = "OcrLanguage");

/// The stored "OcrLanguage" (AutoTallix/Defaults), blanks at either end removed; "" when absent.
std::string storedOcrLanguage(const SettingsStore& store);

/// The Debian package that installs a language's data: "tesseract-ocr-" and the code in lower
/// case with "_" as "-" ("chi_sim" gives tesseract-ocr-chi-sim).
std::string ocrLanguagePackage(const std::string& code);

/// What to tell the user of the `missing` codes, given the `installed` ones: which are
/// installed, and the Debian packages of the codes that are not installed in any case (a code
/// is case-sensitive: "ENG" names no language, although tesseract-ocr-eng is installed).
std::string missingOcrLanguagesText(const std::vector<std::string>& missing, const std::vector<std::string>& installed);

}  // namespace autotallix
