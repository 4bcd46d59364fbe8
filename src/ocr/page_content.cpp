/*
 * Walks a page's content stream operator by operator to find out whether it shows text outside
 * artifacts and where its images lie. `readPageContent` starts a `ContentReader` with the page's
 * resources and an identity matrix; each form drawn gets a nested reader that writes into the same
 * `PageContent`. Matrix stack, operands and marked-content state belong to each reader, while the
 * set of open forms is shared.
 */
#include "ocr/page_content.hpp"

#include <qpdf/QPDFPageObjectHelper.hh>

#include <set>

namespace autotallix {

namespace {

// The page is depth 0, so forms are read down to depth 8 and what those draw in turn is skipped.
constexpr int kFormDepth = 8;

class ContentReader final : public QPDFObjectHandle::ParserCallbacks {
 public:
  ContentReader(PageContent& out, QPDFObjectHandle resources, QPDFMatrix ctm, std::set<QPDFObjGen>& forms, int depth)
      : out_(out), resources_(resources), forms_(forms), depth_(depth) {
    stack_.push_back(ctm);
  }

  // Operands come before their operator in a content stream, so they are collected until one
  // arrives and dropped after it, whether or not it was understood.
  void handleObject(QPDFObjectHandle object) override {
    if (!object.isOperator()) {
      operands_.push_back(object);
      return;
    }
    run(object.getOperatorValue());
    operands_.clear();
  }
  void handleEOF() override {}

 private:
  double number(std::size_t i) {
    return i < operands_.size() && operands_[i].isNumber() ? operands_[i].getNumericValue() : 0.0;
  }

  void run(const std::string& op) {
    if (op == "q") {
      stack_.push_back(stack_.back());
    } else if (op == "Q") {
      // The bottom entry is never popped, so a surplus Q cannot leave the stack empty for
      // `back()`.
      if (stack_.size() > 1) stack_.pop_back();
    } else if (op == "cm" && operands_.size() == 6) {
      // The new matrix applies before the current one. After "200 0 0 100 50 50 cm" on a fresh
      // page, an image covers x 50 to 250 and y 50 to 150.
      stack_.back().concat(QPDFMatrix(number(0), number(1), number(2), number(3), number(4), number(5)));
    } else if (op == "BDC" || op == "BMC") {
      const bool artifact = !operands_.empty() && operands_[0].isName() && operands_[0].getName() == "/Artifact";
      // Every sequence is pushed, artifact or not, so that each EMC closes the right one: the end
      // of a span nested in an artifact leaves `artifacts_` at 1.
      marks_.push_back(artifact);
      if (artifact) ++artifacts_;
    } else if (op == "EMC") {
      if (!marks_.empty()) {
        if (marks_.back()) --artifacts_;
        marks_.pop_back();
      }
    } else if (op == "Tj" || op == "TJ" || op == "'" || op == "\"") {
      // Neither the string nor the render mode is looked at, so invisible text counts as well.
      if (artifacts_ == 0) out_.hasText = true;
    } else if (op == "Do" && !operands_.empty() && operands_[0].isName()) {
      draw(operands_[0].getName());
    }
  }

  void draw(const std::string& name) {
    if (!resources_.isDictionary()) return;
    QPDFObjectHandle xobjects = resources_.getKey("/XObject");
    if (!xobjects.isDictionary()) return;
    QPDFObjectHandle object = xobjects.getKey(name);
    if (!object.isStream()) return;
    QPDFObjectHandle dict = object.getDict();
    QPDFObjectHandle subtype = dict.getKey("/Subtype");
    if (!subtype.isName()) return;
    if (subtype.getName() == "/Image") {
      out_.images.push_back(PlacedImage{object, stack_.back()});
      return;
    }
    // `forms_` holds the forms being read at the moment, which stops a form that draws itself. It
    // is removed again afterwards, so a form drawn twice in a row gives its images twice, each
    // with its own matrix.
    if (subtype.getName() != "/Form" || depth_ >= kFormDepth || !forms_.insert(object.getObjGen()).second) return;
    QPDFMatrix ctm = stack_.back();
    QPDFObjectHandle matrix = dict.getKey("/Matrix");
    if (matrix.isMatrix()) ctm.concat(QPDFMatrix(matrix.getArrayAsMatrix()));
    QPDFObjectHandle own = dict.getKey("/Resources");
    // A form without /Resources of its own uses those of the content that draws it.
    ContentReader inner(out_, own.isDictionary() ? own : resources_, ctm, forms_, depth_ + 1);
    // Text inside an artifact stays an artifact's, also in a form it draws.
    inner.artifacts_ = artifacts_;
    object.parseAsContents(&inner);
    forms_.erase(object.getObjGen());
  }

  PageContent& out_;
  QPDFObjectHandle resources_;
  std::set<QPDFObjGen>& forms_;
  int depth_;
  std::vector<QPDFMatrix> stack_;
  std::vector<QPDFObjectHandle> operands_;
  std::vector<bool> marks_;  // per open marked-content sequence: is it an artifact
  int artifacts_ = 0;
};

}  // namespace

PageContent readPageContent(QPDFObjectHandle page) {
  PageContent content;
  QPDFPageObjectHelper helper(page);
  std::set<QPDFObjGen> forms;
  // /Resources may be inherited from the page tree, which `getAttribute` follows; `false` asks for
  // no private copy, as nothing is changed here.
  ContentReader reader(content, helper.getAttribute("/Resources", false), QPDFMatrix(), forms, 0);
  helper.parseContents(&reader);
  return content;
}

}  // namespace autotallix
