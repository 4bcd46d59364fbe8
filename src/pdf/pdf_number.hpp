// Numbers as PDF content text: at most four decimals (or as many as asked), no trailing zeros
// ("595.2", "10").
#pragma once

#include <cmath>
#include <cstdio>
#include <string>

namespace autotallix {

/// `decimals`: up to 9, where four are too coarse.
inline std::string pdfNumber(double value, int decimals = 4) {
  char text[48];
  std::snprintf(text, sizeof text, "%.*f", decimals, std::abs(value) < 0.5 * std::pow(10.0, -decimals) ? 0.0 : value);
  std::string s = text;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s;
}

}  // namespace autotallix
