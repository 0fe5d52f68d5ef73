/*
 * Makes toast views over a given view and runs each one's life on the main run loop. A request is
 * shown at once or, with queueing on and a toast active, kept in queue_. show sizes, places and
 * adds the toast, records it in active_ and posts its first timer. Each timer runs step, which
 * finds the toast in active_ by address, sets its alpha and posts the next timer, until hide
 * removes it and showNext starts the next queued request.
 */
#include "device/ui/toast.h"

#include <algorithm>
#include <cmath>

namespace device::ui {

namespace {

constexpr double kScreenPadding = 10;
// An estimate of the width of one character of the system font.
constexpr double kCharWidthFactor = 0.55;
// How often a fading toast's opacity is updated: once a frame at 60 frames
// a second.
constexpr std::chrono::nanoseconds kFrame{16'666'667};

}  // namespace

// The style's colour and radius are copied now, so later changes to ToastCenter::style reach only
// toasts made after them.
ToastView::ToastView(std::string message, const ToastStyle& style, double duration)
    : message_(std::move(message)), duration_(duration) {
  name = "toast";
  backgroundColor = style.backgroundColor;
  cornerRadius = style.cornerRadius;
}

bool ToastView::tap() {
  if (!ToastCenter::shared().tapToDismissEnabled) return false;
  ToastCenter::shared().hide(this);
  return true;
}

ToastCenter& ToastCenter::shared() {
  static ToastCenter center;
  return center;
}

void ToastCenter::makeToast(const std::shared_ptr<View>& view, const std::string& message) {
  makeToast(view, message, defaultDuration, defaultPosition);
}

void ToastCenter::makeToast(const std::shared_ptr<View>& view, const std::string& message,
                            double duration, ToastPosition position) {
  if (!view || message.empty()) return;
  Pending request{view, message, duration, position};
  // Requests wait only while a toast is active; with queueing off, several toasts can be on screen
  // at once.
  if (queueEnabled && !active_.empty()) {
    queue_.push_back(std::move(request));
    return;
  }
  show(view, request);
}

void ToastCenter::show(const std::shared_ptr<View>& view, const Pending& request) {
  auto toast = std::make_shared<ToastView>(request.message, style, request.duration);
  // The message wraps within the largest box the view allows.
  const Rect area = view->bounds();
  // With a 375-point-wide view and the default style, maxText is 375 × 0.8 − 20 = 280 and
  // charWidth is 16 × 0.55 = 8.8. A 50-character line then measures 440, wraps to ceil(440 / 280)
  // = 2 lines and caps longest at 280, which gives a box 300 wide and 2 × 19.2 + 20 = 58.4 high.
  const double maxText = area.width() * style.maxWidthPercentage - 2 * style.horizontalPadding;
  const double charWidth = style.messageFontSize * kCharWidthFactor;
  const double lineHeight = style.messageFontSize * 1.2;
  double longest = 0;
  std::size_t lines = 0;
  std::size_t start = 0;
  // The bound is <= so the text after the last newline is measured too; a trailing newline adds an
  // empty line that still counts as one line.
  while (start <= request.message.size()) {
    auto end = request.message.find('\n', start);
    if (end == std::string::npos) end = request.message.size();
    const double width = static_cast<double>(end - start) * charWidth;
    const double wrapped = maxText > 0 ? std::max(1.0, std::ceil(width / maxText)) : 1.0;
    lines += static_cast<std::size_t>(wrapped);
    longest = std::max(longest, std::min(width, maxText));
    start = end + 1;
  }
  const double w = std::max(0.0, longest) + 2 * style.horizontalPadding;
  const double h = std::min(static_cast<double>(lines) * lineHeight + 2 * style.verticalPadding,
                            area.height() * style.maxHeightPercentage);
  double y = area.height() - h - kScreenPadding;
  if (request.position == ToastPosition::Top) y = kScreenPadding;
  if (request.position == ToastPosition::Center) y = (area.height() - h) / 2;
  toast->setFrame(Rect((area.width() - w) / 2, y, w, h));

  auto label =
      std::make_shared<Label>(Rect(style.horizontalPadding, style.verticalPadding,
                                   w - 2 * style.horizontalPadding, h - 2 * style.verticalPadding));
  label->name = "toastMessage";
  label->text = request.message;
  label->textColor = style.messageColor;
  label->fontSize = style.messageFontSize;
  label->alignment = style.messageAlignment;
  label->numberOfLines = style.messageNumberOfLines;
  toast->addSubview(label);
  view->addSubview(toast);

  const auto duration = toNanoseconds(request.duration);
  // The fade is at most half the duration, so fading in and out never overlap: a 0.3 s toast with
  // the default 0.2 s fade gets 0.15 s for each.
  const auto fade = std::min(toNanoseconds(style.fadeDuration), duration / 2);
  toast->alpha = fade.count() > 0 ? 0 : 1;
  active_.push_back({toast, 0, RunLoop::main().clock().now(), duration, fade});
  // The timer holds only a raw pointer and step looks it up again in active_, so a timer for a
  // toast already closed does nothing.
  const ToastView* raw = toast.get();
  active_.back().timer =
      RunLoop::main().postAfter(fade.count() > 0 ? std::min(kFrame, fade) : duration,
                                [raw] { ToastCenter::shared().step(raw); });
}

void ToastCenter::step(const ToastView* toast) {
  auto it = std::find_if(active_.begin(), active_.end(),
                         [toast](const Active& a) { return a.toast.get() == toast; });
  if (it == active_.end()) return;
  const auto t = RunLoop::main().clock().now() - it->shownAt;
  const auto fade = it->fade;
  // With a 3 s duration and a 0.2 s fade, fadeOutAt is 2.8 s. At t = 0.1 s alpha is 0.5 and the
  // next step comes a frame later. Between 0.2 s and 2.8 s alpha is 1, with a single timer to 2.8
  // s. At 2.9 s alpha is 0.5 again, and from 3 s the toast is hidden.
  const auto fadeOutAt = it->duration - fade;
  std::chrono::nanoseconds next;
  if (t >= it->duration) {
    hide(toast);
    return;
  }
  if (t < fade) {
    it->toast->alpha = static_cast<double>(t.count()) / static_cast<double>(fade.count());
    next = std::min(t + kFrame, fade);
  } else if (t < fadeOutAt) {
    it->toast->alpha = 1;
    next = fadeOutAt;
  } else {
    it->toast->alpha = fade.count() > 0 ? static_cast<double>((it->duration - t).count()) /
                                              static_cast<double>(fade.count())
                                        : 1;
    next = std::min(t + kFrame, it->duration);
  }
  it->timer = RunLoop::main().postAfter(next - t, [toast] { ToastCenter::shared().step(toast); });
}

std::vector<std::shared_ptr<ToastView>> ToastCenter::activeToasts() const {
  std::vector<std::shared_ptr<ToastView>> toasts;
  for (const auto& a : active_) toasts.push_back(a.toast);
  return toasts;
}

void ToastCenter::hide(const ToastView* toast) {
  auto it = std::find_if(active_.begin(), active_.end(),
                         [toast](const Active& a) { return a.toast.get() == toast; });
  if (it == active_.end()) return;
  // The copy keeps the toast alive after its entry is erased, so it can still be taken out of its
  // superview.
  auto gone = it->toast;
  RunLoop::main().cancel(it->timer);
  active_.erase(it);
  gone->removeFromSuperview();
  showNext();
}

void ToastCenter::showNext() {
  // show adds to active_ every time, so the loop stops after one toast is shown; it goes on only
  // past requests whose view is gone.
  while (!queue_.empty() && active_.empty()) {
    Pending next = queue_.front();
    queue_.pop_front();
    // A toast whose view has gone meanwhile is dropped.
    if (auto view = next.view.lock()) show(view, next);
  }
}

}  // namespace device::ui
