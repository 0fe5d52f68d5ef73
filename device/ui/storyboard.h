#pragma once

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace device {
class Bundle;
}

namespace device::ui {

class View;
class ViewController;

// A storyboard: the scenes of an application's screens, kept as a data file
// "<name>.storyboard.json" in a bundle. Each scene names its controller's
// class, its view tree (types, names, frames, texts, images, colours), the
// outlets (controller property -> view name) and, on each control, the
// controller actions it sends. Layout lives in the file, not in code:
//
//   { "initialScene": "Start",
//     "scenes": { "Start": { "class": "StartupViewController",
//                            "presentation": "overFullScreen",
//                            "view": { "type": "View", "backgroundColor": "#FFFFFF",
//                                      "subviews": [ { "type": "Button", "name": "buttonGo",
//                                        "frame": [20, 40, 120, 44], "title": "Go",
//                                        "action": "pushGo" } ] },
//                            "outlets": { "buttonGo": "buttonGo" } } } }
//
// "action" wires the control's main event (a button's tap, a segmented
// control's or drop-down's value change, a text field's editing change);
// "actions" maps event names ("touchUpInside", "valueChanged",
// "editingDidBegin", "editingChanged", "editingDidEnd") to action names.
class Storyboard {
 public:
  // The storyboard file of that name in the bundle (the main bundle by
  // default); empty when it is missing or not a storyboard.
  static std::shared_ptr<Storyboard> named(const std::string& name);
  static std::shared_ptr<Storyboard> named(const std::string& name, const Bundle& bundle);
  // Reads a storyboard from its data; `resourceFolder` is where its images live.
  static std::shared_ptr<Storyboard> fromJSON(const std::string& name, const nlohmann::json& data,
                                              std::filesystem::path resourceFolder,
                                              std::string* error = nullptr);
  // Why the last named() failed, for log lines.
  static std::string lastLoadError();
  // A new controller of a scene of the main bundle's storyboard `name`;
  // empty, with the reason in `error` when given, when either is missing.
  static std::shared_ptr<ViewController> instantiate(const std::string& name,
                                                     const std::string& identifier,
                                                     std::string* error = nullptr);

  const std::string& name() const { return name_; }
  std::vector<std::string> sceneIdentifiers() const;
  std::string initialSceneIdentifier() const { return initial_; }

  // A new controller of the scene's class with its views built and wired;
  // empty when the scene is unknown, its class is not registered, or the
  // scene names an outlet or action the class lacks (see lastError()).
  std::shared_ptr<ViewController> instantiateViewController(const std::string& identifier);
  std::shared_ptr<ViewController> instantiateInitialViewController();
  const std::string& lastError() const { return error_; }

  // The full path of an image resource named in a scene; empty when absent.
  std::filesystem::path imagePath(const std::string& imageName) const;

 private:
  Storyboard() = default;
  std::shared_ptr<View> buildView(const nlohmann::json& node, ViewController& owner,
                                  std::string& error) const;

  std::string name_;
  std::string initial_;
  nlohmann::json scenes_;
  std::filesystem::path resources_;
  std::string error_;
};

// The path of an image resource of the main bundle ("logo.png" or a path
// below the bundle folder); empty when absent.
std::filesystem::path imageResourcePath(const std::string& imageName);

}  // namespace device::ui
