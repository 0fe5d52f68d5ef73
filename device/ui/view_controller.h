#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "device/ui/controls.h"
#include "device/ui/view.h"

namespace device::ui {

enum class ModalPresentationStyle { FullScreen, OverFullScreen, OverCurrentContext, PageSheet };

// A screen: its view, its life-cycle hooks and modal presentation. A
// controller shows at most one presented controller; asking one that
// already presents to present another is declined (the call answers false
// and nothing changes). Presentation and dismissal take effect at once,
// animated or not; `animated` is kept for front ends.
//
// Subclasses declare their outlets and actions by name (bindOutlet,
// bindAction) so that a storyboard can wire the views it builds to them.
class ViewController : public std::enable_shared_from_this<ViewController> {
 public:
  ViewController() = default;
  virtual ~ViewController() = default;
  ViewController(const ViewController&) = delete;
  ViewController& operator=(const ViewController&) = delete;

  // Life-cycle hooks for subclasses.
  virtual void viewDidLoad() {}
  virtual void viewWillAppear(bool animated) {}
  virtual void viewDidAppear(bool animated) {}
  virtual void viewWillDisappear(bool animated) {}
  virtual void viewDidDisappear(bool animated) {}
  virtual void didReceiveMemoryWarning() {}

  // The root view, loading it first when needed (which runs viewDidLoad).
  std::shared_ptr<View> view();
  std::shared_ptr<View> viewIfLoaded() const { return loaded_ ? view_ : nullptr; }
  // Gives the controller its root view before it loads (storyboards do).
  void setView(std::shared_ptr<View> view);
  void loadViewIfNeeded();
  bool isViewLoaded() const { return loaded_; }

  // Presents `controller` over this one; `completion` runs once it is shown.
  bool presentViewController(std::shared_ptr<ViewController> controller, bool animated,
                             std::function<void()> completion = {});
  // Dismisses the controller this one presents or, when it presents none,
  // this controller itself from its presenter.
  void dismissViewController(bool animated, std::function<void()> completion = {});

  std::shared_ptr<ViewController> presentedViewController() const { return presented_; }
  std::shared_ptr<ViewController> presentingViewController() const { return presenting_.lock(); }
  // The controller at the top of the chain of presentations starting here.
  std::shared_ptr<ViewController> topmostViewController();
  // Whether the last presentation or dismissal of this controller was animated.
  bool wasAnimated() const { return animated_; }

  // Preferences the window reads from the controller on top.
  virtual bool prefersStatusBarHidden() const { return false; }
  // Whether this controller, while on top, decides the status bar. Alerts and
  // the mail composer do not: the screen under them keeps deciding it.
  virtual bool decidesStatusBarAppearance() const { return true; }
  virtual unsigned supportedInterfaceOrientations() const;

  ModalPresentationStyle modalPresentationStyle = ModalPresentationStyle::FullScreen;
  std::string title;
  // The storyboard and scene identifier this controller was made from.
  std::string storyboardName;
  std::string restorationIdentifier;
  // The class name it was registered under, when a registry made it.
  std::string className;

  // --- Outlets and actions by name (storyboards, front ends).
  // Sets the outlet to `view`; false when there is no such outlet or the
  // view is not of the outlet's type.
  bool connectOutlet(const std::string& name, const std::shared_ptr<View>& view);
  bool hasOutlet(const std::string& name) const { return outlets_.count(name) > 0; }
  bool hasAction(const std::string& name) const { return actions_.count(name) > 0; }
  std::vector<std::string> actionNames() const;
  // Runs a bound action with a sender; false when there is none.
  bool performAction(const std::string& name, View* sender);

 protected:
  // Makes the root view when no storyboard gave one: a white view the size
  // of the screen.
  virtual void loadView();

  template <typename T>
  void bindOutlet(const std::string& name, std::shared_ptr<T>& slot) {
    outlets_[name] = [&slot](const std::shared_ptr<View>& view) {
      auto typed = std::dynamic_pointer_cast<T>(view);
      if (!typed) return false;
      slot = std::move(typed);
      return true;
    };
  }
  void bindAction(const std::string& name, std::function<void(View* sender)> action);

 private:
  bool loaded_ = false;
  bool animated_ = false;
  std::shared_ptr<View> view_;
  std::shared_ptr<ViewController> presented_;
  std::weak_ptr<ViewController> presenting_;
  std::map<std::string, std::function<bool(const std::shared_ptr<View>&)>> outlets_;
  std::map<std::string, std::function<void(View*)>> actions_;
};

}  // namespace device::ui
