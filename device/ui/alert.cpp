/*
 * Keeps a window-level list of open alerts and implements how each of the two alert kinds is
 * answered. Older alerts join the shared AlertCenter when shown and leave when dismissed.
 * Controller-based alerts join when their view appears and leave when it disappears. A tap through
 * the center or through OpenAlert finds the first button with the given title, then calls that
 * kind's tapButtonAt, which runs the delegate or handler and closes the alert.
 */
#include "device/ui/alert.h"

#include <algorithm>

#include "device/ui/device.h"

namespace device::ui {

bool OpenAlert::tapButton(const std::string& title) {
  const auto titles = buttonTitles();
  // Duplicate titles resolve to the first one; an unknown title taps nothing.
  auto it = std::find(titles.begin(), titles.end(), title);
  if (it == titles.end()) return false;
  return tapButtonAt(static_cast<std::size_t>(it - titles.begin()));
}

AlertCenter& AlertCenter::shared() {
  static AlertCenter center;
  return center;
}

std::shared_ptr<OpenAlert> AlertCenter::frontAlert() const {
  // The most recently opened alert is in front.
  return open_.empty() ? nullptr : open_.back();
}

bool AlertCenter::tapButton(const std::string& title) {
  auto front = frontAlert();
  return front && front->tapButton(title);
}

void AlertCenter::didOpen(std::shared_ptr<OpenAlert> alert) {
  if (!alert) return;
  // Removing any earlier entry first keeps each alert listed once and moves a reopened alert to
  // the front.
  didClose(alert.get());
  open_.push_back(std::move(alert));
}

void AlertCenter::didClose(const OpenAlert* alert) {
  // Matching is by address, so closing an alert that was never listed changes nothing.
  std::erase_if(open_, [alert](const auto& a) { return a.get() == alert; });
}

// ---------------------------------------------------------------- AlertView

AlertView::AlertView(std::string alertTitle, std::string alertMessage,
                     std::shared_ptr<AlertViewDelegate> alertDelegate,
                     std::string cancelButtonTitle, std::vector<std::string> otherButtonTitles)
    : title(std::move(alertTitle)),
      message(std::move(alertMessage)),
      delegate(std::move(alertDelegate)) {
  // An empty cancel title means no cancel button; the other buttons then start at index 0 and
  // cancelButtonIndex returns -1.
  if (!cancelButtonTitle.empty()) {
    hasCancel_ = true;
    buttons_.push_back(std::move(cancelButtonTitle));
  }
  for (auto& t : otherButtonTitles) {
    // Empty titles are skipped and later buttons move down: cancel "X" with others {"A", "", "B"}
    // gives X, A, B at indexes 0, 1, 2.
    if (!t.empty()) buttons_.push_back(std::move(t));
  }
}

std::string AlertView::buttonTitleAtIndex(std::size_t index) const {
  // An index out of range gives an empty title.
  return index < buttons_.size() ? buttons_[index] : std::string();
}

void AlertView::show() {
  // shared_from_this needs the alert to be owned by a shared pointer; showing twice registers it
  // only once.
  if (visible_) return;
  visible_ = true;
  AlertCenter::shared().didOpen(shared_from_this());
}

void AlertView::dismissWithClickedButtonIndex(int index, bool animated) {
  if (!visible_) return;
  // The index and the animation flag change nothing here; the alert only leaves the center's list.
  visible_ = false;
  AlertCenter::shared().didClose(this);
}

bool AlertView::tapButtonAt(std::size_t index) {
  if (!visible_ || index >= buttons_.size()) return false;
  // Holds the alert while the delegate runs, in case the delegate drops the last other reference.
  // The delegate hears the index before the alert closes.
  auto keep = shared_from_this();
  if (delegate) delegate->alertViewClickedButtonAtIndex(*this, static_cast<int>(index));
  dismissWithClickedButtonIndex(static_cast<int>(index), true);
  return true;
}

// ---------------------------------------------------------- AlertController

AlertController::AlertController(std::string alertTitle, std::string alertMessage,
                                 AlertControllerStyle style)
    : message(std::move(alertMessage)), preferredStyle(style) {
  title = std::move(alertTitle);
  // Presented over full screen, so the screen underneath stays visible behind the 40% black
  // backdrop that loadView sets.
  modalPresentationStyle = ModalPresentationStyle::OverFullScreen;
}

std::shared_ptr<AlertController> AlertController::make(std::string title, std::string message,
                                                       AlertControllerStyle style) {
  return std::make_shared<AlertController>(std::move(title), std::move(message), style);
}

void AlertController::loadView() {
  ViewController::loadView();
  view()->backgroundColor = Color::black().withAlpha(0.4);
}

void AlertController::addAction(std::shared_ptr<AlertAction> action) {
  if (action) actions_.push_back(std::move(action));
}

std::vector<std::string> AlertController::buttonTitles() const {
  std::vector<std::string> titles;
  for (const auto& a : actions_) titles.push_back(a->title);
  return titles;
}

std::string AlertController::styleName() const {
  return preferredStyle == AlertControllerStyle::ActionSheet ? "actionSheet" : "alert";
}

bool AlertController::tapButtonAt(std::size_t index) {
  // A tap fails while the alert is off screen, when the index is out of range, or when the action
  // is disabled.
  if (!onScreen_ || index >= actions_.size() || !actions_[index]->enabled) return false;
  auto keep = weak_from_this().lock();
  // The controller is kept alive and the action is copied before dismissal, so the handler still
  // runs if dismissing releases either. The handler runs after dismissal, the opposite of
  // AlertView's order.
  auto action = actions_[index];
  dismissViewController(true);
  if (action->handler) action->handler(*action);
  return true;
}

void AlertController::viewDidAppear(bool animated) {
  onScreen_ = true;
  // Registration waits for appearance, so a presented alert cannot be tapped until its view has
  // appeared.
  if (auto self = std::dynamic_pointer_cast<AlertController>(weak_from_this().lock()))
    AlertCenter::shared().didOpen(self);
}

void AlertController::viewDidDisappear(bool animated) {
  onScreen_ = false;
  AlertCenter::shared().didClose(this);
}

}  // namespace device::ui
