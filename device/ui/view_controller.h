#pragma once

#include <functional>
#include <memory>
#include <string>

namespace device::ui {

enum class ModalPresentationStyle { FullScreen, OverFullScreen, OverCurrentContext, PageSheet };

// A screen: its life-cycle hooks and modal presentation. A controller shows
// at most one presented controller; asking one that already presents to
// present another is declined (the call answers false and nothing changes).
class ViewController : public std::enable_shared_from_this<ViewController> {
 public:
  virtual ~ViewController() = default;

  // Life-cycle hooks for subclasses.
  virtual void viewDidLoad() {}
  virtual void viewWillAppear(bool animated) {}
  virtual void viewDidAppear(bool animated) {}
  virtual void viewWillDisappear(bool animated) {}
  virtual void viewDidDisappear(bool animated) {}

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

  ModalPresentationStyle modalPresentationStyle = ModalPresentationStyle::FullScreen;
  std::string title;
  // The storyboard identifier this controller was made from, when any.
  std::string restorationIdentifier;

 private:
  bool loaded_ = false;
  std::shared_ptr<ViewController> presented_;
  std::weak_ptr<ViewController> presenting_;
};

}  // namespace device::ui
