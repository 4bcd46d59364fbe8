#include "pdf/content_balance.hpp"

#include <qpdf/QPDFPageObjectHelper.hh>

namespace autotallix {

namespace {

class SaveCounter final : public QPDFObjectHandle::ParserCallbacks {
 public:
  void handleObject(QPDFObjectHandle object) override {
    if (!object.isOperator()) return;
    const std::string& op = object.getOperatorValue();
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
  void handleEOF() override {}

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
    QPDFPageObjectHelper(page).parseContents(&counter);
  } catch (const std::exception&) {
    return {};
  }
  // Each unmatched restore takes one of the saves put before the content, so that one is left
  // for the restore after it, with those the content left open.
  return ContentBalance{repeated("q\n", 1 + counter.unmatched), repeated("Q\n", 1 + counter.open)};
}

}  // namespace autotallix
