#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device/ui/view_controller.h"

namespace device::ui {

// What a person (or a front end, or a test) sees of an open alert of either
// family, and how they answer it.
class OpenAlert {
 public:
  virtual ~OpenAlert() = default;
  virtual std::string alertTitle() const = 0;
  virtual std::string alertMessage() const = 0;
  virtual std::vector<std::string> buttonTitles() const = 0;
  // "alert", "actionSheet" or "alertView".
  virtual std::string styleName() const = 0;
  // Taps a button; false when the alert has no such button or is closed.
  virtual bool tapButtonAt(std::size_t index) = 0;
  // Taps the first button with that title.
  bool tapButton(const std::string& title);
};

// The alerts on screen, oldest first: the window-level state that front ends
// and tests read.
class AlertCenter {
 public:
  static AlertCenter& shared();
  std::vector<std::shared_ptr<OpenAlert>> openAlerts() const { return open_; }
  // The alert in front; empty when none is open.
  std::shared_ptr<OpenAlert> frontAlert() const;
  // Taps a button of the alert in front.
  bool tapButton(const std::string& title);

  void didOpen(std::shared_ptr<OpenAlert> alert);
  void didClose(const OpenAlert* alert);

 private:
  std::vector<std::shared_ptr<OpenAlert>> open_;
};

class AlertView;

class AlertViewDelegate {
 public:
  virtual ~AlertViewDelegate() = default;
  virtual void alertViewClickedButtonAtIndex(AlertView& alertView, int buttonIndex) = 0;
};

// The older system alert: shown over everything with show(), not presented
// by a controller. The cancel button, when it has one, is index 0; the other
// buttons follow. A tap tells the delegate the button's index, then closes
// the alert.
class AlertView : public OpenAlert, public std::enable_shared_from_this<AlertView> {
 public:
  AlertView(std::string title, std::string message, std::shared_ptr<AlertViewDelegate> delegate,
            std::string cancelButtonTitle, std::vector<std::string> otherButtonTitles = {});

  std::string title;
  std::string message;
  int tag = 0;
  std::shared_ptr<AlertViewDelegate> delegate;

  int cancelButtonIndex() const { return hasCancel_ ? 0 : -1; }
  std::size_t numberOfButtons() const { return buttons_.size(); }
  std::string buttonTitleAtIndex(std::size_t index) const;
  bool isVisible() const { return visible_; }

  void show();
  void dismissWithClickedButtonIndex(int index, bool animated);

  std::string alertTitle() const override { return title; }
  std::string alertMessage() const override { return message; }
  std::vector<std::string> buttonTitles() const override { return buttons_; }
  std::string styleName() const override { return "alertView"; }
  bool tapButtonAt(std::size_t index) override;

 private:
  std::vector<std::string> buttons_;
  bool hasCancel_ = false;
  bool visible_ = false;
};

enum class AlertActionStyle { Default, Cancel, Destructive };

class AlertAction {
 public:
  using Handler = std::function<void(AlertAction& action)>;
  AlertAction(std::string title, AlertActionStyle style, Handler handler)
      : title(std::move(title)), style(style), handler(std::move(handler)) {}
  std::string title;
  AlertActionStyle style;
  Handler handler;
  bool enabled = true;
};

// The alert controller's two styles, in the platform's numbering.
enum class AlertControllerStyle : int { ActionSheet = 0, Alert = 1 };

// An alert presented modally by a view controller. A tap on an action
// dismisses the alert and then runs the action's handler.
class AlertController : public ViewController, public OpenAlert {
 public:
  AlertController(std::string title, std::string message, AlertControllerStyle style);
  static std::shared_ptr<AlertController> make(std::string title, std::string message,
                                               AlertControllerStyle style);

  std::string message;
  AlertControllerStyle preferredStyle;

  void addAction(std::shared_ptr<AlertAction> action);
  const std::vector<std::shared_ptr<AlertAction>>& actions() const { return actions_; }
  bool isOnScreen() const { return onScreen_; }

  std::string alertTitle() const override { return title; }
  std::string alertMessage() const override { return message; }
  std::vector<std::string> buttonTitles() const override;
  std::string styleName() const override;
  bool tapButtonAt(std::size_t index) override;
  bool decidesStatusBarAppearance() const override { return false; }

  void viewDidAppear(bool animated) override;
  void viewDidDisappear(bool animated) override;

 protected:
  void loadView() override;

 private:
  std::vector<std::shared_ptr<AlertAction>> actions_;
  bool onScreen_ = false;
};

}  // namespace device::ui
