#include "docview/ViewCursors.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace {

constexpr int kSize = 32;

ViewCursorLoader& Loader() {
  static ViewCursorLoader loader;
  return loader;
}

QPixmap Blank() {
  QPixmap pixmap(kSize, kSize);
  pixmap.fill(Qt::transparent);
  return pixmap;
}

// A hand seen from its back, its fingers up: spread when open, curled into a
// fist when closed. Black outline on white so that it shows on any image.
void Hand(QPainter& p, bool open) {
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(Qt::black, 1.2));
  p.setBrush(Qt::white);
  QPainterPath hand;
  if (open) {
    // four fingers, the thumb to the left, the palm below
    for (int i = 0; i < 4; ++i) hand.addRoundedRect(QRectF(5.5 + i * 3.2, 1.5 + (i == 0 || i == 3 ? 2 : 0), 3, 10), 1.5, 1.5);
    hand.addRoundedRect(QRectF(0.5, 8.5, 3, 7), 1.5, 1.5);
    hand.addRoundedRect(QRectF(3.5, 8.5, 14, 10), 4, 4);
  } else {
    // a rounded fist with its four knuckles on top
    for (int i = 0; i < 4; ++i) hand.addEllipse(QRectF(2.0 + i * 2.7, 2.5, 3.2, 3.6));
    hand.addRoundedRect(QRectF(1.5, 4.5, 12, 9), 3.5, 3.5);
  }
  p.drawPath(hand.simplified());
  if (!open) {
    // the folded fingers and the thumb across them
    for (int i = 1; i < 4; ++i) p.drawLine(QPointF(1.8 + i * 2.7, 4.5), QPointF(1.8 + i * 2.7, 7.5));
    p.drawLine(QPointF(2.5, 9.5), QPointF(9.5, 9.5));
  }
}

QCursor OpenHand() {
  QPixmap pixmap = Blank();
  {
    QPainter p(&pixmap);
    Hand(p, true);
  }
  return QCursor(pixmap, 8, 8);
}

QCursor ClosedHand() {
  QPixmap pixmap = Blank();
  {
    QPainter p(&pixmap);
    Hand(p, false);
  }
  return QCursor(pixmap, 6, 6);
}

QCursor Crosshair() {
  QPixmap pixmap = Blank();
  {
    QPainter p(&pixmap);
    const int cx = 15, cy = 16;
    // Four arms one pixel wide, each with a white edge, the centre pixel
    // black and a gap around it so that the pixel pointed at stays visible.
    const QRect arms[] = {QRect(cx, 1, 1, 12), QRect(cx, cy + 3, 1, 12), QRect(1, cy, 12, 1),
                          QRect(cx + 3, cy, 12, 1)};
    for (const QRect& r : arms) p.fillRect(r.adjusted(-1, -1, 1, 1), Qt::white);
    for (const QRect& r : arms) p.fillRect(r, Qt::black);
    p.fillRect(QRect(cx, cy, 1, 1), Qt::black);
  }
  return QCursor(pixmap, 15, 16);
}

QCursor ArrowWithSign() {
  QPixmap pixmap = Blank();
  {
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(Qt::white);
    QPainterPath arrow;
    arrow.moveTo(0.5, 0.5);
    arrow.lineTo(0.5, 15.5);
    arrow.lineTo(4.5, 11.5);
    arrow.lineTo(7.5, 17.5);
    arrow.lineTo(9.5, 16.5);
    arrow.lineTo(6.5, 10.5);
    arrow.lineTo(11.5, 10.5);
    arrow.closeSubpath();
    p.drawPath(arrow);
    // The four-way sign below and right of the tip.
    const QPointF c(20.5, 20.5);
    QPainterPath sign;
    const double l = 7, w = 1.5, head = 3;
    for (int k = 0; k < 4; ++k) {
      QTransform t;
      t.translate(c.x(), c.y());
      t.rotate(90.0 * k);
      QPolygonF tip({QPointF(-w, 0), QPointF(-w, -l + head), QPointF(-head, -l + head), QPointF(0, -l),
                     QPointF(head, -l + head), QPointF(w, -l + head), QPointF(w, 0)});
      sign.addPolygon(t.map(tip));
      sign.closeSubpath();
    }
    p.drawPath(sign.simplified());
  }
  return QCursor(pixmap, 0, 0);
}

}  // namespace

std::optional<QCursor> LoadViewCursor(int id) {
  std::optional<QCursor> cursor;
  switch (id) {
    case kCursorPan: cursor = OpenHand(); break;
    case kCursorCross: cursor = Crosshair(); break;
    case kCursorMove: cursor = ArrowWithSign(); break;
    case kCursorGrab: cursor = ClosedHand(); break;
    default: return std::nullopt;
  }
  if (cursor->pixmap().isNull()) return std::nullopt;
  return cursor;
}

void SetViewCursorLoader(ViewCursorLoader loader) { Loader() = std::move(loader); }

std::optional<QCursor> LoadViewCursorThroughLoader(int id) {
  return Loader() ? Loader()(id) : LoadViewCursor(id);
}
