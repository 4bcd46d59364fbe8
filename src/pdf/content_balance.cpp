#include "pdf/content_balance.hpp"

#include <qpdf/Pl_Discard.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

namespace autotallix {

namespace {

// Counts the operators as the tokenizer finds them (inline image data skipped), without
// making an object of each token.
class SaveCounter final : public QPDFObjectHandle::TokenFilter {
 public:
  void handleToken(QPDFTokenizer::Token const& token) override {
    if (token.getType() != QPDFTokenizer::tt_word) return;
    const std::string& op = token.getValue();
    if (op == "q") {
      ++open;
    } else if (op == "Q") {
      if (open > 0) {
        --open;
      } else {
        ++unmatched;
      }
    }
  }

  int open = 0;       // saves left open at the end
  int unmatched = 0;  // restores with no save of the content's own before them
};

std::string repeated(const char* op, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += op;
  return text;
}

}  // namespace

ContentBalance contentBalance(QPDFObjectHandle page) {
  SaveCounter counter;
  try {
    Pl_Discard discard;
    QPDFPageObjectHelper(page).filterContents(&counter, &discard);
  } catch (const std::exception&) {
    return {};
  }
  // Each unmatched restore takes one of the saves put before the content, so that one is left
  // for the restore after it, with those the content left open.
  return ContentBalance{repeated("q\n", 1 + counter.unmatched), repeated("Q\n", 1 + counter.open)};
}

}  // namespace autotallix
