/*
 * Breaks a moment into local time and formats the parts with strftime_l under a time locale. Each
 * public call builds that locale anew and frees it on return, so no locale is kept between calls.
 */
#include "core/locale_text.hpp"

#include <langinfo.h>
#include <locale.h>
#include <time.h>

#include <memory>
#include <string>

namespace autotallix {
namespace {

struct LocaleDeleter {
  void operator()(locale_t locale) const noexcept {
    if (locale != nullptr) freelocale(locale);
  }
};
using LocalePtr = std::unique_ptr<std::remove_pointer_t<locale_t>, LocaleDeleter>;

LocalePtr userTimeLocale() {
  locale_t locale = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(nullptr));
  // newlocale fails when the environment names a locale the system lacks; "C" is there on every
  // system.
  if (locale == nullptr) locale = newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(nullptr));
  return LocalePtr(locale);
}

std::tm localTime(Clock::time_point moment) {
  const std::time_t seconds = Clock::to_time_t(moment);
  std::tm parts{};
  localtime_r(&seconds, &parts);
  return parts;
}

std::string format(const char* pattern, const std::tm& parts, locale_t locale) {
  char buffer[256];
  // The length is 0 when the text does not fit the buffer, and the result is then empty.
  const std::size_t length = strftime_l(buffer, sizeof buffer, pattern, &parts, locale);
  return std::string(buffer, length);
}

// The character the locale puts between hours and minutes: read off a formatted time.
std::string timeSeparator(locale_t locale) {
  std::tm sample{};
  // 11 reads the same on a 12-hour and a 24-hour clock, and no two of the values are alike.
  sample.tm_hour = 11;
  sample.tm_min = 22;
  sample.tm_sec = 33;
  const std::string text = format("%X", sample, locale);
  const auto hours = text.find("11");
  const auto minutes = text.find("22");
  // At least one character must stand between the two: "11:22:33" has them at 0 and 3, which gives
  // ":".
  if (hours == std::string::npos || minutes == std::string::npos || minutes <= hours + 2) return ":";
  return text.substr(hours + 2, minutes - hours - 2);
}

}  // namespace

std::string generalDateText(Clock::time_point moment) {
  const LocalePtr locale = userTimeLocale();
  const std::tm parts = localTime(moment);
  std::string text = format("%x", parts, locale.get());
  if (parts.tm_hour != 0 || parts.tm_min != 0 || parts.tm_sec != 0) {
    text += ' ';
    text += format("%X", parts, locale.get());
  }
  return text;
}

std::string stampDateText(Clock::time_point moment) {
  const LocalePtr locale = userTimeLocale();
  const std::tm parts = localTime(moment);
  std::string text = format("%d-%b-%Y ", parts, locale.get());
  // to_string adds no leading zeros, as %H and %M would: five past nine ends in "9:5".
  text += std::to_string(parts.tm_hour);
  text += timeSeparator(locale.get());
  text += std::to_string(parts.tm_min);
  return text;
}

}  // namespace autotallix
