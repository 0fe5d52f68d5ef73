/*
 * Paints a view tree with cairo. drawView skips hidden or nearly transparent views, moves to each
 * view's frame, fills its background and draws the content of its control type, then recurses into
 * subviews shifted by the content origin. Open drop-down menus are painted in a second walk,
 * drawOpenMenus, so their rows land above views drawn earlier. Text goes through wrapText and
 * fitLine, which break at newlines and spaces and shorten with an ellipsis. The measuring
 * functions use the same wrapping, so measured and drawn lines agree. renderViewToPNG runs both
 * walks on a scaled surface and returns PNG bytes, and each entry point registers a once-only
 * release of the font caches at exit.
 */
#include "device/ui/render.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "device/ui/controls.h"
#include "device/ui/storyboard.h"
#include "device/ui/web_view.h"

namespace device::ui {

namespace {

// The system font: a family that covers both Latin and Hangul texts (the
// SDK's texts are Korean); fontconfig falls back to the default sans-serif
// font where it is not installed.
constexpr const char* kSystemFontFamily = "NanumGothic";

// The colour's own alpha is multiplied by the inherited one: a half-transparent colour in a view
// at alpha 0.5 paints at 0.25.
void setColor(cairo_t* cr, const Color& c, double alpha) {
  cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha * alpha);
}

// The radius is clamped to half the smaller side, so a 100 by 40 box with radius 30 gets 20, a
// pill shape. A radius of zero or less gives a plain rectangle.
void roundedRect(cairo_t* cr, double w, double h, double r) {
  r = std::min({r, w / 2, h / 2});
  if (r <= 0) {
    cairo_rectangle(cr, 0, 0, w, h);
    return;
  }
  cairo_new_sub_path(cr);
  cairo_arc(cr, w - r, r, r, -M_PI / 2, 0);
  cairo_arc(cr, w - r, h - r, r, 0, M_PI / 2);
  cairo_arc(cr, r, h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, r, r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

// Measures with whatever font and size are currently selected on cr, so callers must select them
// first.
double advance(cairo_t* cr, const std::string& text) {
  cairo_text_extents_t ext;
  cairo_text_extents(cr, text.c_str(), &ext);
  return ext.x_advance;
}

constexpr const char* kEllipsis = "\u2026";

}  // namespace

// UTF-8 continuation bytes have the top bits 10. For "가" (three bytes), the two continuation bytes
// go first, then the lead byte, leaving one character fewer. An empty text stays empty.
std::string utf8WithoutLastCharacter(std::string text) {
  // Its continuation bytes, then its first byte.
  while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xc0) == 0x80) text.pop_back();
  if (!text.empty()) text.pop_back();
  return text;
}

namespace {

// The line shortened to the width, ending in an ellipsis, when it does not
// fit; `cut` adds the ellipsis even when it fits (the text went on).
std::string fitLine(cairo_t* cr, std::string line, double width, bool cut) {
  // A width of zero or less means no limit, so the line comes back unchanged even when cut is set.
  if (width <= 0 || (!cut && advance(cr, line) <= width)) return line;
  // Drops one whole character at a time until the line plus the ellipsis fits; if nothing fits,
  // only the ellipsis remains.
  while (!line.empty() && advance(cr, line + kEllipsis) > width)
    line = utf8WithoutLastCharacter(std::move(line));
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line + kEllipsis;
}

// Splits a text into the lines it takes in a width: explicit breaks first,
// then words wrapped at the width. A word longer than the width, and the
// last line when the text needs more than `maxLines`, end in an ellipsis:
// no text is cut without one.
std::vector<std::string> wrapText(cairo_t* cr, const std::string& text, double width,
                                  int maxLines) {
  std::vector<std::string> lines;
  // Lines past the last kept one only tell that the text was cut.
  const auto full = [&] { return maxLines > 0 && static_cast<int>(lines.size()) > maxLines; };
  std::size_t start = 0;
  // start <= size lets a trailing newline give a final empty line: "a\n" gives "a" and "". An
  // empty text gives one empty line.
  while (start <= text.size() && !full()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string paragraph = text.substr(start, end - start);
    std::string line;
    std::size_t at = 0;
    // Each space ends a word, so two spaces in a row give an empty word, and the double space is
    // kept within the line.
    while (at <= paragraph.size() && !full()) {
      auto space = paragraph.find(' ', at);
      if (space == std::string::npos) space = paragraph.size();
      const std::string word = paragraph.substr(at, space - at);
      const std::string candidate = line.empty() ? word : line + " " + word;
      // A word starts a new line only when the current line already holds something. A single word
      // wider than the box therefore stays alone on its line, and fitLine shortens it later.
      if (!line.empty() && width > 0 && advance(cr, candidate) > width) {
        lines.push_back(line);
        line = word;
      } else {
        line = candidate;
      }
      at = space + 1;
    }
    lines.push_back(line);
    start = end + 1;
  }
  // For example, with maxLines 2 and four possible lines, the loops stop at three. The lines are
  // then cut to two, and the second gets the ellipsis even if it fits.
  const bool cut = maxLines > 0 && static_cast<int>(lines.size()) > maxLines;
  if (cut) lines.resize(static_cast<std::size_t>(maxLines));
  for (std::size_t i = 0; i < lines.size(); ++i)
    lines[i] = fitLine(cr, lines[i], width, cut && i + 1 == lines.size());
  return lines;
}

void drawText(cairo_t* cr, const std::string& text, const Rect& box, double fontSize,
              const Color& color, double alpha, TextAlignment alignment, int maxLines,
              bool centreVertically, bool bold = false) {
  if (text.empty()) return;
  cairo_save(cr);
  cairo_rectangle(cr, box.x(), box.y(), box.width(), box.height());
  // The clip keeps lines that overflow the box height from painting outside it.
  cairo_clip(cr);
  cairo_select_font_face(cr, kSystemFontFamily, CAIRO_FONT_SLANT_NORMAL,
                         bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, fontSize);
  setColor(cr, color, alpha);
  // Wrapping comes after the font is selected, since advance measures with the font set on cr.
  const auto lines = wrapText(cr, text, box.width(), maxLines);
  cairo_font_extents_t font;
  cairo_font_extents(cr, &font);
  const double lineHeight = font.height;
  double y = box.y();
  if (centreVertically)
    y += std::max(0.0, (box.height() - lineHeight * static_cast<double>(lines.size())) / 2);
  for (const auto& line : lines) {
    const double w = advance(cr, line);
    double x = box.x();
    // Centre and right alignment use each line's own advance, so the lines of a wrapped text are
    // aligned one by one.
    if (alignment == TextAlignment::Center) x += (box.width() - w) / 2;
    if (alignment == TextAlignment::Right) x += box.width() - w;
    // cairo places text by its baseline, so each line starts one ascent below its top.
    cairo_move_to(cr, x, y + font.ascent);
    cairo_show_text(cr, line.c_str());
    y += lineHeight;
  }
  cairo_restore(cr);
}

void drawImage(cairo_t* cr, const std::string& name, const Rect& box, double alpha,
               ContentMode mode) {
  const auto path = imageResourcePath(name);
  if (path.empty()) return;
  // The PNG is read from disk on every draw. The surface is destroyed whether or not loading
  // succeeded.
  cairo_surface_t* image = cairo_image_surface_create_from_png(path.c_str());
  if (cairo_surface_status(image) == CAIRO_STATUS_SUCCESS) {
    const double iw = cairo_image_surface_get_width(image);
    const double ih = cairo_image_surface_get_height(image);
    if (iw > 0 && ih > 0 && box.width() > 0 && box.height() > 0) {
      // By default the image is stretched to fill the box both ways; aspect fit takes the smaller
      // factor and aspect fill the larger. For a 200 by 100 image in a 100 by 100 box, fit gives
      // 0.5 (100 by 50, with 25 above), and fill gives 1, cropped to the box by the clip.
      double sx = box.width() / iw, sy = box.height() / ih;
      if (mode == ContentMode::ScaleAspectFit) sx = sy = std::min(sx, sy);
      if (mode == ContentMode::ScaleAspectFill) sx = sy = std::max(sx, sy);
      // Center keeps the image at its own size; every mode is then centred in the box by the
      // translation.
      if (mode == ContentMode::Center) sx = sy = 1;
      cairo_save(cr);
      cairo_rectangle(cr, box.x(), box.y(), box.width(), box.height());
      cairo_clip(cr);
      cairo_translate(cr, box.x() + (box.width() - iw * sx) / 2,
                      box.y() + (box.height() - ih * sy) / 2);
      cairo_scale(cr, sx, sy);
      cairo_set_source_surface(cr, image, 0, 0);
      cairo_paint_with_alpha(cr, alpha);
      cairo_restore(cr);
    }
  }
  cairo_surface_destroy(image);
}

void drawView(cairo_t* cr, const View& view, double inheritedAlpha, bool isRoot,
              const PagePainter& paintPage) {
  if (view.hidden) return;
  // Alpha multiplies down the tree, and a view whose product is 0.01 or less is skipped together
  // with all its subviews.
  const double alpha = inheritedAlpha * view.alpha;
  if (alpha <= 0.01) return;
  cairo_save(cr);
  // The root draws at the surface origin whatever its frame; every other view is placed by its
  // frame within its parent's content coordinates.
  if (!isRoot) cairo_translate(cr, view.frame().x(), view.frame().y());
  const Rect box = view.bounds();
  if (!view.backgroundColor.isClear()) {
    roundedRect(cr, box.width(), box.height(), view.cornerRadius);
    setColor(cr, view.backgroundColor, alpha);
    cairo_fill(cr);
  }

  // Each view takes only the first branch its type matches.
  if (auto* label = dynamic_cast<const Label*>(&view)) {
    drawText(cr, label->text, box, label->fontSize, label->textColor, alpha, label->alignment,
             label->numberOfLines, true);
  } else if (auto* button = dynamic_cast<const Button*>(&view)) {
    if (!button->imageName.empty())
      drawImage(cr, button->imageName, box, alpha, ContentMode::ScaleAspectFit);
    // A disabled button's title is drawn gray whatever its title colour.
    const Color color = button->enabled ? button->titleColor : Color::gray();
    drawText(cr, button->title, box, button->fontSize, color, alpha, TextAlignment::Center, 1,
             true);
  } else if (auto* image = dynamic_cast<const ImageView*>(&view)) {
    drawImage(cr, image->imageName, box, alpha, image->contentMode);
  } else if (auto* textView = dynamic_cast<const TextView*>(&view)) {
    // Each line at its place in the content, one line high: the lines the
    // model counts as shown are the ones drawn whole.
    const double lineHeight = textView->lineHeight();
    double y = static_cast<double>(textView->firstVisibleLine()) * lineHeight -
               textView->contentOffset().y;
    cairo_save(cr);
    cairo_rectangle(cr, 0, 0, box.width(), box.height());
    cairo_clip(cr);
    for (const auto& line : textView->visibleLines()) {
      drawText(cr, line, Rect(0, y, box.width(), lineHeight), textView->fontSize,
               textView->textColor, alpha, TextAlignment::Left, 1, true);
      y += lineHeight;
    }
    cairo_restore(cr);
  } else if (auto* field = dynamic_cast<const TextField*>(&view)) {
    // The half-point inset centres a one-point stroke on whole pixels at scale 1, so it is not
    // smeared across two.
    cairo_rectangle(cr, 0.5, 0.5, box.width() - 1, box.height() - 1);
    setColor(cr, Color::gray(), alpha);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    Rect inner(6, 0, box.width() - 12, box.height());
    if (field->text.empty()) {
      drawText(cr, field->placeholder, inner, field->fontSize, Color::gray(), alpha,
               TextAlignment::Left, 1, true);
    } else {
      // Secure entry shows one asterisk per byte of the text.
      const std::string shown =
          field->secureTextEntry ? std::string(field->text.size(), '*') : field->text;
      drawText(cr, shown, inner, field->fontSize, field->textColor, alpha, TextAlignment::Left, 1,
               true);
    }
    if (field->isEditing()) {
      // The caret, after the text.
      cairo_save(cr);
      cairo_select_font_face(cr, kSystemFontFamily, CAIRO_FONT_SLANT_NORMAL,
                             CAIRO_FONT_WEIGHT_NORMAL);
      cairo_set_font_size(cr, field->fontSize);
      const std::string shown =
          field->secureTextEntry ? std::string(field->text.size(), '*') : field->text;
      cairo_text_extents_t ext;
      cairo_text_extents(cr, shown.c_str(), &ext);
      // The caret sits one point past the text's advance and is held at the inner box's right
      // edge, so long text cannot push it further right.
      const double x = std::min(inner.x() + ext.x_advance + 1, inner.maxX());
      cairo_rectangle(cr, x, (box.height() - field->fontSize) / 2, 1.5, field->fontSize);
      setColor(cr, Color::systemBlue(), alpha);
      cairo_fill(cr);
      cairo_restore(cr);
    }
  } else if (auto* segmented = dynamic_cast<const SegmentedControl*>(&view)) {
    const auto n = segmented->segments.size();
    if (n > 0) {
      // Segments share the width equally; for example, three segments in 300 points are 100 wide
      // each. The selected segment is filled with the tint and titled in white; the others are
      // outlined and titled in the tint.
      const double w = box.width() / static_cast<double>(n);
      for (std::size_t i = 0; i < n; ++i) {
        Rect seg(w * static_cast<double>(i), 0, w, box.height());
        const bool selected = static_cast<int>(i) == segmented->selectedSegmentIndex;
        cairo_rectangle(cr, seg.x() + 0.5, 0.5, seg.width() - 1, seg.height() - 1);
        setColor(cr, segmented->tintColor, alpha);
        if (selected) {
          cairo_fill(cr);
        } else {
          cairo_set_line_width(cr, 1);
          cairo_stroke(cr);
        }
        drawText(cr, segmented->segments[i], seg, 13,
                 selected ? Color::white() : segmented->tintColor, alpha, TextAlignment::Center, 1,
                 true);
      }
    }
  } else if (auto* dropDown = dynamic_cast<const DropDownMenu*>(&view)) {
    cairo_rectangle(cr, 0.5, 0.5, box.width() - 1, box.height() - 1);
    setColor(cr, Color::gray(), alpha);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    // Only the closed control is drawn here; the rows of an open menu come from the separate
    // drawOpenMenus walk.
    drawText(cr, dropDown->title + "  v", Rect(6, 0, box.width() - 12, box.height()), 15,
             Color::black(), alpha, TextAlignment::Left, 1, true);
  } else if (auto* spinner = dynamic_cast<const ActivityIndicatorView*>(&view)) {
    if (spinner->isAnimating()) {
      // Drawn only while animating, as three quarters of a circle 2 points inside the smaller half
      // side.
      const double r = std::min(box.width(), box.height()) / 2 - 2;
      if (r > 0) {
        cairo_arc(cr, box.width() / 2, box.height() / 2, r, 0, 1.5 * M_PI);
        setColor(cr, Color::gray(), alpha);
        cairo_set_line_width(cr, 2);
        cairo_stroke(cr);
      }
    }
  } else if (auto* web = dynamic_cast<const WebView*>(&view);
             web && paintPage && paintPage(cr, *web, alpha)) {
    // The page itself, painted by the front end that shows it.
  } else if (web) {
    // Reached when there is no painter or it returned false: the page title, or the URL when the
    // title is empty, stands in for the page.
    drawText(cr, web->pageTitle().empty() ? web->url().value_or("") : web->pageTitle(),
             Rect(8, 8, box.width() - 16, 24), 14, Color::black(), alpha, TextAlignment::Left, 1,
             false);
  } else if (auto* toolbar = dynamic_cast<const Toolbar*>(&view)) {
    // Each titled item is drawn in its slot; enabled items are system blue and disabled ones gray.
    for (const auto& [item, frame] : toolbarItemFrames(*toolbar)) {
      drawText(cr, item->displayTitle(), frame, 17,
               item->enabled ? Color::systemBlue() : Color::gray(), alpha, TextAlignment::Center, 1,
               true);
    }
  }

  // The clip is set after the view's own drawing and before its subviews, so only the content is
  // confined to the scroll view's bounds.
  if (dynamic_cast<const ScrollView*>(&view)) {
    // The content shows inside the scroll view only, moved by its offset.
    cairo_rectangle(cr, 0, 0, box.width(), box.height());
    cairo_clip(cr);
  }
  // Subviews are placed relative to the content origin, so a scrolled view shifts all its
  // children. The surrounding save and restore keep this shift from reaching siblings.
  cairo_translate(cr, -view.contentOrigin().x, -view.contentOrigin().y);
  for (const auto& sub : view.subviews()) drawView(cr, *sub, alpha, false, paintPage);
  cairo_restore(cr);
}

// Set by keepFontCachesAtExit and read by the exit handler.
std::atomic<bool> fontCachesShared{false};

// The font caches that text drawing fills live for the process; they are
// released at exit, when no drawing is under way any more, unless a
// toolkit shares them (its fonts would still hold entries).
void releaseFontCachesAtExit() {
  // Registered once per process however many draws call it; the handler runs cairo's and
  // fontconfig's global cleanup, which suits only a time when no font is in use.
  static std::once_flag once;
  std::call_once(once, [] {
    std::atexit([] {
      if (fontCachesShared) return;
      cairo_debug_reset_static_data();
      FcFini();
    });
  });
}

// The write callback for cairo's PNG stream: it appends each chunk to the string given as closure
// and always reports success.
cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// Walks the tree with the same hidden, alpha and coordinate rules as drawView, so each open menu's
// rows land under the control where drawView drew it.
void drawOpenMenusBelow(cairo_t* cr, const View& view, double inheritedAlpha, bool isRoot) {
  if (view.hidden) return;
  const double alpha = inheritedAlpha * view.alpha;
  if (alpha <= 0.01) return;
  cairo_save(cr);
  if (!isRoot) cairo_translate(cr, view.frame().x(), view.frame().y());
  if (auto* menu = dynamic_cast<const DropDownMenu*>(&view); menu && menu->isOpen()) {
    const auto frames = dropDownRowFrames(*menu);
    for (std::size_t i = 0; i < frames.size(); ++i) {
      const Rect& row = frames[i];
      // A row equal to the menu's title is shaded as the current choice; equal rows would all be
      // shaded.
      const bool current = menu->rows[i] == menu->title;
      cairo_rectangle(cr, row.x(), row.y(), row.width(), row.height());
      setColor(cr, current ? Color{0.85, 0.92, 1, 1} : Color::white(), alpha);
      // The preserved path lets the same rectangle be outlined after it is filled.
      cairo_fill_preserve(cr);
      setColor(cr, Color::gray(), alpha);
      cairo_set_line_width(cr, 1);
      cairo_stroke(cr);
      drawText(cr, menu->rows[i], Rect(row.x() + 6, row.y(), row.width() - 12, row.height()), 15,
               Color::black(), alpha, TextAlignment::Left, 1, true);
    }
  }
  cairo_translate(cr, -view.contentOrigin().x, -view.contentOrigin().y);
  for (const auto& sub : view.subviews()) drawOpenMenusBelow(cr, *sub, alpha, false);
  cairo_restore(cr);
}

}  // namespace

void keepFontCachesAtExit() {
  fontCachesShared = true;
}

void drawViewTree(cairo_t* cr, const View& view, const PagePainter& paintPage) {
  // Registers the font-cache release before any text is drawn, so the caches that drawing fills
  // are freed at exit.
  releaseFontCachesAtExit();
  drawView(cr, view, 1.0, true, paintPage);
}

void drawOpenMenus(cairo_t* cr, const View& view) {
  drawOpenMenusBelow(cr, view, 1.0, true);
}

// Row i sits i + 1 menu heights below the menu's top, and a menu with no height uses 40. For
// example, height 30 and three rows give rows at 30, 60 and 90.
std::vector<Rect> dropDownRowFrames(const DropDownMenu& menu) {
  std::vector<Rect> frames;
  const double h = menu.frame().height() > 0 ? menu.frame().height() : 40;
  for (std::size_t i = 0; i < menu.rows.size(); ++i)
    frames.emplace_back(0, h * static_cast<double>(i + 1), menu.frame().width(), h);
  return frames;
}

std::vector<std::pair<std::shared_ptr<BarButtonItem>, Rect>> toolbarItemFrames(
    const Toolbar& toolbar) {
  // Items line up from the left edge, one slot each; flexible spaces share
  // what the slots leave of the width, pushing the items after them right.
  constexpr double kMargin = 8, kSlot = 80, kGap = 8;
  // The first pass counts slots for titled items and for flexible spaces; null entries and
  // untitled items take no room.
  std::size_t slots = 0, flexible = 0;
  for (const auto& item : toolbar.items) {
    if (!item) continue;
    if (item->systemItem == BarButtonItem::SystemItem::FlexibleSpace) {
      ++flexible;
    } else if (!item->displayTitle().empty()) {
      ++slots;
    }
  }
  const double width = toolbar.frame().width();
  // For example, with width 400 and items titled, flexible, titled: spare = 400 - 16 - 160 = 224.
  // The first item is at 8, and the second at 8 + 80 + 224 = 312.
  const double spare = std::max(0.0, width - 2 * kMargin - kSlot * static_cast<double>(slots));
  const double space = flexible > 0 ? spare / static_cast<double>(flexible) : 0;
  std::vector<std::pair<std::shared_ptr<BarButtonItem>, Rect>> frames;
  double x = kMargin;
  for (const auto& item : toolbar.items) {
    if (!item) continue;
    if (item->systemItem == BarButtonItem::SystemItem::FlexibleSpace) {
      x += space;
    } else if (!item->displayTitle().empty()) {
      // Each frame is the slot less the gap, 72 points wide, at the toolbar's full height.
      frames.emplace_back(item, Rect(x, 0, kSlot - kGap, toolbar.frame().height()));
      x += kSlot;
    }
  }
  return frames;
}

// A standalone text box is always drawn at full alpha.
void drawTextBox(cairo_t* cr, const std::string& text, const Rect& box, const TextBoxStyle& style) {
  releaseFontCachesAtExit();
  drawText(cr, text, box, style.fontSize, style.color, 1.0, style.alignment, style.maxLines,
           style.centreVertically, style.bold);
}

namespace {

// Runs `measure` with the style's font selected on `cr`.
template <typename Measure>
auto withFont(cairo_t* cr, const TextBoxStyle& style, Measure measure) {
  releaseFontCachesAtExit();
  // Save and restore leave the caller's font selection as it was after measuring.
  cairo_save(cr);
  cairo_select_font_face(cr, kSystemFontFamily, CAIRO_FONT_SLANT_NORMAL,
                         style.bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, style.fontSize);
  auto result = measure();
  cairo_restore(cr);
  return result;
}

}  // namespace

// The line count comes from the same wrapping and line limit as drawText, so a box of this height
// holds the drawn lines; for example, three lines at font height 20 give 60.
double textBoxHeight(cairo_t* cr, const std::string& text, double width,
                     const TextBoxStyle& style) {
  if (text.empty()) return 0;
  return withFont(cr, style, [&] {
    const auto lines = wrapText(cr, text, width, style.maxLines);
    cairo_font_extents_t font;
    cairo_font_extents(cr, &font);
    return font.height * static_cast<double>(lines.size());
  });
}

std::vector<std::string> textBoxLines(cairo_t* cr, const std::string& text, double width,
                                      const TextBoxStyle& style) {
  if (text.empty()) return {};
  return withFont(cr, style, [&] { return wrapText(cr, text, width, style.maxLines); });
}

// The advance of the text as a single line, with no wrapping or ellipsis.
double textLineWidth(cairo_t* cr, const std::string& text, const TextBoxStyle& style) {
  return withFont(cr, style, [&] { return advance(cr, text); });
}

std::optional<std::string> renderViewToPNG(const View& view, double scale) {
  // The pixel size is the bounds times the scale, rounded up: a width of 100.2 at scale 2 gives
  // 201 pixels.
  const int width = static_cast<int>(std::ceil(view.bounds().width() * scale));
  const int height = static_cast<int>(std::ceil(view.bounds().height() * scale));
  // An empty size, or a side above 16384 pixels, gives nothing.
  if (width <= 0 || height <= 0 || width > 16384 || height > 16384) return std::nullopt;
  // Not opaque: what no view covers stays transparent.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return std::nullopt;
  }
  releaseFontCachesAtExit();
  cairo_t* cr = cairo_create(surface);
  // Scaling the context lets views draw in points while the surface holds pixels.
  cairo_scale(cr, scale, scale);
  drawViewTree(cr, view);
  // Menus are drawn after the whole tree, so open rows cover whatever lies below them.
  drawOpenMenus(cr, view);
  cairo_destroy(cr);
  // Flushed so that all drawing is on the surface before it is encoded.
  cairo_surface_flush(surface);
  std::string png;
  const auto status = cairo_surface_write_to_png_stream(surface, appendBytes, &png);
  cairo_surface_destroy(surface);
  // A failed encoding, or one that produced no bytes, gives nothing.
  if (status != CAIRO_STATUS_SUCCESS || png.empty()) return std::nullopt;
  return png;
}

}  // namespace device::ui
