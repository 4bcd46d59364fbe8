// Dates and times as text in the user's locale.
//
// The locale is the one the environment names for times (LC_ALL, LC_TIME, LANG), taken with
// newlocale() so that the host's own global locale is never changed.
#pragma once

#include <chrono>
#include <string>

namespace autotallix {

using Clock = std::chrono::system_clock;

/// The general date format: the user's short date, a blank and the user's long time; the time
/// is left out when the moment is exactly midnight (local time).
std::string generalDateText(Clock::time_point moment);

/// The pattern "dd-mmm-yyyy h:m": two-digit day, the locale's abbreviated month name, four-digit
/// year, hour 0 to 23 and minutes without leading zeros, joined by the locale's time separator.
std::string stampDateText(Clock::time_point moment);

}  // namespace autotallix
