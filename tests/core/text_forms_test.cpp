/*
 * Checks the conversions between stored text and integers or booleans, in both directions. Reading
 * is tested mostly with tables whose rows give the expected value or the refusal, which arrives as
 * a RuntimeError carrying a number. The last two tests pin the exact wording of an error raised
 * for a named key, and the exact text written for integers and booleans.
 */
#include "core/text_forms.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/error.hpp"

namespace autotallix {
namespace {

struct IntegerCase {
  const char* text;
  int expected;   // when error is 0
  int error;      // expected error number, or 0
};

TEST(TextForms, Int16ConversionsAcceptDecimalTextOnly) {
  // Halves go to the even neighbour: 2.5 gives 2, but 3.5 gives 4. A number outside -32768 to
  // 32767 is error 6, while text that is no plain decimal, such as 1e3 or 0x10, is error 13.
  const IntegerCase cases[] = {
      {"0", 0, 0},       {"1", 1, 0},          {"-1", -1, 0},       {" 3 ", 3, 0},      {"+7", 7, 0},
      {"2.5", 2, 0},     {"3.5", 4, 0},        {"-2.5", -2, 0},     {"32767", 32767, 0}, {"-32768", -32768, 0},
      {"32768", 0, 6},   {"-32769", 0, 6},     {"", 0, 13},         {"abc", 0, 13},      {"1e3", 0, 13},
      {"0x10", 0, 13},   {"1 2", 0, 13},       {"-", 0, 13},        {".", 0, 13},        {"True", 0, 13},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.error == 0) {
      EXPECT_EQ(toInt16(c.text), c.expected);
    } else {
      try {
        toInt16(c.text, "Key");
        ADD_FAILURE() << "no error";
      } catch (const RuntimeError& error) {
        EXPECT_EQ(error.number(), c.error);
      }
    }
  }
}

TEST(TextForms, Int32HasTheWiderRange) {
  EXPECT_EQ(toInt32("40000"), 40000);
  // 2147483648 does not fit a 32-bit int, so the literal is made long long before the minus
  // applies.
  EXPECT_EQ(toInt32("-2147483648"), -2147483648LL);
  EXPECT_THROW(toInt32("2147483648"), RuntimeError);
}

TEST(TextForms, BooleanAcceptsWordsAndNumbers) {
  const std::pair<const char*, bool> accepted[] = {
      {"True", true}, {"False", false}, {"true", true}, {"FALSE", false}, {"0", false},
      {"1", true},    {"-1", true},     {"2", true},    {" 0 ", false},   {"0.0", false},
  };
  for (const auto& [text, expected] : accepted) {
    SCOPED_TRACE(text);
    EXPECT_EQ(toBoolean(text), expected);
  }
  for (const char* text : {"", "yes", "Truth", "on"}) {
    SCOPED_TRACE(text);
    try {
      toBoolean(text, "Invert");
      ADD_FAILURE() << "no error";
    } catch (const RuntimeError& error) {
      EXPECT_EQ(error.number(), err::TypeMismatch);
    }
  }
}

TEST(TextForms, ErrorDescriptionNamesTheKeyAndItsText) {
  try {
    toInt32("abc", "DPI");
    FAIL();
  } catch (const RuntimeError& error) {
    EXPECT_EQ(error.description(), "Type mismatch: \"DPI\" holds \"abc\"");
  }
}

TEST(TextForms, WrittenForms) {
  EXPECT_EQ(integerForm(0), "0");
  EXPECT_EQ(integerForm(-1), "-1");
  EXPECT_EQ(booleanForm(true), "True");
  EXPECT_EQ(booleanForm(false), "False");
}

}  // namespace
}  // namespace autotallix
