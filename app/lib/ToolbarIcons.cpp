/*
 * Draws the toolbar icons with QPainter instead of loading picture files. ButtonIcon prepares a
 * transparent 24 by 24 pixmap and a dark outline pen, then picks the drawing by command id; Page
 * and Magnifier are shared between icons. Shapes use whatever pen and brush are current, so the
 * order of the colour settings and drawing calls matters.
 */
#include "app/ToolbarIcons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include "app/AppIds.h"

namespace zylar::app {

namespace {

constexpr int kSize = 24;

// Outlines with the caller's pen and leaves a white brush behind. The two single lines at the end
// complete the folded corner between (15, 3) and (19, 7).
void Page(QPainter& p) {
  QPainterPath path;
  path.moveTo(6, 3);
  path.lineTo(15, 3);
  path.lineTo(19, 7);
  path.lineTo(19, 21);
  path.lineTo(6, 21);
  path.closeSubpath();
  p.setBrush(Qt::white);
  p.drawPath(path);
  p.drawLine(15, 3, 15, 7);
  p.drawLine(15, 7, 19, 7);
}

// The lens takes the caller's pen, but the handle and the sign replace it, so a caller that draws
// on must set its own.
void Magnifier(QPainter& p, bool plus) {
  p.setBrush(QColor(0xE8, 0xF1, 0xFA));
  p.drawEllipse(QRectF(3, 3, 13, 13));
  p.setPen(QPen(QColor(0x40, 0x40, 0x40), 3, Qt::SolidLine, Qt::RoundCap));
  // The lens has its centre at 9.5 and radius 6.5, so its rim on the diagonal lies near 14.1; the
  // handle starts just outside it.
  p.drawLine(QPointF(14.5, 14.5), QPointF(20.5, 20.5));
  p.setPen(QPen(QColor(0x20, 0x20, 0x20), 1.6));
  p.drawLine(QPointF(6.5, 9.5), QPointF(12.5, 9.5));
  if (plus) p.drawLine(QPointF(9.5, 6.5), QPointF(9.5, 12.5));
}

}  // namespace

QIcon ButtonIcon(int id) {
  QPixmap pixmap(kSize, kSize);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(0x30, 0x30, 0x30), 1.2));
  switch (id) {
    case cmd::kNew:
      Page(p);
      // Changed after the page is drawn, so the outline stays dark and only the plus sign is blue.
      p.setPen(QPen(QColor(0x2B, 0x6C, 0xB0), 1.6));
      p.drawLine(QPointF(9, 14), QPointF(16, 14));
      p.drawLine(QPointF(12.5, 10.5), QPointF(12.5, 17.5));
      break;
    case cmd::kOpen:
      p.setBrush(QColor(0xF2, 0xC8, 0x5B));
      p.drawRect(QRectF(3, 7, 17, 12));
      p.drawRect(QRectF(3, 5, 7, 3));
      p.setBrush(QColor(0xF8, 0xDE, 0x8E));
      // The front flap is drawn last and covers part of the folder's back.
      p.drawPolygon(QPolygonF({QPointF(5, 11), QPointF(22, 11), QPointF(20, 19), QPointF(3, 19)}));
      break;
    case cmd::kSave:
      p.setBrush(QColor(0x3D, 0x6F, 0xA8));
      p.drawRoundedRect(QRectF(3, 3, 18, 18), 2, 2);
      p.setBrush(Qt::white);
      p.drawRect(QRectF(7, 3, 10, 7));
      p.setBrush(QColor(0xD0, 0xD0, 0xD0));
      p.drawRect(QRectF(7, 14, 10, 7));
      break;
    case cmd::kPrint:
      p.setBrush(Qt::white);
      p.drawRect(QRectF(7, 3, 10, 7));
      // The grey body covers the lower edge of the first sheet, and the second sheet is then laid
      // over the body.
      p.setBrush(QColor(0x9A, 0x9A, 0x9A));
      p.drawRoundedRect(QRectF(3, 9, 18, 8), 2, 2);
      p.setBrush(Qt::white);
      p.drawRect(QRectF(7, 14, 10, 7));
      break;
    case cmd::kZoomIn: Magnifier(p, true); break;
    case cmd::kZoomOut: Magnifier(p, false); break;
    case cmd::kFitToImage:
      p.setBrush(QColor(0xE8, 0xF1, 0xFA));
      p.drawRect(QRectF(4, 6, 16, 12));
      p.setPen(QPen(QColor(0x2B, 0x6C, 0xB0), 1.6));
      p.drawLine(QPointF(7, 12), QPointF(17, 12));
      p.drawLine(QPointF(7, 12), QPointF(9.5, 9.5));
      p.drawLine(QPointF(7, 12), QPointF(9.5, 14.5));
      p.drawLine(QPointF(17, 12), QPointF(14.5, 9.5));
      p.drawLine(QPointF(17, 12), QPointF(14.5, 14.5));
      break;
    case cmd::kScreenStretchWindow:
      p.setBrush(QColor(0x40, 0x40, 0x40));
      for (int i = 0; i < 7; ++i) {
        // The heights run 4, 9, 14, 14, 9, 4, 4, like a histogram. Bars stand on y = 20, so a
        // height of 14 starts at y = 6.
        const int h = (i == 2 || i == 3) ? 14 : (i == 1 || i == 4) ? 9 : 4;
        p.drawRect(QRectF(3 + i * 2.6, 20 - h, 2, h));
      }
      p.setPen(QPen(QColor(0xC0, 0x30, 0x30), 1.4));
      p.drawLine(QPointF(5, 4), QPointF(5, 21));
      p.drawLine(QPointF(17, 4), QPointF(17, 21));
      break;
    case cmd::kFitsHeaderWindow:
      Page(p);
      // Gives three text lines, at y = 10, 13 and 16; the next step, 19, is past the limit.
      for (int y = 10; y <= 18; y += 3) p.drawLine(QPointF(8.5, y), QPointF(16.5, y));
      break;
    case cmd::kCameraWindow:
      p.setBrush(QColor(0x50, 0x50, 0x50));
      p.drawRoundedRect(QRectF(2, 7, 20, 13), 2, 2);
      p.drawRect(QRectF(8, 4, 8, 4));
      p.setBrush(QColor(0x9C, 0xC4, 0xEA));
      p.drawEllipse(QRectF(8, 9, 9, 9));
      break;
    case cmd::kNightVision: {
      p.setBrush(QColor(0xC0, 0x20, 0x20));
      QPainterPath moon;
      moon.addEllipse(QRectF(4, 4, 16, 16));
      QPainterPath bite;
      bite.addEllipse(QRectF(9, 1, 15, 15));
      // Cutting a circle that is shifted up and to the right out of the disc leaves a crescent
      // open to the upper right.
      p.drawPath(moon.subtracted(bite));
      break;
    }
    case cmd::kHelpFinder: {
      p.setBrush(QColor(0x2B, 0x6C, 0xB0));
      p.drawEllipse(QRectF(2.5, 2.5, 19, 19));
      QFont f = p.font();
      f.setBold(true);
      f.setPixelSize(15);
      p.setFont(f);
      // Set after the disc, whose rim keeps the dark pen; the text takes its colour from the pen.
      p.setPen(Qt::white);
      p.drawText(QRectF(2.5, 2.5, 19, 19), Qt::AlignCenter, QStringLiteral("?"));
      break;
    }
    default: {
      // A command added by the customise dialog: a plain button face.
      p.setBrush(QColor(0xE0, 0xE0, 0xE0));
      p.drawRoundedRect(QRectF(4, 4, 16, 16), 3, 3);
      p.setPen(QPen(QColor(0x50, 0x50, 0x50), 1.5));
      p.drawLine(QPointF(8, 12), QPointF(16, 12));
      break;
    }
  }
  return QIcon(pixmap);
}

}  // namespace zylar::app
