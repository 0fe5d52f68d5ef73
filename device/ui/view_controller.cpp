#include "device/ui/view_controller.h"

namespace device::ui {

void ViewController::loadViewIfNeeded() {
  if (loaded_) return;
  loaded_ = true;
  viewDidLoad();
}

bool ViewController::presentViewController(std::shared_ptr<ViewController> controller,
                                           bool animated, std::function<void()> completion) {
  if (!controller || presented_ || controller.get() == this ||
      controller->presentingViewController())
    return false;
  controller->loadViewIfNeeded();
  controller->viewWillAppear(animated);
  presented_ = controller;
  controller->presenting_ = weak_from_this();
  controller->viewDidAppear(animated);
  if (completion) completion();
  return true;
}

void ViewController::dismissViewController(bool animated, std::function<void()> completion) {
  if (presented_) {
    auto gone = presented_;
    // Everything the dismissed controller presents goes with it.
    if (gone->presented_) gone->dismissViewController(false);
    gone->viewWillDisappear(animated);
    presented_.reset();
    gone->presenting_.reset();
    gone->viewDidDisappear(animated);
    if (completion) completion();
    return;
  }
  if (auto presenter = presenting_.lock()) {
    presenter->dismissViewController(animated, std::move(completion));
    return;
  }
  if (completion) completion();
}

std::shared_ptr<ViewController> ViewController::topmostViewController() {
  auto top = shared_from_this();
  while (top->presented_) top = top->presented_;
  return top;
}

}  // namespace device::ui
