/*
 * Implements a controller's lazily loaded root view, its chain of modal presentations, and its
 * outlets and actions keyed by name. presented_ owns the controller shown over this one and
 * presenting_ points back weakly, so the chain can be walked in both directions. Presentation and
 * dismissal set or clear both links together and run the hooks and completion synchronously.
 */
#include "device/ui/view_controller.h"

#include "device/ui/device.h"

namespace device::ui {

std::shared_ptr<View> ViewController::view() {
  loadViewIfNeeded();
  return view_;
}

void ViewController::setView(std::shared_ptr<View> view) {
  view_ = std::move(view);
}

void ViewController::loadView() {
  view_ = std::make_shared<View>(Screen::main().bounds());
  view_->backgroundColor = Color::white();
}

void ViewController::loadViewIfNeeded() {
  // loaded_ is set before viewDidLoad, so a call to view() from inside that hook does not load
  // again.
  if (loaded_) return;
  loaded_ = true;
  if (!view_) loadView();
  viewDidLoad();
}

unsigned ViewController::supportedInterfaceOrientations() const {
  return Device::isPad() ? InterfaceOrientationMaskAll : InterfaceOrientationMaskAllButUpsideDown;
}

bool ViewController::presentViewController(std::shared_ptr<ViewController> controller,
                                           bool animated, std::function<void()> completion) {
  // The request is refused when this controller already presents one, when it would present
  // itself, or when the controller is already shown by another.
  if (!controller || presented_ || controller.get() == this ||
      controller->presentingViewController())
    return false;
  // Holds this controller alive through hooks and a completion that may drop its last owner.
  auto keep = weak_from_this().lock();
  controller->loadViewIfNeeded();
  controller->animated_ = animated;
  // A full-screen presentation takes the screen's size.
  if (controller->view_ && controller->modalPresentationStyle != ModalPresentationStyle::PageSheet)
    controller->view_->setFrame(Screen::main().bounds());
  controller->viewWillAppear(animated);
  // The links are set after viewWillAppear, so during that hook presentingViewController() is
  // still null.
  presented_ = controller;
  controller->presenting_ = weak_from_this();
  controller->viewDidAppear(animated);
  if (completion) completion();
  return true;
}

void ViewController::dismissViewController(bool animated, std::function<void()> completion) {
  auto keep = weak_from_this().lock();
  if (presented_) {
    auto gone = presented_;
    // Everything the dismissed controller presents goes with it.
    if (gone->presented_) gone->dismissViewController(false);
    gone->animated_ = animated;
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
  // A controller that neither presents nor is presented has nothing to dismiss, but the completion
  // still runs.
  if (completion) completion();
}

std::shared_ptr<ViewController> ViewController::topmostViewController() {
  auto top = shared_from_this();
  while (top->presented_) top = top->presented_;
  return top;
}

bool ViewController::connectOutlet(const std::string& name, const std::shared_ptr<View>& view) {
  auto it = outlets_.find(name);
  return it != outlets_.end() && it->second(view);
}

std::vector<std::string> ViewController::actionNames() const {
  std::vector<std::string> names;
  // Names come out in the map's sorted order.
  for (const auto& [name, action] : actions_) names.push_back(name);
  return names;
}

bool ViewController::performAction(const std::string& name, View* sender) {
  auto it = actions_.find(name);
  if (it == actions_.end()) return false;
  auto keep = weak_from_this().lock();
  auto action = it->second;  // the action may rebind actions
  action(sender);
  return true;
}

void ViewController::bindAction(const std::string& name, std::function<void(View*)> action) {
  actions_[name] = std::move(action);
}

}  // namespace device::ui
