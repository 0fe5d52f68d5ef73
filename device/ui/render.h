#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "device/ui/controls.h"

typedef struct _cairo cairo_t;

namespace device::ui {

class View;
class WebView;

// Draws a view and everything inside it (frames, background colours,
// corner radii, texts, images) into a PNG image of the view's size at the
// given scale, open drop-down lists over it. Absent when the view has no
// area or drawing failed.
std::optional<std::string> renderViewToPNG(const View& view, double scale);

// The renderer releases cairo's and fontconfig's caches at exit (so leak
// checks see none); a program whose toolkit draws text with them too (GTK)
// calls this once, since their entries are still held then.
void keepFontCachesAtExit();

// --- The same drawing onto a cairo context, for front ends that show the
// model in a window. `cr` is in the view's points, its origin at the view's
// top-left corner.

// Paints a web view's page (at the web view's origin, in its size) with the
// given opacity; false leaves the web view to the renderer, which shows the
// page's title or address.
using PagePainter = std::function<bool(cairo_t* cr, const WebView& view, double alpha)>;
void drawViewTree(cairo_t* cr, const View& view, const PagePainter& paintPage = {});
// The lists of the open drop-down menus at or below `view`, which show
// over every other view: drawn after drawViewTree.
void drawOpenMenus(cairo_t* cr, const View& view);

// Where an open drop-down menu shows its rows, in the menu's coordinates:
// one under another below the menu.
std::vector<Rect> dropDownRowFrames(const DropDownMenu& menu);
// Where a toolbar shows its items that have a title, in its coordinates:
// from the left, flexible spaces sharing the width the items leave.
std::vector<std::pair<std::shared_ptr<BarButtonItem>, Rect>> toolbarItemFrames(
    const Toolbar& toolbar);

// A text in a box, in the system font, wrapped at the box's width.
struct TextBoxStyle {
  double fontSize = 17;
  Color color = Color::black();
  TextAlignment alignment = TextAlignment::Left;
  int maxLines = 0;  // 0: as many as the text needs
  bool centreVertically = false;
  bool bold = false;
};
void drawTextBox(cairo_t* cr, const std::string& text, const Rect& box, const TextBoxStyle& style);
// The height the text takes at that width.
double textBoxHeight(cairo_t* cr, const std::string& text, double width, const TextBoxStyle& style);
// The lines drawTextBox shows of the text at that width: wrapped at words,
// and a line that does not fit, or the last one kept when the text needs
// more than `maxLines`, ends in an ellipsis.
std::vector<std::string> textBoxLines(cairo_t* cr, const std::string& text, double width,
                                      const TextBoxStyle& style);
// The width the text takes on one line.
double textLineWidth(cairo_t* cr, const std::string& text, const TextBoxStyle& style);
// The text without its last UTF-8 character.
std::string utf8WithoutLastCharacter(std::string text);

}  // namespace device::ui
