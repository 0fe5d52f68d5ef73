#pragma once

#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "device/foundation/run_loop.h"
#include "device/ui/controls.h"

namespace device::ui {

enum class ToastPosition { Top, Center, Bottom };

// The look of a toast.
struct ToastStyle {
  Color backgroundColor = Color::black().withAlpha(0.8);
  Color messageColor = Color::white();
  double messageFontSize = 16;
  TextAlignment messageAlignment = TextAlignment::Left;
  int messageNumberOfLines = 0;
  double cornerRadius = 10;
  double horizontalPadding = 10;
  double verticalPadding = 10;
  double maxWidthPercentage = 0.8;
  double maxHeightPercentage = 0.8;
  bool displayShadow = false;
  double fadeDuration = 0.2;
};

// A short message in a box over a view. A tap closes it early.
class ToastView : public View {
 public:
  ToastView(std::string message, const ToastStyle& style, double duration);
  std::string typeName() const override { return "Toast"; }
  const std::string& message() const { return message_; }
  double duration() const { return duration_; }
  // Closes the toast when tap-to-dismiss is on.
  bool tap();

 private:
  std::string message_;
  double duration_;
};

// Shows toasts over views, each for its duration on the main run loop: it
// fades in over the style's fade duration from the moment it shows, and
// fades out over it so that it is gone when its duration is over (a toast
// shorter than two fades splits its time between them). A tap closes it at
// once. With queueing on, a toast asked for while another is shown waits its
// turn.
class ToastCenter {
 public:
  static ToastCenter& shared();

  ToastStyle style;
  double defaultDuration = 3.0;
  ToastPosition defaultPosition = ToastPosition::Bottom;
  bool tapToDismissEnabled = true;
  bool queueEnabled = false;

  void makeToast(const std::shared_ptr<View>& view, const std::string& message);
  void makeToast(const std::shared_ptr<View>& view, const std::string& message, double duration,
                 ToastPosition position);

  // The toasts on screen, oldest first, and those waiting.
  std::vector<std::shared_ptr<ToastView>> activeToasts() const;
  std::size_t queuedCount() const { return queue_.size(); }
  // Closes a toast now (its timer or a tap) and shows the next waiting one.
  void hide(const ToastView* toast);

 private:
  struct Pending {
    std::weak_ptr<View> view;
    std::string message;
    double duration;
    ToastPosition position;
  };
  struct Active {
    std::shared_ptr<ToastView> toast;
    RunLoop::TimerId timer;  // the next step of a fade, or the end
    Clock::Monotonic shownAt;
    std::chrono::nanoseconds duration;
    std::chrono::nanoseconds fade;
  };
  void show(const std::shared_ptr<View>& view, const Pending& request);
  void showNext();
  // Sets the toast's opacity for the time it has been shown and schedules
  // the next step, or closes it when its time is over.
  void step(const ToastView* toast);

  std::vector<Active> active_;
  std::deque<Pending> queue_;
};

}  // namespace device::ui
