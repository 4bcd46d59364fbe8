// The image control's face in the dialog: shows the last scanned page, scaled to fit.
#pragma once

#include <QImage>
#include <QLabel>

#include "acquisition/page_image.hpp"

namespace autotallix::qt {

/// The page as a QImage of its own (the pixels are copied).
QImage toQImage(const PageImage& page);

class PageView : public QLabel {
 public:
  explicit PageView(QWidget* parent);
  /// Shows `page` now, painting before the next page arrives.
  void showPage(const PageImage& page);
  /// The last page shown, unscaled (null before the first).
  const QImage& page() const noexcept { return page_; }

 private:
  QImage page_;
};

}  // namespace autotallix::qt
