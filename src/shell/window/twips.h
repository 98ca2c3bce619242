// Positions and sizes given in twips (1440 to the inch), as pixels of the screen a window is on, at
// its logical resolution, so that a window has the same size in inches on any screen.
#pragma once

#include <QRect>
#include <QScreen>
#include <QSize>
#include <cmath>

namespace tw::window {

inline constexpr double kTwipsPerInch = 1440.0;

// The resolution a window is laid out at: the logical dots per inch of its screen.
struct Resolution {
  double dpiX = 96.0;
  double dpiY = 96.0;

  static Resolution Of(const QScreen* screen) {
    if (screen == nullptr) return {};
    return {screen->logicalDotsPerInchX(), screen->logicalDotsPerInchY()};
  }

  int X(int twips) const { return static_cast<int>(std::lround(twips * dpiX / kTwipsPerInch)); }
  int Y(int twips) const { return static_cast<int>(std::lround(twips * dpiY / kTwipsPerInch)); }
  QSize Size(int width, int height) const { return {X(width), Y(height)}; }
  QRect Rect(int left, int top, int width, int height) const {
    // Both edges are rounded, so that controls that meet in twips meet in pixels.
    return QRect(QPoint(X(left), Y(top)), QPoint(X(left + width) - 1, Y(top + height) - 1));
  }
};

// Places a window of the size given in the middle of the screen's available area.
inline QPoint CentredOn(const QScreen* screen, const QSize& size) {
  if (screen == nullptr) return {};
  const QRect area = screen->availableGeometry();
  return {area.x() + (area.width() - size.width()) / 2, area.y() + (area.height() - size.height()) / 2};
}

}  // namespace tw::window
