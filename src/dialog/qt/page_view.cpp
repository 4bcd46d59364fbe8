/*
 * Turns a scanned page into a Qt image and shows it in a label. showPage converts through
 * toQImage, keeps the full-size result in page_ and puts a copy scaled to the label on screen; a
 * page that can't be converted comes back as a null image and blanks the label.
 */
#include "page_view.hpp"

#include <QPixmap>

namespace autotallix::qt {

QImage toQImage(const PageImage& page) {
  const auto width = static_cast<int>(page.width);
  const auto height = static_cast<int>(page.height);
  const auto stride = static_cast<qsizetype>(page.stride);
  // The later constructors read stride * height bytes unchecked: a stride of 100 and 50 rows need
  // 5000 bytes, and fewer give a null image.
  if (width == 0 || height == 0 || page.pixels.size() < page.stride * page.height) return {};
  const uchar* data = page.pixels.data();
  switch (page.kind) {
    case PageImage::Kind::BlackWhite: {
      // This image only borrows the page's pixels, so the copy() below is what lets the result
      // outlive them.
      QImage image(data, width, height, stride, QImage::Format_Mono);
      image.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});  // a set bit is black
      return image.copy();
    }
    case PageImage::Kind::Gray:
      return QImage(data, width, height, stride, QImage::Format_Grayscale8).copy();
    case PageImage::Kind::Rgb:
      return QImage(data, width, height, stride, QImage::Format_RGB888).copy();
    case PageImage::Kind::Palette: {
      QImage image(data, width, height, stride, QImage::Format_Indexed8);
      // Padded to 256 entries so that whatever index a pixel byte holds has a colour.
      QList<QRgb> colours;
      for (const auto& entry : page.palette) colours.push_back(qRgb(entry[0], entry[1], entry[2]));
      while (colours.size() < 256) colours.push_back(qRgb(0, 0, 0));
      image.setColorTable(colours);
      return image.copy();
    }
  }
  return {};
}

PageView::PageView(QWidget* parent) : QLabel(parent) {
  setFrameShape(QFrame::Box);
  setAlignment(Qt::AlignCenter);
  setBackgroundRole(QPalette::Base);
  setAutoFillBackground(true);
}

void PageView::showPage(const PageImage& page) {
  page_ = toQImage(page);
  if (page_.isNull()) {
    clear();
  } else {
    const QSize room = contentsRect().size();
    setPixmap(QPixmap::fromImage(page_.convertToFormat(QImage::Format_RGB32)
                                     .scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
  }
  repaint();
}

}  // namespace autotallix::qt
