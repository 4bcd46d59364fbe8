#include "pdf/content_balance.hpp"

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <cstring>

namespace autotallix {

namespace {

bool isWhite(unsigned char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0'; }
bool isDelimiter(unsigned char c) { return std::strchr("()<>[]{}/%", c) != nullptr && c != '\0'; }

// Counts the save and restore operators of a content stream as its bytes pass: strings,
// comments and the data of inline images are skipped, nothing is kept but the word being read
// (qpdf's tokenizer would hold the whole content and make an object of every token).
class SaveCounter final : public Pipeline {
 public:
  SaveCounter() : Pipeline("content balance", nullptr) {}

  void write(unsigned char const* data, size_t length) override {
    for (size_t i = 0; i < length; ++i) take(data[i]);
  }
  void finish() override { endWord(); }

  int open = 0;       // saves left open at the end
  int unmatched = 0;  // restores with no save of the content's own before them

 private:
  enum class State { Normal, Comment, String, StringEscape, AfterLess, HexString, ImageData };

  void take(unsigned char c) {
    switch (state_) {
      case State::Comment:
        if (c == '\r' || c == '\n') state_ = State::Normal;
        return;
      case State::String:
        if (c == '\\') {
          state_ = State::StringEscape;
        } else if (c == '(') {
          ++depth_;
        } else if (c == ')' && --depth_ == 0) {
          state_ = State::Normal;
        }
        return;
      case State::StringEscape:
        state_ = State::String;
        return;
      case State::AfterLess:
        // "<<" opens a dictionary; "<" anything else a hexadecimal string.
        state_ = c == '<' ? State::Normal : State::HexString;
        if (state_ == State::HexString && c == '>') state_ = State::Normal;
        return;
      case State::HexString:
        if (c == '>') state_ = State::Normal;
        return;
      case State::ImageData:
        // The data ends at "EI" standing alone after a blank.
        if (imageEnd_ == 3 && (isWhite(c) || isDelimiter(c))) {
          state_ = State::Normal;
          imageEnd_ = 0;
          break;
        }
        imageEnd_ = isWhite(c) ? 1 : imageEnd_ == 1 && c == 'E' ? 2 : imageEnd_ == 2 && c == 'I' ? 3 : 0;
        return;
      case State::Normal: break;
    }
    if (isWhite(c)) {
      endWord();
    } else if (isDelimiter(c)) {
      endWord();
      if (c == '%') state_ = State::Comment;
      if (c == '(') state_ = State::String, depth_ = 1;
      if (c == '<') state_ = State::AfterLess;
      if (c == '/') word_ = "/";  // a name, never an operator
    } else if (word_.size() < 3) {
      word_ += static_cast<char>(c);
    } else {
      word_ = "///";  // too long for any operator counted here
    }
  }

  void endWord() {
    if (word_ == "q") {
      ++open;
    } else if (word_ == "Q") {
      if (open > 0) {
        --open;
      } else {
        ++unmatched;
      }
    } else if (word_ == "ID") {
      // The blank that ended the operator is the one before the image's bytes.
      state_ = State::ImageData;
      imageEnd_ = 0;
    }
    word_.clear();
  }

  State state_ = State::Normal;
  int depth_ = 0;
  int imageEnd_ = 0;
  std::string word_;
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
    QPDFPageObjectHelper(page).pipeContents(&counter);
    counter.finish();  // the last word, should the stream end in it
  } catch (const std::exception&) {
    return {};
  }
  // Each unmatched restore takes one of the saves put before the content, so that one is left
  // for the restore after it, with those the content left open.
  return ContentBalance{repeated("q\n", 1 + counter.unmatched), repeated("Q\n", 1 + counter.open)};
}

}  // namespace autotallix
