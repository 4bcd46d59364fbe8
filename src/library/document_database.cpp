/*
 * Helpers shared by the kinds of document database: they turn column values into text, quote names
 * and build the insert statement, leaving the quoting style to the database passed in.
 */
#include "library/document_database.hpp"

#include <cstdio>

namespace autotallix {

bool isNullOrEmpty(const Value& value) {
  if (std::holds_alternative<std::monostate>(value)) return true;
  if (const auto* text = std::get_if<std::string>(&value)) return text->empty();
  return false;
}

std::string textOf(const Value& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  if (const auto* number = std::get_if<std::int64_t>(&value)) return std::to_string(*number);
  if (const auto* date = std::get_if<Date>(&value)) {
    // A date such as 2024-03-05 takes 10 characters and the end mark; snprintf cuts anything
    // longer to fit.
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", date->year, date->month, date->day);
    return buffer;
  }
  return {};
}

std::string quoted(std::string_view name, char quote) {
  std::string text(1, quote);
  for (char c : name) {
    text += c;
    // With a double quote as the mark, a"b becomes "a""b".
    if (c == quote) text += quote;
  }
  text += quote;
  return text;
}

std::string insertStatement(const DocumentDatabase& database, std::string_view table,
                            const std::vector<std::string>& columns) {
  std::string names;
  std::string marks;
  for (const std::string& column : columns) {
    // Names and marks grow together, so there is one "?" for each column, in the order the values
    // must be bound.
    if (!names.empty()) {
      names += ", ";
      marks += ", ";
    }
    names += database.quoteIdentifier(column);
    marks += '?';
  }
  return "INSERT INTO " + database.quoteIdentifier(table) + " (" + names + ") VALUES (" + marks +
         ")";
}

}  // namespace autotallix
