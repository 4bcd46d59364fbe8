// Drawing over a page in the graphics state the page starts in.
//
// A page's content may leave the graphics state changed at its end: a "q" never closed, with a
// scaling matrix or a clip set after it; or a "Q" too many, which would restore a state saved
// by whatever was put before the content. What is drawn after such a content (the header, the
// text layer) would land under the page's matrix and clip. The content's saves and restores are
// counted, so that enough "q" go before it and enough "Q" after it to bring the state back.
#pragma once

#include <string>

#include <qpdf/QPDFObjectHandle.hh>

#include "core/private_api.hpp"

namespace autotallix {

/// What goes around a page's content: `before` it ("q" operators), and `after` it, before
/// what is drawn over it ("Q" operators).
struct ContentBalance {
  std::string before = "q\n";
  std::string after = "Q\n";
};

/// The balance of `page`'s content (one "q" and one "Q" when the content cannot be read).
AUTOTALLIX_PRIVATE_API ContentBalance contentBalance(QPDFObjectHandle page);

}  // namespace autotallix
