/*
 * Shows a simulated device screen in a GTK window and drives it both from the person's mouse and
 * keyboard and from console commands. Drawing is triggered by a 33 ms timer and by page-damage
 * callbacks. onDraw fits the screen into the drawing area with placementIn, then paints with cairo
 * the visible controllers, the keyboard toolbar, alerts and the document menu. Input events become
 * screen points, are hit-tested against the touched screen's view tree, and go to controls, scroll
 * views or web pages; alerts reuse layoutAlert so clicks land on the drawn buttons. The click,
 * drag and scroll commands feed synthesized GDK events through the same handlers, while the
 * screenshot command waits for the window's size and page snapshots before drawing offscreen.
 */
#include "device/frontends/desktop/desktop_frontend.h"

#include <cairo.h>
#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <utility>
#include <vector>

#include "device/foundation/run_loop.h"
#include "device/frontends/console/console_frontend.h"
#include "device/ui/alert.h"
#include "device/ui/application.h"
#include "device/ui/controls.h"
#include "device/ui/device.h"
#include "device/ui/document_interaction.h"
#include "device/ui/render.h"
#include "device/ui/toast.h"
#include "device/ui/view_controller.h"
#include "device/ui/web_engine_webkit.h"
#include "device/ui/web_view.h"

namespace device::frontends {

using namespace device::ui;

namespace {

// How often the window is drawn again: toasts fade and pages change
// between the person's own events.
constexpr guint kFrameMilliseconds = 33;
// The longest a screenshot waits for the window and its pages.
constexpr double kSettleSeconds = 5;
// The least size of the window's screen area, in pixels.
constexpr int kSmallest = 120;
// How far a step of the wheel moves a scroll view's content, in points.
constexpr double kWheelStep = 44;
// How far a pressed pointer moves before the press becomes a drag that
// scrolls, in points.
constexpr double kDragStart = 6;

// --------------------------------------------------------------- the screen

// The controllers whose views show, bottom first: from the last one that
// covers the whole screen up to the one on top (an over-full-screen
// presentation, an alert, lets the screens under it show through).
std::vector<std::shared_ptr<ViewController>> visibleControllers() {
  // Builds the whole presentation chain, root first, by following each controller's presented
  // controller.
  std::vector<std::shared_ptr<ViewController>> chain;
  for (auto c = Application::shared().rootViewController(); c; c = c->presentedViewController())
    chain.push_back(c);
  // `first` ends at the last index that is the root or a FullScreen or PageSheet presentation. For
  // styles [root, FullScreen, another style], first becomes 1 and the result holds controllers 1
  // and 2.
  std::size_t first = 0;
  for (std::size_t i = 0; i < chain.size(); ++i) {
    const auto style = chain[i]->modalPresentationStyle;
    if (i == 0 || style == ModalPresentationStyle::FullScreen ||
        style == ModalPresentationStyle::PageSheet)
      first = i;
  }
  // The cast turns the unsigned index into the iterator's difference type.
  return {chain.begin() + static_cast<std::ptrdiff_t>(first), chain.end()};
}

// The screen that takes touches: the one on top, alerts aside (they take
// their own touches).
std::shared_ptr<ViewController> touchedScreen() {
  // Walks down from the top past alert controllers to the screen that presented them. It stops at
  // an alert that has no presenter.
  auto top = Application::shared().topViewController();
  while (top && std::dynamic_pointer_cast<AlertController>(top) && top->presentingViewController())
    top = top->presentingViewController();
  return top;
}

// A view's origin in the coordinates of `root` (one of its superviews),
// or of its top-most superview when `root` is not one.
Point originIn(const View& view, const View* root) {
  // Adds each frame origin on the way up and subtracts each parent's content origin, so scrolled
  // content maps correctly. For a view at x 10 inside a scroll view at x 5 scrolled to content x
  // 100, with root's content origin at 0: 10 − 100 + 5 = −85.
  Point p;
  for (const View* v = &view; v && v != root; v = v->superview()) {
    p.x += v->frame().x();
    p.y += v->frame().y();
    if (const View* parent = v->superview()) {
      p.x -= parent->contentOrigin().x;
      p.y -= parent->contentOrigin().y;
    }
  }
  return p;
}

// Depth-first, parents before children. A null, hidden or nearly transparent view (alpha ≤ 0.01)
// is skipped together with its whole subtree.
void collectVisible(const std::shared_ptr<View>& view, std::vector<std::shared_ptr<View>>& all) {
  if (!view || view->hidden || view->alpha <= 0.01) return;
  all.push_back(view);
  for (const auto& sub : view->subviews()) collectVisible(sub, all);
}

// The web views on the screen.
std::vector<std::shared_ptr<WebView>> pagesOnScreen() {
  // Pages are gathered controller by controller, bottom screen first.
  std::vector<std::shared_ptr<WebView>> pages;
  for (const auto& controller : visibleControllers()) {
    std::vector<std::shared_ptr<View>> all;
    collectVisible(controller->viewIfLoaded(), all);
    for (const auto& v : all) {
      if (auto page = std::dynamic_pointer_cast<WebView>(v)) pages.push_back(page);
    }
  }
  return pages;
}

// Returns the first open drop-down in depth-first order, or null when none is open.
std::shared_ptr<DropDownMenu> openMenu(const std::shared_ptr<View>& root) {
  std::vector<std::shared_ptr<View>> all;
  collectVisible(root, all);
  for (const auto& v : all) {
    if (auto menu = std::dynamic_pointer_cast<DropDownMenu>(v); menu && menu->isOpen()) return menu;
  }
  return nullptr;
}

// The text field being edited and the toolbar it shows over the keyboard.
std::pair<std::shared_ptr<TextField>, std::shared_ptr<Toolbar>> keyboardOf(
    const std::shared_ptr<View>& root) {
  std::vector<std::shared_ptr<View>> all;
  collectVisible(root, all);
  for (const auto& v : all) {
    if (auto field = std::dynamic_pointer_cast<TextField>(v); field && field->isEditing())
      return {field, std::dynamic_pointer_cast<Toolbar>(field->inputAccessoryView)};
  }
  return {};
}

// A full-width strip at the screen's bottom, 44 points high while the bar has no height of its
// own: on a 375×667 screen that gives Rect(0, 623, 375, 44).
Rect keyboardToolbarFrame(const Toolbar& bar, Size screen) {
  const double h = bar.frame().height() > 0 ? bar.frame().height() : 44;
  return Rect(0, screen.height - h, screen.width, h);
}

// Only these kinds of view are returned by hitTest; a hit on any other view passes to its nearest
// ancestor of one of these kinds.
bool takesTouches(const View& view) {
  return dynamic_cast<const Control*>(&view) || dynamic_cast<const Toolbar*>(&view) ||
         dynamic_cast<const ToastView*>(&view) || dynamic_cast<const WebView*>(&view) ||
         dynamic_cast<const ScrollView*>(&view);
}

// The scroll view that a wheel or a drag over `view` moves: the nearest one
// at or above it that can scroll.
std::shared_ptr<ScrollView> scrollingAt(const std::shared_ptr<View>& view) {
  // Walks up through raw superview pointers; shared_from_this recovers an owning pointer to the
  // scroll view it finds.
  for (View* v = view.get(); v; v = v->superview()) {
    if (auto* scroll = dynamic_cast<ScrollView*>(v); scroll && scroll->scrollEnabled)
      return std::static_pointer_cast<ScrollView>(scroll->shared_from_this());
  }
  return nullptr;
}

// The front-most view under a point (in `view`'s coordinates) that reacts
// to touches, and the point in its own coordinates.
std::pair<std::shared_ptr<View>, Point> hitTest(const std::shared_ptr<View>& view, Point p) {
  // A rejected view rejects its whole subtree, so a hidden container hides hits on all of its
  // children.
  if (!view || view->hidden || view->alpha <= 0.01 || !view->userInteractionEnabled) return {};
  if (!view->bounds().contains(p)) return {};
  const auto& subs = view->subviews();
  // The point moves into content coordinates (adding the scroll offset) and then into each
  // subview's frame.
  const Point content{p.x + view->contentOrigin().x, p.y + view->contentOrigin().y};
  // Subviews are tried last to first, so the one drawn in front wins.
  for (auto it = subs.rbegin(); it != subs.rend(); ++it) {
    const Point local{content.x - (*it)->frame().x(), content.y - (*it)->frame().y()};
    if (auto hit = hitTest(*it, local); hit.first) return hit;
  }
  // The view itself answers only when no subview took the point and its own kind takes touches.
  if (takesTouches(*view)) return {view, p};
  return {};
}

// ------------------------------------------------------------------ alerts

struct AlertButton {
  // One button of an alert as it is drawn and hit-tested.
  std::string title;
  // Cancel buttons are bold and, in a sheet, move to the lower group; Destructive ones are red.
  AlertActionStyle style = AlertActionStyle::Default;
  // A disabled button draws gray.
  bool enabled = true;
};

struct AlertContent {
  std::string title, message;
  std::vector<AlertButton> buttons;
  // True for action sheets and the document menu, which stack at the bottom of the screen.
  bool sheet = false;
};

// Where an alert's parts show on a screen of `screen` size.
struct AlertLayout {
  Rect box;                   // the alert (an action sheet: its main group)
  std::optional<Rect> lower;  // an action sheet's cancel group
  Rect title, message;
  std::vector<Rect> buttons;  // in the content's order
};

// An AlertController gives its actions with their own styles and enabled flags. Any other alert
// gives bare titles; only an AlertView marks its cancel index as Cancel, and every button is
// enabled.
AlertContent contentOf(const OpenAlert& alert) {
  AlertContent content{
      alert.alertTitle(), alert.alertMessage(), {}, alert.styleName() == "actionSheet"};
  if (auto* controller = dynamic_cast<const AlertController*>(&alert)) {
    for (const auto& a : controller->actions())
      content.buttons.push_back({a->title, a->style, a->enabled});
  } else {
    const auto titles = alert.buttonTitles();
    auto* old = dynamic_cast<const AlertView*>(&alert);
    for (std::size_t i = 0; i < titles.size(); ++i) {
      const bool cancel = old && static_cast<int>(i) == old->cancelButtonIndex();
      content.buttons.push_back(
          {titles[i], cancel ? AlertActionStyle::Cancel : AlertActionStyle::Default, true});
    }
  }
  return content;
}

// The document menu is always a sheet titled with the file name and with no message. An option
// titled "Cancel" goes to the lower group.
AlertContent contentOf(const DocumentInteractionController& menu) {
  AlertContent content{menu.url().filename().string(), "", {}, true};
  for (const auto& o : menu.options())
    content.buttons.push_back(
        {o, o == "Cancel" ? AlertActionStyle::Cancel : AlertActionStyle::Default, true});
  return content;
}

// The widest a centred alert gets, in points.
constexpr double kAlertWidth = 270;
// Each alert button row's height.
constexpr double kAlertButtonHeight = 44;
// Each action-sheet button row's height.
constexpr double kSheetButtonHeight = 57;
// Space around a sheet and between its two groups, also used as the side inset of an alert.
constexpr double kSheetMargin = 8;

// Sheet titles are smaller and gray; alert titles are black.
TextBoxStyle titleStyle(bool sheet) {
  return {.fontSize = sheet ? 13.0 : 17.0,
          .color = sheet ? Color::gray() : Color::black(),
          .alignment = TextAlignment::Center,
          .bold = true};
}

// The disabled gray is applied after the destructive red, so it overrides it.
TextBoxStyle buttonStyle(bool sheet, const AlertButton& button) {
  Color color = Color::systemBlue();
  if (button.style == AlertActionStyle::Destructive) color = Color{1, 0.23, 0.19, 1};
  if (!button.enabled) color = Color::gray();
  return {.fontSize = sheet ? 20.0 : 17.0,
          .color = color,
          .alignment = TextAlignment::Center,
          .maxLines = 1,
          .centreVertically = true,
          .bold = button.style == AlertActionStyle::Cancel};
}

// Space between a button's title and the button's sides.
constexpr double kButtonPadding = 8;

// Keeps the width at zero or more for buttons narrower than twice the padding.
Rect buttonTitleBox(const Rect& button) {
  return Rect(button.x() + kButtonPadding, button.y(),
              std::max(0.0, button.width() - 2 * kButtonPadding), button.height());
}

TextBoxStyle messageStyle(bool sheet) {
  return {.fontSize = 13,
          .color = sheet ? Color::gray() : Color::black(),
          .alignment = TextAlignment::Center};
}

// A context to measure texts with, at the scale they are drawn at (font
// metrics are hinted at the device's scale).
class MeasuringContext {
 public:
  // A 1×1 surface is enough because text is only measured here, never shown.
  explicit MeasuringContext(double scale)
      : surface_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1)),
        cr_(cairo_create(surface_)) {
    cairo_scale(cr_, scale, scale);
  }
  ~MeasuringContext() {
    cairo_destroy(cr_);
    cairo_surface_destroy(surface_);
  }
  // Copying is deleted because the object owns both the surface and the context, and a copy would
  // destroy them twice.
  MeasuringContext(const MeasuringContext&) = delete;
  MeasuringContext& operator=(const MeasuringContext&) = delete;
  cairo_t* get() const { return cr_; }

 private:
  cairo_surface_t* surface_;
  cairo_t* cr_;
};

// `cr` measures the texts: the context the alert is drawn with.
AlertLayout layoutAlert(cairo_t* cr, const AlertContent& content, Size screen) {
  AlertLayout layout;
  const bool sheet = content.sheet;
  // On a 375-point-wide screen an alert is min(270, 359) = 270 wide and a sheet is 359 wide.
  const double width = sheet ? std::max(0.0, screen.width - 2 * kSheetMargin)
                             : std::min(kAlertWidth, screen.width - 2 * kSheetMargin);
  // 16 points of inset on each side; 238 for that alert.
  const double textWidth = width - 32;
  const double titleH = textBoxHeight(cr, content.title, textWidth, titleStyle(sheet));
  const double messageH = textBoxHeight(cr, content.message, textWidth, messageStyle(sheet));
  double header = 0;
  // The header is 20 above, the title, 4 between title and message only when both show, the
  // message, then 20 below. A 22-point title with a 16-point message gives 82; with both empty the
  // header is 0.
  if (titleH + messageH > 0)
    header = 20 + titleH + (titleH > 0 && messageH > 0 ? 4 : 0) + messageH + 20;

  if (!sheet) {
    // Two buttons stand side by side when both titles fit in half the
    // width, else one under the other, as more buttons always do.
    const bool sideBySide =
        content.buttons.size() == 2 &&
        std::all_of(content.buttons.begin(), content.buttons.end(), [&](const AlertButton& b) {
          // Each title is measured on one line against half the alert's width less the button
          // padding.
          return textLineWidth(cr, b.title, buttonStyle(false, b)) <=
                 buttonTitleBox(Rect(0, 0, width / 2, kAlertButtonHeight)).width();
        });
    // One row when the buttons sit side by side, otherwise one row per button.
    const double buttonsH =
        kAlertButtonHeight * (sideBySide ? 1.0 : static_cast<double>(content.buttons.size()));
    const double h = header + buttonsH;
    // The alert is centred both ways on the screen.
    layout.box = Rect((screen.width - width) / 2, (screen.height - h) / 2, width, h);
    // The title starts 20 points below the top of the box, matching the header's top space.
    layout.title = Rect(layout.box.x() + 16, layout.box.y() + 20, textWidth, titleH);
    layout.message =
        Rect(layout.box.x() + 16, layout.title.maxY() + (titleH > 0 ? 4 : 0), textWidth, messageH);
    for (std::size_t i = 0; i < content.buttons.size(); ++i) {
      if (sideBySide) {
        // Button i sits at x + i × width/2, so button 0 is on the left and button 1 on the right.
        layout.buttons.emplace_back(layout.box.x() + width / 2 * static_cast<double>(i),
                                    layout.box.y() + header, width / 2, kAlertButtonHeight);
      } else {
        layout.buttons.emplace_back(
            layout.box.x(), layout.box.y() + header + kAlertButtonHeight * static_cast<double>(i),
            width, kAlertButtonHeight);
      }
    }
    return layout;
  }

  // An action sheet: its buttons under the header, the cancel buttons in a
  // group of their own at the bottom.
  std::size_t main = 0, cancels = 0;
  // Counts the buttons of each group so both group heights are known before placement.
  for (const auto& b : content.buttons) (b.style == AlertActionStyle::Cancel ? cancels : main)++;
  const double mainH = header + kSheetButtonHeight * static_cast<double>(main);
  const double lowerH = kSheetButtonHeight * static_cast<double>(cancels);
  // Stacking starts from the bottom: the cancel group sits above the margin and the main group 8
  // points above that. On a 667-high screen with one cancel button, two others and an 82-point
  // header, the lower group is at y 602 and the main box at 594 − 196 = 398.
  double bottom = screen.height - kSheetMargin;
  if (cancels > 0) {
    layout.lower = Rect(kSheetMargin, bottom - lowerH, width, lowerH);
    bottom = layout.lower->y() - kSheetMargin;
  }
  layout.box = Rect(kSheetMargin, bottom - mainH, width, mainH);
  layout.title = Rect(layout.box.x() + 16, layout.box.y() + 20, textWidth, titleH);
  layout.message =
      Rect(layout.box.x() + 16, layout.title.maxY() + (titleH > 0 ? 4 : 0), textWidth, messageH);
  double mainY = layout.box.y() + header;
  double lowerY = layout.lower ? layout.lower->y() : 0;
  // Rects are added in the content's order, so index i in layout.buttons matches
  // content.buttons[i], which the tap handlers rely on.
  for (const auto& b : content.buttons) {
    if (b.style == AlertActionStyle::Cancel) {
      layout.buttons.emplace_back(kSheetMargin, lowerY, width, kSheetButtonHeight);
      lowerY += kSheetButtonHeight;
    } else {
      layout.buttons.emplace_back(kSheetMargin, mainY, width, kSheetButtonHeight);
      mainY += kSheetButtonHeight;
    }
  }
  return layout;
}

// Adds a closed path made of four quarter arcs, clockwise from the top-right corner; the caller
// sets the colour and fills it.
void roundedBox(cairo_t* cr, const Rect& r, double radius) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, r.maxX() - radius, r.y() + radius, radius, -M_PI / 2, 0);
  cairo_arc(cr, r.maxX() - radius, r.maxY() - radius, radius, 0, M_PI / 2);
  cairo_arc(cr, r.x() + radius, r.maxY() - radius, radius, M_PI / 2, M_PI);
  cairo_arc(cr, r.x() + radius, r.y() + radius, radius, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

// With `dim` set, the whole screen is first darkened with 40% black.
void drawAlert(cairo_t* cr, const AlertContent& content, Size screen, bool dim) {
  if (dim) {
    cairo_rectangle(cr, 0, 0, screen.width, screen.height);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.4);
    cairo_fill(cr);
  }
  // The layout is measured with the drawing context; alertButtonAt redoes it with a
  // MeasuringContext at the last drawn scale so the two match.
  const auto layout = layoutAlert(cr, content, screen);
  // The main box and, for a sheet with cancel buttons, the lower group; an empty or absent group
  // is skipped.
  for (const auto& group : {std::optional<Rect>(layout.box), layout.lower}) {
    if (!group || group->height() <= 0) continue;
    roundedBox(cr, *group, 13);
    cairo_set_source_rgba(cr, 0.97, 0.97, 0.97, 1);
    cairo_fill(cr);
  }
  drawTextBox(cr, content.title, layout.title, titleStyle(content.sheet));
  drawTextBox(cr, content.message, layout.message, messageStyle(content.sheet));
  for (std::size_t i = 0; i < content.buttons.size(); ++i) {
    const auto& button = content.buttons[i];
    const Rect& r = layout.buttons[i];
    // A hairline above each button, and between two side by side.
    cairo_set_source_rgba(cr, 0.8, 0.8, 0.82, 1);
    cairo_rectangle(cr, r.x(), r.y(), r.width(), 0.5);
    // The vertical hairline is drawn only for a button that starts right of the box's left edge,
    // meaning the right one of a side-by-side pair.
    if (r.x() > layout.box.x() + 1 && !content.sheet)
      cairo_rectangle(cr, r.x(), r.y(), 0.5, r.height());
    cairo_fill(cr);
    drawTextBox(cr, button.title, buttonTitleBox(r), buttonStyle(content.sheet, button));
  }
}

// The index of the alert button under a point, when there is one.
std::optional<std::size_t> alertButtonAt(const AlertContent& content, Size screen, double scale,
                                         Point p) {
  // Measuring at the scale of the last drawn frame gives the same button rects that drawAlert
  // produced there.
  MeasuringContext measuring(scale);
  const auto layout = layoutAlert(measuring.get(), content, screen);
  for (std::size_t i = 0; i < layout.buttons.size(); ++i) {
    if (layout.buttons[i].contains(p)) return i;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------- painting

bool paintPage(cairo_t* cr, const WebView& web, double alpha, cairo_surface_t* picture) {
  // With no picture it draws nothing and returns false.
  if (!picture) return false;
  cairo_save(cr);
  // Clipping to the view's frame size keeps a larger picture from spilling past the page.
  cairo_rectangle(cr, 0, 0, web.frame().width(), web.frame().height());
  cairo_clip(cr);
  cairo_set_source_surface(cr, picture, 0, 0);
  cairo_paint_with_alpha(cr, alpha);
  cairo_restore(cr);
  return true;
}

// The screen, in points, from its top-left corner.
void paintScreen(cairo_t* cr, Size screen, const PagePainter& paintPage) {
  cairo_rectangle(cr, 0, 0, screen.width, screen.height);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_fill(cr);
  for (const auto& controller : visibleControllers()) {
    auto view = controller->viewIfLoaded();
    if (!view) continue;
    cairo_save(cr);
    // Each controller's view is drawn from its frame's origin.
    cairo_translate(cr, view->frame().x(), view->frame().y());
    drawViewTree(cr, *view, paintPage);
    drawOpenMenus(cr, *view);
    cairo_restore(cr);
  }
  // The toolbar shows only for a field being edited on the touched screen whose accessory view is
  // a Toolbar.
  if (auto screenNow = touchedScreen(); screenNow && screenNow->viewIfLoaded()) {
    if (auto [field, bar] = keyboardOf(screenNow->viewIfLoaded()); field && bar) {
      const Rect at = keyboardToolbarFrame(*bar, screen);
      cairo_save(cr);
      cairo_rectangle(cr, at.x(), at.y(), at.width(), at.height());
      cairo_set_source_rgb(cr, 0.97, 0.97, 0.97);
      cairo_fill(cr);
      cairo_rectangle(cr, at.x(), at.y(), at.width(), 0.5);
      cairo_set_source_rgb(cr, 0.7, 0.7, 0.7);
      cairo_fill(cr);
      cairo_translate(cr, at.x(), at.y());
      // Drawn at the bottom of the screen in the screen's width.
      const Rect kept = bar->frame();
      // The bar is given the strip's size only while it is drawn and is then restored, so its own
      // layout is left as it was; release does the same when it finds item frames.
      bar->setFrame(Rect(kept.x(), kept.y(), at.width(), at.height()));
      drawViewTree(cr, *bar);
      bar->setFrame(kept);
      cairo_restore(cr);
    }
  }
  // Alerts are drawn in the order openAlerts gives them.
  for (const auto& alert : AlertCenter::shared().openAlerts()) {
    // An alert controller's own view dims the screen already.
    const bool dim = !dynamic_cast<const AlertController*>(alert.get());
    // The content is rebuilt from the alert on every frame.
    drawAlert(cr, contentOf(*alert), screen, dim);
  }
  if (auto menu = DocumentInteractionController::visibleMenu())
    drawAlert(cr, contentOf(*menu), screen, true);
}

// Where the screen shows in an area of the window: scaled to fit, centred.
struct Placement {
  // The screen's point size, its scale, and the offset of its top-left corner in the area, in
  // pixels.
  Size screen;
  double scale = 1;
  double x = 0, y = 0;
};

// For an 800×600 area and a 375×667 screen, scale = min(2.13, 0.8996) = 0.8996, the screen is 337
// pixels wide, x = 231 and y = 0.
Placement placementIn(double width, double height) {
  Placement p;
  p.screen = Screen::main().bounds().size;
  // A screen with no size keeps scale 1 at the area's corner.
  if (p.screen.width <= 0 || p.screen.height <= 0) return p;
  p.scale = std::min(width / p.screen.width, height / p.screen.height);
  // A zero-sized area would give scale 0, which toScreen would divide by; 1 is used instead.
  if (p.scale <= 0) p.scale = 1;
  p.x = (width - p.screen.width * p.scale) / 2;
  p.y = (height - p.screen.height * p.scale) / 2;
  return p;
}

// Cairo's PNG write callback; the closure is the std::string collecting the bytes.
cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// The orientations a quarter turn to the left visits, in order.
constexpr int kTurnLeft[] = {DeviceOrientationPortrait, DeviceOrientationLandscapeLeft,
                             DeviceOrientationPortraitUpsideDown, DeviceOrientationLandscapeRight};

// Finds the current orientation's index (0 when it is not in the table) and moves by `quarters`.
// The double modulo keeps negatives in 0–3: from Portrait, turn(−1) gives ((0 − 1) % 4 + 4) % 4 =
// 3, LandscapeRight.
void turn(int quarters) {
  const int now = Device::current().orientation();
  int at = 0;
  for (int i = 0; i < 4; ++i) {
    if (kTurnLeft[i] == now) at = i;
  }
  Device::current().setOrientation(kTurnLeft[((at + quarters) % 4 + 4) % 4]);
}

}  // namespace

// ------------------------------------------------------------------ window

struct DesktopFrontend::Window {
  // The front end whose console the window's close and Quit actions end.
  DesktopFrontend* owner = nullptr;
  GtkWidget* window = nullptr;
  GtkWidget* menubar = nullptr;
  GtkWidget* area = nullptr;
  // The redraw timer's source id, removed by the destructor.
  guint tick = 0;
  // True until the area first gets a real allocation; until then the area requests the screen's
  // full point size.
  bool sizing = true;
  // Pictures of the pages that a screenshot takes in place of the pictures
  // the pages last drew.
  std::map<const WebView*, cairo_surface_t*> snapshots;
  // The screen size the window was last fitted to; a change in it means the screen turned.
  Size shownScreen;
  // The scale of the last frame drawn for shownScreen; it sets the window size after a turn and
  // the scale at which alert clicks are measured.
  double lastScale = 1;
  // What a button press fell on: the release acts on it when it falls there too.
  std::weak_ptr<View> pressed;
  // The page that has the pointer (between press and release) and the keyboard.
  std::weak_ptr<WebView> pointerPage;
  std::weak_ptr<WebView> keyboardPage;
  // The scroll view a press fell on, where the press was and the content
  // offset then; `dragged` once the pointer moved it.
  std::weak_ptr<ScrollView> dragging;
  Point dragFrom, dragOffset;
  bool dragged = false;

  // Recomputed from the area's current allocation on each call, so it follows every resize.
  Placement placement() const {
    return placementIn(gtk_widget_get_allocated_width(area), gtk_widget_get_allocated_height(area));
  }

  // The inverse of placement: window pixels to screen points. With x offset 231 and scale 0.9,
  // pixel x 321 becomes point 100.
  Point toScreen(double wx, double wy) const {
    const auto p = placement();
    return {(wx - p.x) / p.scale, (wy - p.y) / p.scale};
  }

  // Keeps the window's area in the screen's shape when the screen turns.
  void followScreenSize() {
    // Does nothing until the screen's size changes.
    const Size now = Screen::main().bounds().size;
    if (now == shownScreen) return;
    shownScreen = now;
    // The window around the area (its menu bar) keeps its size.
    int windowWidth = 0, windowHeight = 0;
    gtk_window_get_size(GTK_WINDOW(window), &windowWidth, &windowHeight);
    const int aroundWidth = windowWidth - gtk_widget_get_allocated_width(area);
    const int aroundHeight = windowHeight - gtk_widget_get_allocated_height(area);
    // Keeps lastScale across the turn: a 375×667 screen at 0.9 turning to 667×375 asks for a
    // 600×338 area plus the menu bar.
    gtk_window_resize(GTK_WINDOW(window),
                      static_cast<int>(std::lround(now.width * lastScale)) + aroundWidth,
                      static_cast<int>(std::lround(now.height * lastScale)) + aroundHeight);
  }

  // ---- events

  static gboolean onDraw(GtkWidget* widget, cairo_t* cr, gpointer data) {
    auto* self = static_cast<Window*>(data);
    // Placement is recomputed for every frame from the area's allocation.
    const auto p = self->placement();
    // The scale the person chose for the screen's shape: a frame drawn
    // after a turn, before the window took the new shape, does not count.
    if (p.screen == self->shownScreen) self->lastScale = p.scale;
    // Dark gray fills the bars the fitted screen leaves on two sides.
    cairo_set_source_rgb(cr, 0.18, 0.18, 0.2);
    cairo_paint(cr);
    cairo_save(cr);
    cairo_translate(cr, p.x, p.y);
    cairo_scale(cr, p.scale, p.scale);
    // The clip keeps views that extend past the screen inside it.
    cairo_rectangle(cr, 0, 0, p.screen.width, p.screen.height);
    cairo_clip(cr);
    paintScreen(cr, p.screen, [self](cairo_t* cr, const WebView& page, double alpha) {
      // A screenshot's snapshot of a page wins over the page's last live picture.
      auto snapshot = self->snapshots.find(&page);
      return paintPage(
          cr, page, alpha,
          snapshot != self->snapshots.end() ? snapshot->second : webkit::pagePicture(page));
    });
    cairo_restore(cr);
    return TRUE;
  }

  static gboolean onTick(gpointer data) {
    auto* self = static_cast<Window*>(data);
    // The area asks for the screen's point size until the window first
    // gives it that; then the person may make the window smaller.
    if (self->sizing && gtk_widget_get_allocated_width(self->area) > 1) {
      self->sizing = false;
      gtk_widget_set_size_request(self->area, kSmallest, kSmallest);
    }
    if (!self->sizing) self->followScreenSize();
    gtk_widget_queue_draw(self->area);
    // Returns G_SOURCE_CONTINUE so the timer keeps firing until the destructor removes it.
    return G_SOURCE_CONTINUE;
  }

  static gboolean onDelete(GtkWidget*, GdkEvent*, gpointer data) {
    // Returning TRUE stops GTK's default destroy; the console session is asked to end instead.
    static_cast<Window*>(data)->owner->console_->endSession();
    return TRUE;  // the window goes with the front end
  }

  static gboolean onButton(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* self = static_cast<Window*>(data);
    // Only the left button's single press and release are handled; double-click events and other
    // buttons return FALSE so GTK goes on with them.
    if (event->button != 1 ||
        (event->type != GDK_BUTTON_PRESS && event->type != GDK_BUTTON_RELEASE))
      return FALSE;
    const Point at = self->toScreen(event->x, event->y);
    if (event->type == GDK_BUTTON_PRESS) {
      self->press(at, reinterpret_cast<GdkEvent*>(event));
    } else {
      self->release(at, reinterpret_cast<GdkEvent*>(event));
    }
    gtk_widget_queue_draw(self->area);
    return TRUE;
  }

  static gboolean onMotion(GtkWidget*, GdkEventMotion* event, gpointer data) {
    auto* self = static_cast<Window*>(data);
    const Point at = self->toScreen(event->x, event->y);
    // A tracked drag takes the motion first; drag returns true even before the threshold, so that
    // motion does not reach a page.
    if ((event->state & GDK_BUTTON1_MASK) && self->drag(at)) {
      gtk_widget_queue_draw(self->area);
      return TRUE;
    }
    // Between press and release the page holding the pointer gets the motion; otherwise the page
    // under the pointer does, except while a modal is open.
    auto page = self->pointerPage.lock();
    if (!page && !self->modalOpen())
      page = std::dynamic_pointer_cast<WebView>(self->viewAt(at).first);
    if (page) {
      // Motion goes to the page in its own coordinates, found from its origin on the screen.
      const Point o = originIn(*page, nullptr);
      webkit::deliverEvent(*page, reinterpret_cast<GdkEvent*>(event), at.x - o.x, at.y - o.y);
    }
    return TRUE;
  }

  static gboolean onScroll(GtkWidget*, GdkEventScroll* event, gpointer data) {
    auto* self = static_cast<Window*>(data);
    // While an alert or the document menu is open the wheel does nothing.
    if (self->modalOpen()) return TRUE;
    const Point at = self->toScreen(event->x, event->y);
    auto [view, local] = self->viewAt(at);
    if (auto page = std::dynamic_pointer_cast<WebView>(view)) {
      // A page gets the raw event and does its own scrolling.
      webkit::deliverEvent(*page, reinterpret_cast<GdkEvent*>(event), local.x, local.y);
    } else if (auto scroll = scrollingAt(view)) {
      double dx = 0, dy = 0;
      if (event->direction == GDK_SCROLL_UP) dy = -1;
      if (event->direction == GDK_SCROLL_DOWN) dy = 1;
      if (event->direction == GDK_SCROLL_LEFT) dx = -1;
      if (event->direction == GDK_SCROLL_RIGHT) dx = 1;
      // Smooth deltas replace the direction steps and may be fractional.
      if (event->direction == GDK_SCROLL_SMOOTH)
        gdk_event_get_scroll_deltas(reinterpret_cast<GdkEvent*>(event), &dx, &dy);
      // A step of the wheel: three lines of a text, a button's height elsewhere.
      auto* text = dynamic_cast<TextView*>(scroll.get());
      // A text view with 18-point lines moves 54 points per step; anything else moves 44.
      const double step = text ? 3 * text->lineHeight() : kWheelStep;
      const Point offset = scroll->contentOffset();
      scroll->setContentOffset({offset.x + dx * step, offset.y + dy * step}, false);
    }
    gtk_widget_queue_draw(self->area);
    return TRUE;
  }

  static gboolean onKey(GtkWidget*, GdkEventKey* event, gpointer data) {
    auto* self = static_cast<Window*>(data);
    const bool handled = self->key(event);
    gtk_widget_queue_draw(self->area);
    return handled;
  }

  // ---- what a click does

  bool modalOpen() const {
    return AlertCenter::shared().frontAlert() || DocumentInteractionController::visibleMenu();
  }

  std::pair<std::shared_ptr<View>, Point> viewAt(Point at) const {
    auto screen = touchedScreen();
    auto root = screen ? screen->viewIfLoaded() : nullptr;
    if (!root) return {};
    // The point moves into the root view's coordinates by subtracting its frame origin.
    return hitTest(root, {at.x - root->frame().x(), at.y - root->frame().y()});
  }

  void press(Point at, GdkEvent* event) {
    // Every press clears the previous press's target, pointer page and drag state.
    pressed.reset();
    pointerPage.reset();
    dragging.reset();
    dragged = false;
    if (modalOpen()) return;  // alerts answer on release
    auto [view, local] = viewAt(at);
    // A page gets the press only when no open menu or keyboard toolbar claims it. It then holds
    // both the pointer until release and the keyboard.
    if (auto page = std::dynamic_pointer_cast<WebView>(view); page && !openMenuOrKeyboardAt(at)) {
      pointerPage = page;
      keyboardPage = page;
      webkit::deliverEvent(*page, event, local.x, local.y);
      return;
    }
    // The view is kept even when null; release then taps nothing.
    pressed = view;
    if (!openMenuOrKeyboardAt(at)) {
      // A press on a scrollable area starts tracking: the press point and the offset are kept for
      // drag.
      if (auto scroll = scrollingAt(view)) {
        dragging = scroll;
        dragFrom = at;
        dragOffset = scroll->contentOffset();
      }
    }
  }

  // The pressed pointer moved to `at`: once it went far enough, the scroll
  // view under the press follows it, and the press taps nothing.
  bool drag(Point at) {
    auto scroll = dragging.lock();
    if (!scroll) return false;
    // Both deltas are in screen points.
    const double dx = at.x - dragFrom.x, dy = at.y - dragFrom.y;
    // Under 6 points nothing moves: a move of (3, 4) is 5 points and still counts as a tap.
    if (!dragged && std::hypot(dx, dy) < kDragStart) return true;
    dragged = true;
    pressed.reset();
    // The content follows the pointer: dragging up by 50 raises the offset's y by 50.
    scroll->setContentOffset({dragOffset.x - dx, dragOffset.y - dy}, false);
    return true;
  }

  // Whether a point falls on an open drop-down list or the keyboard toolbar,
  // which lie over the screen's views.
  bool openMenuOrKeyboardAt(Point at) const {
    auto screen = touchedScreen();
    auto root = screen ? screen->viewIfLoaded() : nullptr;
    if (!root) return false;
    // Any open drop-down counts wherever the point is, because the release either picks a row or
    // closes it.
    if (openMenu(root)) return true;
    auto [field, bar] = keyboardOf(root);
    return bar && keyboardToolbarFrame(*bar, Screen::main().bounds().size).contains(at);
  }

  void release(Point at, GdkEvent* event) {
    const Size screenSize = Screen::main().bounds().size;
    dragging.reset();
    // std::exchange returns the old flag and clears it, so a finished drag ends here and taps
    // nothing.
    if (std::exchange(dragged, false)) return;
    // The page that took the press also gets the release, even when the pointer has left it.
    if (auto page = pointerPage.lock()) {
      pointerPage.reset();
      const Point o = originIn(*page, nullptr);
      webkit::deliverEvent(*page, event, at.x - o.x, at.y - o.y);
      return;
    }
    if (auto menu = DocumentInteractionController::visibleMenu()) {
      const auto content = contentOf(*menu);
      // The button rects are recomputed at lastScale to match the frame last drawn.
      if (auto i = alertButtonAt(content, screenSize, lastScale, at))
        menu->chooseOption(content.buttons[*i].title);
      return;
    }
    if (auto alert = AlertCenter::shared().frontAlert()) {
      if (auto i = alertButtonAt(contentOf(*alert), screenSize, lastScale, at))
        alert->tapButtonAt(*i);
      return;
    }
    auto screen = touchedScreen();
    auto root = screen ? screen->viewIfLoaded() : nullptr;
    if (!root) return;
    // Menu rows and the toolbar item frames are found from the root's coordinates.
    const Point local{at.x - root->frame().x(), at.y - root->frame().y()};
    // An open list takes the click: a row picks it, anywhere else closes it.
    if (auto menu = openMenu(root)) {
      // Rows are laid out in the menu's own coordinates, so the point is moved by the menu's
      // origin in the root.
      const Point o = originIn(*menu, root.get());
      const auto rows = dropDownRowFrames(*menu);
      for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].contains({local.x - o.x, local.y - o.y})) {
          menu->selectRow(static_cast<int>(i));
          return;
        }
      }
      menu->tap();
      return;
    }
    if (auto [field, bar] = keyboardOf(root); bar) {
      const Rect frame = keyboardToolbarFrame(*bar, screenSize);
      if (frame.contains(at)) {
        const Rect kept = bar->frame();
        // The bar is given the strip's size while its item frames are computed, as when it is
        // drawn, and is then restored.
        bar->setFrame(Rect(kept.x(), kept.y(), frame.width(), frame.height()));
        auto items = toolbarItemFrames(*bar);
        bar->setFrame(kept);
        for (const auto& [item, itemFrame] : items) {
          // Item frames are relative to the strip's corner.
          if (itemFrame.contains({at.x - frame.x(), at.y - frame.y()})) {
            item->tap();
            break;
          }
        }
        return;
      }
    }
    // A tap needs the release to fall on the same view that took the press; a drag cleared
    // `pressed` earlier.
    auto target = pressed.lock();
    pressed.reset();
    auto [view, point] = viewAt(at);
    if (!target || view != target) return;
    act(root, view, point);
  }

  // Acts on the released view by its kind; other kinds do nothing.
  void act(const std::shared_ptr<View>& root, const std::shared_ptr<View>& view, Point local) {
    if (auto button = std::dynamic_pointer_cast<Button>(view)) {
      button->tap();
    } else if (auto field = std::dynamic_pointer_cast<TextField>(view)) {
      if (!field->isEditing()) {
        // Any other editing in the tree ends first.
        root->endEditing(true);
        field->becomeFirstResponder();
      }
      // Clearing the keyboard page keeps key presses from going to a page after the field stops
      // editing.
      keyboardPage.reset();
    } else if (auto segments = std::dynamic_pointer_cast<SegmentedControl>(view)) {
      const auto n = segments->segments.size();
      if (n > 0 && segments->frame().width() > 0) {
        // The segment comes from x over equal widths: 300 points with 3 segments and x 250 gives
        // 250 / 100 = 2.
        const auto i =
            static_cast<int>(local.x / (segments->frame().width() / static_cast<double>(n)));
        if (i != segments->selectedSegmentIndex)
          segments->select(std::min<int>(i, static_cast<int>(n) - 1));
      }
    } else if (auto menu = std::dynamic_pointer_cast<DropDownMenu>(view)) {
      menu->tap();
    } else if (auto bar = std::dynamic_pointer_cast<Toolbar>(view)) {
      // The point is already in the bar's coordinates.
      for (const auto& [item, frame] : toolbarItemFrames(*bar)) {
        if (frame.contains(local)) {
          item->tap();
          break;
        }
      }
    } else if (auto toast = std::dynamic_pointer_cast<ToastView>(view)) {
      toast->tap();
    }
  }

  bool key(GdkEventKey* event) {
    // Key releases go only to the keyboard page while it is visible, and are never claimed.
    if (event->type != GDK_KEY_PRESS) {
      if (auto page = keyboardPage.lock(); page && page->isVisible())
        webkit::deliverEvent(*page, reinterpret_cast<GdkEvent*>(event), 0, 0);
      return FALSE;
    }
    auto screen = touchedScreen();
    auto root = screen ? screen->viewIfLoaded() : nullptr;
    // An open alert or menu keeps keys from both fields and pages.
    if (root && !modalOpen()) {
      if (auto [field, bar] = keyboardOf(root); field) {
        switch (event->keyval) {
          case GDK_KEY_Return:
          case GDK_KEY_KP_Enter:
          case GDK_KEY_Tab:
          case GDK_KEY_Escape:
            field->resignFirstResponder();
            return TRUE;
          case GDK_KEY_BackSpace:
            // Backspace types the text less its last UTF-8 character.
            field->type(utf8WithoutLastCharacter(field->text));
            return TRUE;
          default:
            break;
        }
        const gunichar c = gdk_keyval_to_unicode(event->keyval);
        // Characters below 0x20 (including 0 for keys with no character) and DEL are left out, and
        // so are Ctrl or Alt combinations, which stay free for shortcuts.
        if (c >= 0x20 && c != 0x7f && !(event->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK))) {
          // Zeroed so the encoded character, which g_unichar_to_utf8 does not terminate, ends with
          // a null.
          char utf8[8] = {};
          g_unichar_to_utf8(c, utf8);
          field->type(field->text + utf8);
          return TRUE;
        }
        // Any other key on an editing field is left to the window.
        return FALSE;
      }
      if (auto page = keyboardPage.lock();
          page && page->isVisible() && !(event->state & GDK_CONTROL_MASK)) {
        webkit::deliverEvent(*page, reinterpret_cast<GdkEvent*>(event), 0, 0);
        return TRUE;
      }
    }
    return FALSE;  // the window's shortcuts
  }

  // ---- the menu

  void addMenu(GtkAccelGroup* accel) {
    menubar = gtk_menu_bar_new();
    GtkWidget* device = gtk_menu_item_new_with_mnemonic("_Device");
    GtkWidget* menu = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(menu), accel);
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(device), menu);
    gtk_menu_shell_append(GTK_MENU_SHELL(menubar), device);
    auto item = [&](const char* label, guint key, GdkModifierType mods, GCallback action,
                    gpointer data) {
      GtkWidget* it = gtk_menu_item_new_with_label(label);
      // An item with key 0 gets no accelerator.
      if (key) gtk_widget_add_accelerator(it, "activate", accel, key, mods, GTK_ACCEL_VISIBLE);
      g_signal_connect(it, "activate", action, data);
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), it);
    };
    static constexpr std::pair<const char*, int> kOrientations[] = {
        {"Portrait", DeviceOrientationPortrait},
        {"Landscape Left", DeviceOrientationLandscapeLeft},
        {"Landscape Right", DeviceOrientationLandscapeRight},
        {"Upside Down", DeviceOrientationPortraitUpsideDown}};
    for (const auto& [label, orientation] : kOrientations) {
      item(label, 0, GdkModifierType(0), G_CALLBACK(+[](GtkMenuItem*, gpointer o) {
             // The orientation travels through the signal's data pointer.
             Device::current().setOrientation(GPOINTER_TO_INT(o));
           }),
           GINT_TO_POINTER(orientation));
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
    // Rotate Left moves one step forward through kTurnLeft; Rotate Right moves one step back.
    item("Rotate Left", GDK_KEY_Left, GDK_CONTROL_MASK,
         G_CALLBACK(+[](GtkMenuItem*, gpointer) { turn(1); }), nullptr);
    item("Rotate Right", GDK_KEY_Right, GDK_CONTROL_MASK,
         G_CALLBACK(+[](GtkMenuItem*, gpointer) { turn(-1); }), nullptr);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
    item("Quit", GDK_KEY_q, GDK_CONTROL_MASK, G_CALLBACK(+[](GtkMenuItem*, gpointer self) {
           static_cast<Window*>(self)->owner->console_->endSession();
         }),
         this);
  }
};

// Returns null when the web engine cannot start, with the reason in `why`. The commands capture
// the front end's raw pointer; it lives as long as the console it owns.
std::unique_ptr<DesktopFrontend> DesktopFrontend::open(std::ostream& out, Options options,
                                                       std::string* why) {
  if (!webkit::start(why)) return nullptr;
  std::unique_ptr<DesktopFrontend> self(new DesktopFrontend);
  self->options_ = std::move(options);
  self->console_ = std::make_unique<ConsoleFrontend>(
      out, ConsoleFrontend::Options{.manualClock = self->options_.manualClock,
                                    .echoCommands = self->options_.echoCommands});
  auto* frontend = self.get();
  self->console_->addCommand(
      "click <x> <y>", "clicks this point of the screen",
      [frontend](const std::string& a) { return frontend->clickCommand(a); });
  self->console_->addCommand("drag <x> <y> <x2> <y2>",
                             "presses, moves and releases (scrolls a scroll view)",
                             [frontend](const std::string& a) { return frontend->dragCommand(a); });
  self->console_->addCommand(
      "scroll <x> <y> <steps>", "turns the wheel over this point",
      [frontend](const std::string& a) { return frontend->scrollCommand(a); });
  self->console_->addCommand(
      "screenshot <file>",
      "a PNG of the window's screen (a relative name goes to the screenshot folder)",
      [frontend](const std::string& a) { return frontend->screenshotCommand(a); });

  auto w = std::make_unique<Window>();
  w->owner = frontend;
  w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(w->window), self->options_.title.c_str());
  GtkAccelGroup* accel = gtk_accel_group_new();
  gtk_window_add_accel_group(GTK_WINDOW(w->window), accel);
  // The window keeps its own reference to the group, so this one is dropped.
  g_object_unref(accel);
  w->addMenu(accel);
  w->area = gtk_drawing_area_new();
  // The area can take focus; key events themselves are connected on the window.
  gtk_widget_set_can_focus(w->area, TRUE);
  gtk_widget_add_events(w->area, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                     GDK_POINTER_MOTION_MASK | GDK_SCROLL_MASK |
                                     GDK_SMOOTH_SCROLL_MASK | GDK_KEY_PRESS_MASK |
                                     GDK_KEY_RELEASE_MASK);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(box), w->menubar, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), w->area, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(w->window), box);

  // The handlers get the Window's raw pointer; the front end owns it through window_, and the
  // destructor disconnects them before the window goes.
  Window* raw = w.get();
  g_signal_connect(w->area, "draw", G_CALLBACK(Window::onDraw), raw);
  g_signal_connect(w->area, "button-press-event", G_CALLBACK(Window::onButton), raw);
  g_signal_connect(w->area, "button-release-event", G_CALLBACK(Window::onButton), raw);
  g_signal_connect(w->area, "motion-notify-event", G_CALLBACK(Window::onMotion), raw);
  g_signal_connect(w->area, "scroll-event", G_CALLBACK(Window::onScroll), raw);
  g_signal_connect(w->window, "key-press-event", G_CALLBACK(Window::onKey), raw);
  g_signal_connect(w->window, "key-release-event", G_CALLBACK(Window::onKey), raw);
  g_signal_connect(w->window, "delete-event", G_CALLBACK(Window::onDelete), raw);

  // The screen at its point size at first; the person may resize the window.
  w->shownScreen = Screen::main().bounds().size;
  // The first request is the screen's point size, so the first frame is drawn at scale 1; onTick
  // lowers the request later.
  gtk_widget_set_size_request(w->area, static_cast<int>(std::lround(w->shownScreen.width)),
                              static_cast<int>(std::lround(w->shownScreen.height)));
  gtk_widget_show_all(w->window);
  gtk_widget_grab_focus(w->area);
  w->tick = g_timeout_add(kFrameMilliseconds, Window::onTick, raw);
  // A page that repaints asks for a redraw between ticks.
  webkit::setPageDamageObserver([raw](const WebView&) { gtk_widget_queue_draw(raw->area); });
  self->window_ = std::move(w);
  return self;
}

DesktopFrontend::~DesktopFrontend() {
  // The observer is cleared first because its lambda holds the Window's raw pointer.
  webkit::setPageDamageObserver({});
  if (window_) {
    // Removing the timer and disconnecting every handler that has this data stops further calls
    // into the Window.
    if (window_->tick) g_source_remove(window_->tick);
    g_signal_handlers_disconnect_by_data(window_->area, window_.get());
    g_signal_handlers_disconnect_by_data(window_->window, window_.get());
    gtk_widget_destroy(window_->window);
  }
}

int DesktopFrontend::run(std::istream& in) {
  return console_->run(in);
}

int DesktopFrontend::run() {
  return console_->serve();
}

bool DesktopFrontend::execute(const std::string& line) {
  return console_->execute(line);
}

// Expects the window to exist, as open makes it.
double DesktopFrontend::scale() const {
  return window_->placement().scale;
}

std::optional<std::string> DesktopFrontend::screenshot() {
  auto& w = *window_;
  auto& loop = RunLoop::main();
  // The window takes the screen's shape when the screen turned; a picture
  // waits (a little) for the window system to give it its new size.
  w.followScreenSize();
  // Settled means the area has a real size and the screen fills it with offsets below one pixel,
  // meaning the window took the screen's shape.
  auto settled = [&w] {
    const int width = gtk_widget_get_allocated_width(w.area);
    const int height = gtk_widget_get_allocated_height(w.area);
    if (width <= 1 || height <= 1) return false;
    const auto p = placementIn(width, height);
    return std::abs(p.x) < 1 && std::abs(p.y) < 1;
  };
  loop.runUntil(
      [&] {
        while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
        return settled();
      },
      kSettleSeconds);
  // Pages draw in their own process: each page on the screen is drawn for
  // the picture, as it is now.
  // A snapshot that comes after the wait finds the request closed.
  struct Request {
    // Cleared after the wait, so late snapshots take no reference.
    bool open = true;
    int pending = 0;
    std::map<const WebView*, cairo_surface_t*> pictures;
  };
  auto request = std::make_shared<Request>();
  const auto pages = pagesOnScreen();
  for (const auto& page : pages) {
    ++request->pending;
    // Each page is snapshotted by the web engine; the callback counts down and keeps a reference
    // to each picture that comes in time.
    webkit::snapshotPage(*page, [request, key = page.get()](cairo_surface_t* picture) {
      --request->pending;
      if (request->open && picture) request->pictures[key] = cairo_surface_reference(picture);
    });
  }
  // Waits up to 5 seconds for every snapshot; a page with none is drawn from its last picture.
  loop.runUntil([&] { return request->pending == 0; }, kSettleSeconds);
  request->open = false;
  w.snapshots = std::move(request->pictures);
  const int width = gtk_widget_get_allocated_width(w.area);
  const int height = gtk_widget_get_allocated_height(w.area);
  // An area with no real size yet has no picture.
  if (width <= 1 || height <= 1) return std::nullopt;
  cairo_surface_t* whole = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(whole);
  // The area's own drawing, not gtk_widget_draw: GTK draws nothing while a
  // resize is queued (as when the area gives up its first size request) and
  // the window's next layout has not come yet.
  Window::onDraw(w.area, cr, &w);
  cairo_destroy(cr);
  // The snapshot references are released once drawn, so later frames use live pictures again.
  for (auto& [page, picture] : w.snapshots) cairo_surface_destroy(picture);
  w.snapshots.clear();
  // Only the screen's part of the area.
  const auto p = placementIn(width, height);
  // The crop is the screen's part at its scale, rounded to whole pixels, with the area's margins
  // cut off by the rounded offset.
  const int sw = static_cast<int>(std::lround(p.screen.width * p.scale));
  const int sh = static_cast<int>(std::lround(p.screen.height * p.scale));
  cairo_surface_t* shot = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, sw, sh);
  cr = cairo_create(shot);
  cairo_set_source_surface(cr, whole, -std::round(p.x), -std::round(p.y));
  cairo_paint(cr);
  cairo_destroy(cr);
  std::string png;
  const auto status = cairo_surface_write_to_png_stream(shot, appendBytes, &png);
  cairo_surface_destroy(shot);
  cairo_surface_destroy(whole);
  // Write failure or no bytes gives no picture.
  if (status != CAIRO_STATUS_SUCCESS || png.empty()) return std::nullopt;
  return png;
}

namespace {

// Sends a pointer event of that type at a point of the screen (points)
// through the window's event handling, as the window system would.
void sendPointerEvent(DesktopFrontend::Window& w, GdkEventType type, ui::Point at,
                      unsigned state = 0, double scrollSteps = 0) {
  // An area with no GDK window yet (not realized) gets no event.
  GdkWindow* target = gtk_widget_get_window(w.area);
  if (!target) return;
  const auto p = w.placement();
  GdkDevice* pointer =
      gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(target)));
  GdkEvent* event = gdk_event_new(type);
  // The event keeps its own reference to the window, released by gdk_event_free.
  event->any.window = GDK_WINDOW(g_object_ref(target));
  const auto time = static_cast<guint32>(g_get_monotonic_time() / 1000);
  // Screen points become window pixels, the inverse of toScreen.
  const double x = p.x + at.x * p.scale, y = p.y + at.y * p.scale;
  switch (type) {
    case GDK_BUTTON_PRESS:
    case GDK_BUTTON_RELEASE:
      event->button.time = time;
      event->button.x = x;
      event->button.y = y;
      event->button.button = 1;
      event->button.state = state;
      break;
    case GDK_MOTION_NOTIFY:
      event->motion.time = time;
      event->motion.x = x;
      event->motion.y = y;
      event->motion.state = state;
      break;
    case GDK_SCROLL:
      event->scroll.time = time;
      event->scroll.x = x;
      event->scroll.y = y;
      event->scroll.direction = GDK_SCROLL_SMOOTH;
      // The steps become a smooth delta, which onScroll multiplies by its step size.
      event->scroll.delta_y = scrollSteps;
      break;
    default:
      break;
  }
  gdk_event_set_device(event, pointer);
  // GTK routes the event to the area's handlers as if the window system had sent it.
  gtk_main_do_event(event);
  gdk_event_free(event);
}

}  // namespace

void DesktopFrontend::click(ui::Point at) {
  sendPointerEvent(*window_, GDK_BUTTON_PRESS, at);
  // The release carries the button-1 mask, as a release event from the window system does.
  sendPointerEvent(*window_, GDK_BUTTON_RELEASE, at, GDK_BUTTON1_MASK);
  // Work queued by the click runs before returning.
  RunLoop::main().runPending();
}

void DesktopFrontend::drag(ui::Point from, ui::Point to) {
  sendPointerEvent(*window_, GDK_BUTTON_PRESS, from);
  // Eight evenly spaced moves: from (100, 400) to (100, 200) each one is 25 points, so the first
  // already passes the 6-point threshold.
  constexpr int kMoves = 8;
  for (int i = 1; i <= kMoves; ++i) {
    const double f = static_cast<double>(i) / kMoves;
    sendPointerEvent(*window_, GDK_MOTION_NOTIFY,
                     {from.x + (to.x - from.x) * f, from.y + (to.y - from.y) * f},
                     GDK_BUTTON1_MASK);
  }
  sendPointerEvent(*window_, GDK_BUTTON_RELEASE, to, GDK_BUTTON1_MASK);
  RunLoop::main().runPending();
}

void DesktopFrontend::scroll(ui::Point at, double steps) {
  sendPointerEvent(*window_, GDK_SCROLL, at, 0, steps);
  RunLoop::main().runPending();
}

void DesktopFrontend::pressKey(unsigned keyval, unsigned modifiers) {
  auto& w = *window_;
  // Key events go to the top-level window, where onKey is connected.
  GdkWindow* target = gtk_widget_get_window(w.window);
  if (!target) return;
  GdkDevice* keyboard =
      gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_window_get_display(target)));
  for (auto type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    event->key.window = GDK_WINDOW(g_object_ref(target));
    event->key.time = static_cast<guint32>(g_get_monotonic_time() / 1000);
    event->key.keyval = keyval;
    event->key.state = modifiers;
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    // The keyval's first keymap entry supplies the hardware keycode and group when there is one;
    // otherwise they stay as gdk_event_new set them.
    if (gdk_keymap_get_entries_for_keyval(
            gdk_keymap_get_for_display(gdk_window_get_display(target)), keyval, &keys, &count) &&
        count > 0) {
      event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
      event->key.group = static_cast<guint8>(keys[0].group);
    }
    // The keymap entries are freed whether or not any were found.
    g_free(keys);
    gdk_event_set_device(event, keyboard);
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
  RunLoop::main().runPending();
}

bool DesktopFrontend::screenshotCommand(const std::string& args) {
  if (args.empty()) {
    console_->note("screenshot takes a file name");
    return false;
  }
  std::filesystem::path file(args);
  // A relative name goes under the screenshot folder only when one is set; otherwise it stays
  // relative to the working directory.
  if (file.is_relative() && !options_.screenshotFolder.empty())
    file = options_.screenshotFolder / file;
  auto png = screenshot();
  if (!png) {
    console_->note("the window has no picture yet");
    return false;
  }
  // An existing file is overwritten.
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(png->data(), static_cast<std::streamsize>(png->size()));
  out.close();
  // Checked after close so a failed flush also counts as a failure.
  if (!out) {
    console_->note("cannot write " + file.string());
    return false;
  }
  console_->note("screenshot: " + file.string());
  return true;
}

namespace {

// Exactly `count` numbers from a command's arguments; otherwise the
// command's usage is noted for the session and there are none.
std::optional<std::vector<double>> numbers(ConsoleFrontend& console, const std::string& args,
                                           std::size_t count, const char* usage) {
  // "10 20" for two numbers succeeds; "10 x" or "10 20 30" notes the usage and gives nothing.
  std::istringstream in(args);
  std::vector<double> values(count);
  bool read = true;
  for (auto& v : values) read = read && static_cast<bool>(in >> v);
  std::string rest;
  // Any token left after the numbers also fails.
  if (read && !(in >> rest)) return values;
  console.note(usage);
  return std::nullopt;
}

}  // namespace

// Returns whether the arguments parsed, not whether the click hit anything.
bool DesktopFrontend::clickCommand(const std::string& args) {
  const auto v = numbers(*console_, args, 2, "click takes a point of the screen: click <x> <y>");
  if (v) click({(*v)[0], (*v)[1]});
  return v.has_value();
}

bool DesktopFrontend::dragCommand(const std::string& args) {
  const auto v =
      numbers(*console_, args, 4, "drag takes two points of the screen: drag <x> <y> <x2> <y2>");
  // Arguments are the start point, then the end point.
  if (v) drag({(*v)[0], (*v)[1]}, {(*v)[2], (*v)[3]});
  return v.has_value();
}

bool DesktopFrontend::scrollCommand(const std::string& args) {
  const auto v = numbers(*console_, args, 3,
                         "scroll takes a point of the screen and steps: scroll <x> <y> <steps>");
  // The third number is the wheel steps; a positive count scrolls down.
  if (v) scroll({(*v)[0], (*v)[1]}, (*v)[2]);
  return v.has_value();
}

}  // namespace device::frontends
