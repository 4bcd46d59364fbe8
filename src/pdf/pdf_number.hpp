// Numbers as PDF content text: at most four decimals, no trailing zeros ("595.2", "10").
#pragma once

#include <cmath>
#include <cstdio>
#include <string>

namespace autotallix {

inline std::string pdfNumber(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.4f", std::abs(value) < 5e-5 ? 0.0 : value);
  std::string s = text;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s;
}

}  // namespace autotallix
