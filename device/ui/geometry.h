#pragma once

#include <optional>
#include <string>

namespace device::ui {

// Points, not pixels: a screen of scale 2 has two pixels per point.
struct Point {
  double x = 0, y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  double width = 0, height = 0;
  bool operator==(const Size&) const = default;
};

struct Rect {
  Point origin;
  Size size;

  Rect() = default;
  Rect(double x, double y, double w, double h) : origin{x, y}, size{w, h} {}
  double x() const { return origin.x; }
  double y() const { return origin.y; }
  double width() const { return size.width; }
  double height() const { return size.height; }
  double maxX() const { return origin.x + size.width; }
  double maxY() const { return origin.y + size.height; }
  bool contains(Point p) const {
    return p.x >= origin.x && p.y >= origin.y && p.x < maxX() && p.y < maxY();
  }
  bool operator==(const Rect&) const = default;
};

struct EdgeInsets {
  double top = 0, left = 0, bottom = 0, right = 0;
  bool operator==(const EdgeInsets&) const = default;
};

// A translation applied to a view when it is drawn, on top of its frame.
struct AffineTransform {
  double tx = 0, ty = 0;
  static AffineTransform identity() { return {}; }
  static AffineTransform makeTranslation(double tx, double ty) { return {tx, ty}; }
  bool operator==(const AffineTransform&) const = default;
};

// A colour with components from 0 to 1.
struct Color {
  double red = 0, green = 0, blue = 0, alpha = 0;

  static Color clear() { return {0, 0, 0, 0}; }
  static Color black() { return {0, 0, 0, 1}; }
  static Color white() { return {1, 1, 1, 1}; }
  static Color gray() { return {0.5, 0.5, 0.5, 1}; }
  static Color systemBlue() { return {0, 0.478, 1, 1}; }
  Color withAlpha(double a) const { return {red, green, blue, a}; }
  bool isClear() const { return alpha <= 0; }

  // "#RRGGBB" or "#RRGGBBAA" (hexadecimal); absent when the text is neither.
  static std::optional<Color> fromHex(const std::string& text);
  std::string hex() const;
  bool operator==(const Color&) const = default;
};

}  // namespace device::ui
