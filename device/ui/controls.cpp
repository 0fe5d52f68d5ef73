/*
 * Implements the behaviour of simple controls. Controls keep lists of event targets and fire them
 * by event. Buttons, text fields, segmented controls and drop-down menus turn a tap, typing or a
 * selection into those events only while the control is usable. A scroll view clamps its offset to
 * its content, and the text view keeps a running count of line breaks, so its content height,
 * scrolling to a range and its visible lines all follow from line-height arithmetic.
 */
#include "device/ui/controls.h"

#include <algorithm>
#include <cmath>

namespace device::ui {

namespace {
constexpr double kToolbarHeight = 44;
}

const char* controlEventName(ControlEvent event) {
  switch (event) {
    case ControlEvent::TouchUpInside:
      return "touchUpInside";
    case ControlEvent::ValueChanged:
      return "valueChanged";
    case ControlEvent::EditingDidBegin:
      return "editingDidBegin";
    case ControlEvent::EditingChanged:
      return "editingChanged";
    case ControlEvent::EditingDidEnd:
      return "editingDidEnd";
  }
  // Reached by no listed event; any other value gives an empty name.
  return "";
}

std::optional<ControlEvent> controlEventFromName(const std::string& name) {
  for (auto e :
       {ControlEvent::TouchUpInside, ControlEvent::ValueChanged, ControlEvent::EditingDidBegin,
        ControlEvent::EditingChanged, ControlEvent::EditingDidEnd}) {
    // The match is exact and case-sensitive; unknown names give nullopt.
    if (name == controlEventName(e)) return e;
  }
  return std::nullopt;
}

// ------------------------------------------------------------------ Control

void Control::addTarget(ControlEvent event, std::string actionName, Action action) {
  // Targets are never merged: adding the same event and name twice makes both fire.
  targets_.push_back({event, std::move(actionName), std::move(action)});
}

void Control::removeAllTargets() {
  targets_.clear();
}

std::vector<std::string> Control::actionNames(ControlEvent event) const {
  std::vector<std::string> names;
  for (const auto& t : targets_) {
    if (t.event == event) names.push_back(t.name);
  }
  return names;
}

bool Control::hasTargets(ControlEvent event) const {
  return std::any_of(targets_.begin(), targets_.end(),
                     [event](const Target& t) { return t.event == event; });
}

void Control::sendActions(ControlEvent event) {
  // Copied first: an action may rewire or remove this control.
  auto keep = shared_from_this();
  std::vector<Action> actions;
  for (const auto& t : targets_) {
    if (t.event == event && t.action) actions.push_back(t.action);
  }
  // Actions run in the order they were added.
  for (auto& a : actions) a(this);
}

bool Button::tap() {
  if (!isUsable()) return false;
  sendActions(ControlEvent::TouchUpInside);
  return true;
}

// ----------------------------------------------------------------- scrolling

void ScrollView::setContentOffset(Point offset, bool animated) {
  // With content 300 high in a 100-high frame, offsets 0 to 200 are allowed, so 250 becomes 200;
  // content shorter than the frame pins the offset at 0. The animated flag has no effect.
  const double maxY = std::max(0.0, contentSize.height - frame().height());
  const double maxX = std::max(0.0, contentSize.width - frame().width());
  contentOffset_.x = std::clamp(offset.x, 0.0, maxX);
  contentOffset_.y = std::clamp(offset.y, 0.0, maxY);
}

void TextView::setText(std::string text) {
  text_ = std::move(text);
  lineBreaks_ = static_cast<std::size_t>(std::count(text_.begin(), text_.end(), '\n'));
  updateContentSize();
  // Re-clamps the current offset, since shorter text can leave it past the new end.
  setContentOffset(contentOffset_, false);
}

// Appending costs the length of what is added, not of the whole text: a log
// view that grows line by line stays linear.
void TextView::appendText(const std::string& more) {
  text_ += more;
  lineBreaks_ += static_cast<std::size_t>(std::count(more.begin(), more.end(), '\n'));
  // No re-clamp is needed here: the content only grows, so the offset stays in range.
  updateContentSize();
}

std::size_t TextView::lineCount() const {
  // The line count is breaks plus one: empty text is one line, and a trailing newline adds an
  // empty last line.
  return lineBreaks_ + 1;
}

void TextView::updateContentSize() {
  contentSize = Size{frame().width(), static_cast<double>(lineCount()) * lineHeight()};
}

void TextView::scrollRangeToVisible(TextRange range) {
  // A location past the end counts as the end.
  const std::size_t at = std::min(range.location, text_.size());
  // Counted from the nearer end: scrolling to the last line after an
  // append looks only at the tail.
  const auto before =
      at <= text_.size() / 2
          ? static_cast<std::size_t>(std::count(text_.begin(), text_.begin() + at, '\n'))
          : lineBreaks_ -
                static_cast<std::size_t>(std::count(text_.begin() + at, text_.end(), '\n'));
  // For "a\nb\nc" (5 bytes, 2 breaks) at location 4, the tail [4, 5) holds no break, so the line
  // is 2 - 0 = 2.
  const auto line = static_cast<double>(before);
  const double top = line * lineHeight();
  const double bottom = top + lineHeight();
  Point offset = contentOffset_;
  // Scrolls the least distance: a line below the frame has its bottom aligned with the frame's
  // bottom, and a line above has its top aligned. The top check comes last, so a line taller than
  // the frame shows its top.
  if (bottom > offset.y + frame().height()) offset.y = bottom - frame().height();
  if (top < offset.y) offset.y = top;
  setContentOffset(offset, true);
}

// Line positions are multiples of the line height; the offset that
// scrollRangeToVisible sets lines a bottom edge up with the frame's, so
// the comparisons allow for rounding.
namespace {
constexpr double kLineSlack = 1e-6;
}

std::size_t TextView::firstVisibleLine() const {
  return static_cast<std::size_t>(std::max(0.0, std::ceil(contentOffset_.y / lineHeight() - kLineSlack)));
}

std::vector<std::string> TextView::visibleLines() const {
  const std::size_t first = firstVisibleLine();
  const double below = (contentOffset_.y + frame().height()) / lineHeight() + kLineSlack;
  const std::size_t end = std::max(first + 1, static_cast<std::size_t>(std::max(0.0, std::floor(below))));
  std::vector<std::string> shown;
  std::size_t start = 0, line = 0;
  while (line < end) {
    const auto stop = text_.find('\n', start);
    if (line >= first)
      shown.push_back(text_.substr(start, stop == std::string::npos ? std::string::npos : stop - start));
    // Stops at the last line when the text has fewer lines than the range asks for.
    if (stop == std::string::npos) break;
    start = stop + 1;
    ++line;
  }
  return shown;
}

// --------------------------------------------------------------- text field

bool TextField::becomeFirstResponder() {
  if (!isUsable()) return false;
  // EditingDidBegin fires only on the change into editing; a field that is already editing returns
  // true without events.
  if (!editing_) {
    editing_ = true;
    sendActions(ControlEvent::EditingDidBegin);
  }
  return true;
}

bool TextField::resignFirstResponder() {
  if (!editing_) return false;
  editing_ = false;
  sendActions(ControlEvent::EditingDidEnd);
  return true;
}

bool TextField::type(const std::string& newText) {
  if (!becomeFirstResponder()) return false;
  // Replaces the whole text rather than appending, and leaves the field editing.
  text = newText;
  sendActions(ControlEvent::EditingChanged);
  return true;
}

bool TextField::endEditing(bool force) {
  // Resigning runs first, so the base endEditing is always called as well.
  const bool ended = resignFirstResponder();
  return Control::endEditing(force) || ended;
}

// ------------------------------------------------------------ other controls

bool SegmentedControl::select(int index) {
  // ValueChanged fires even when the same index is selected again.
  if (!isUsable() || index < 0 || index >= static_cast<int>(segments.size())) return false;
  selectedSegmentIndex = index;
  sendActions(ControlEvent::ValueChanged);
  return true;
}

void ActivityIndicatorView::startAnimating() {
  animating_ = true;
  // Visibility changes only when hidesWhenStopped is set.
  if (hidesWhenStopped) hidden = false;
}

void ActivityIndicatorView::stopAnimating() {
  animating_ = false;
  if (hidesWhenStopped) hidden = true;
}

DropDownMenu::DropDownMenu(Rect frame, std::string menuTitle)
    : Control(frame), title(std::move(menuTitle)) {}

bool DropDownMenu::tap() {
  if (!isUsable()) return false;
  // A tap toggles the menu open or closed without firing any events.
  open_ = !open_;
  return true;
}

bool DropDownMenu::selectRow(int row) {
  if (!isUsable() || row < 0 || row >= static_cast<int>(rows.size())) return false;
  open_ = false;
  title = rows[static_cast<std::size_t>(row)];
  // Keeps the menu alive while the weakly held delegate, if it still exists, hears the row; the
  // ValueChanged targets run after it.
  auto keep = shared_from_this();
  if (auto d = delegate.lock()) d->dropDownMenuDidSelectRow(*this, row);
  sendActions(ControlEvent::ValueChanged);
  return true;
}

BarButtonItem::BarButtonItem(std::string itemTitle, Action action, std::string action_name)
    : title(std::move(itemTitle)), actionName(std::move(action_name)), action_(std::move(action)) {}

BarButtonItem::BarButtonItem(SystemItem item, Action action, std::string action_name)
    : systemItem(item), actionName(std::move(action_name)), action_(std::move(action)) {}

std::string BarButtonItem::displayTitle() const {
  // A Done item always shows "Done"; every other item shows its title.
  if (systemItem == SystemItem::Done) return "Done";
  return title;
}

bool BarButtonItem::tap() {
  // Disabled items, flexible spaces and items with no action never tap.
  if (!enabled || systemItem == SystemItem::FlexibleSpace || !action_) return false;
  auto action = action_;  // the action may replace this item's action
  action(*this);
  return true;
}

void Toolbar::sizeToFit() {
  Rect r = frame();
  // Only the height changes; the origin and width stay.
  r.size.height = kToolbarHeight;
  setFrame(r);
}

std::shared_ptr<BarButtonItem> Toolbar::itemNamed(const std::string& nameOrTitle) const {
  for (const auto& item : items) {
    // Null items are skipped, and the first item whose name or display title matches wins.
    if (item && (item->name == nameOrTitle || item->displayTitle() == nameOrTitle)) return item;
  }
  return nullptr;
}

}  // namespace device::ui
