/*
 * Turns a storyboard's JSON into view controllers. named() finds and reads
 * "<name>.storyboard.json" in a bundle, and fromJSON() checks only the top-level shape and keeps a
 * copy of the scenes object. instantiateViewController() builds one scene on demand: it creates
 * the controller through the class registry, builds its view tree recursively with buildView(),
 * sizes the root to the screen, then connects outlets by view name. A bad view, outlet or action
 * anywhere in the scene fails the whole scene, with the reason in lastError(). Failures of named()
 * go instead to a single process-wide string, guarded by a mutex and read by lastLoadError().
 * Controls and toolbar items get closures that hold their controller weakly and call its action by
 * name.
 */
#include "device/ui/storyboard.h"

#include <algorithm>
#include <mutex>

#include "device/foundation/bundle.h"
#include "device/foundation/files.h"
#include "device/ui/class_registry.h"
#include "device/ui/controls.h"
#include "device/ui/device.h"
#include "device/ui/view_controller.h"
#include "device/ui/web_view.h"

namespace device::ui {

namespace {

// The last failure of named(), shared by every storyboard and thread; setLoadError writes it and
// lastLoadError reads it, both under this mutex.
std::mutex g_errorMutex;
std::string g_loadError;

void setLoadError(std::string e) {
  std::lock_guard lock(g_errorMutex);
  g_loadError = std::move(e);
}

using json = nlohmann::json;

// A missing key, or a value of another type (a number 5 under "text"), yields the fallback rather
// than throwing; number() and flag() below follow the same rule.
std::string text(const json& node, const char* key, std::string fallback = {}) {
  auto it = node.find(key);
  return it != node.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// Any JSON number, integral or not, comes back as a double; callers cast to int where they need
// one, so a "tag" of 3.7 becomes 3.
double number(const json& node, const char* key, double fallback) {
  auto it = node.find(key);
  return it != node.end() && it->is_number() ? it->get<double>() : fallback;
}

bool flag(const json& node, const char* key, bool fallback) {
  auto it = node.find(key);
  return it != node.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

// An absent key leaves `out` untouched, so the view keeps its own default colour. A present value
// that is not a string, or a string fromHex rejects, is an error rather than a fallback.
bool color(const json& node, const char* key, Color& out, std::string& error) {
  auto it = node.find(key);
  if (it == node.end()) return true;
  std::optional<Color> c;
  if (it->is_string()) c = Color::fromHex(it->get<std::string>());
  if (!c) {
    error = std::string("bad colour for \"") + key + "\"";
    return false;
  }
  out = *c;
  return true;
}

// "autoresizing": the flexible parts of the frame by name.
bool autoresizingOf(const json& node, unsigned& out, std::string& error) {
  // An absent key leaves the mask as the view had it. When present, the mask is rebuilt from zero,
  // so [] means nothing is flexible and ["width", "height"] gives FlexibleWidth | FlexibleHeight.
  auto it = node.find("autoresizing");
  if (it == node.end()) return true;
  static const std::pair<const char*, unsigned> kParts[] = {
      {"leftMargin", View::FlexibleLeftMargin}, {"width", View::FlexibleWidth},
      {"rightMargin", View::FlexibleRightMargin}, {"topMargin", View::FlexibleTopMargin},
      {"height", View::FlexibleHeight},         {"bottomMargin", View::FlexibleBottomMargin}};
  out = 0;
  if (!it->is_array()) {
    error = "\"autoresizing\" is not a list";
    return false;
  }
  // Each entry must match one of the six names; a non-string entry also fails the lookup and is
  // reported through its JSON dump. A repeated name ORs the same bit again and changes nothing.
  for (const auto& part : *it) {
    const auto known = std::find_if(std::begin(kParts), std::end(kParts), [&](const auto& p) {
      return part.is_string() && part.get<std::string>() == p.first;
    });
    if (known == std::end(kParts)) {
      error = "unknown autoresizing part " + part.dump();
      return false;
    }
    out |= known->second;
  }
  return true;
}

// A node without "frame" gets a default-constructed Rect, not an error. Otherwise the value must
// be exactly four numbers in x, y, width, height order, for example [20, 40, 120, 44].
std::optional<Rect> frameOf(const json& node, std::string& error) {
  auto it = node.find("frame");
  if (it == node.end()) return Rect();
  if (!it->is_array() || it->size() != 4 ||
      !std::all_of(it->begin(), it->end(), [](const json& v) { return v.is_number(); })) {
    error = "a frame is [x, y, width, height]";
    return std::nullopt;
  }
  return Rect((*it)[0].get<double>(), (*it)[1].get<double>(), (*it)[2].get<double>(),
              (*it)[3].get<double>());
}

// Only "center" and "right" are recognised; anything else, including a misspelling, quietly falls
// back to left.
TextAlignment alignmentOf(const json& node) {
  const std::string a = text(node, "alignment", "left");
  if (a == "center") return TextAlignment::Center;
  if (a == "right") return TextAlignment::Right;
  return TextAlignment::Left;
}

// Returns nullptr for a name not listed here, which buildView reports as an unknown type. The
// drop-down starts with an empty frame and title; buildView sets both afterwards.
std::shared_ptr<View> makeView(const std::string& type) {
  if (type == "View") return std::make_shared<View>();
  if (type == "Label") return std::make_shared<Label>();
  if (type == "Button") return std::make_shared<Button>();
  if (type == "ImageView") return std::make_shared<ImageView>();
  if (type == "ScrollView") return std::make_shared<ScrollView>();
  if (type == "TextView") return std::make_shared<TextView>();
  if (type == "TextField") return std::make_shared<TextField>();
  if (type == "SegmentedControl") return std::make_shared<SegmentedControl>();
  if (type == "ActivityIndicator") return std::make_shared<ActivityIndicatorView>();
  if (type == "DropDown") return std::make_shared<DropDownMenu>(Rect(), "");
  if (type == "Toolbar") return std::make_shared<Toolbar>();
  if (type == "WebView") return std::make_shared<WebView>();
  return nullptr;
}

// The event a control's "action" wires.
ControlEvent primaryEvent(const View& view) {
  // Segmented controls and drop-downs report a value change and text fields an editing change.
  // Every other view gets touch-up-inside, and buildView later rejects views that are not
  // controls.
  if (dynamic_cast<const SegmentedControl*>(&view) || dynamic_cast<const DropDownMenu*>(&view))
    return ControlEvent::ValueChanged;
  if (dynamic_cast<const TextField*>(&view)) return ControlEvent::EditingChanged;
  return ControlEvent::TouchUpInside;
}

// Runs the owner's action by name; the control holds the owner weakly, as
// the owner's view tree holds the control.
Control::Action forward(ViewController& owner, const std::string& action) {
  // The action name is copied into the closure. If the controller has gone by the time the event
  // fires, the call is skipped.
  return [weak = owner.weak_from_this(), action](View* sender) {
    if (auto c = weak.lock()) c->performAction(action, sender);
  };
}

}  // namespace

// An empty name gives an empty path without asking the bundle; otherwise the result is whatever
// the main bundle's resourcePath finds, or empty.
std::filesystem::path imageResourcePath(const std::string& imageName) {
  if (imageName.empty()) return {};
  auto path = Bundle::main().resourcePath(imageName);
  return path ? *path : std::filesystem::path();
}

std::shared_ptr<Storyboard> Storyboard::named(const std::string& name) {
  return named(name, Bundle::main());
}

std::shared_ptr<ViewController> Storyboard::instantiate(const std::string& name,
                                                        const std::string& identifier,
                                                        std::string* error) {
  auto board = named(name);
  auto controller = board ? board->instantiateViewController(identifier) : nullptr;
  // The reason comes from the board when it loaded but could not build the scene, and from the
  // process-wide load error when the board itself failed to load.
  if (!controller && error) *error = board ? board->lastError() : lastLoadError();
  return controller;
}

std::shared_ptr<Storyboard> Storyboard::named(const std::string& name, const Bundle& bundle) {
  // "Main" looks up the resource "Main.storyboard.json".
  const std::string file = name + ".storyboard.json";
  auto path = bundle.resourcePath(file);
  if (!path) {
    setLoadError("no storyboard \"" + file + "\" in " + bundle.path().string());
    return nullptr;
  }
  auto data = readFile(*path);
  if (!data) {
    setLoadError("cannot read " + path->string());
    return nullptr;
  }
  // With exceptions off, malformed text parses to a discarded value, which is not an object, so
  // fromJSON rejects it with "not a JSON object".
  auto parsed = json::parse(*data, nullptr, false);
  std::string error;
  auto board = fromJSON(name, parsed, bundle.path(), &error);
  // Only failures touch the shared error; a successful load leaves any earlier message in place.
  if (!board) setLoadError(path->string() + ": " + error);
  return board;
}

std::shared_ptr<Storyboard> Storyboard::fromJSON(const std::string& name, const json& data,
                                                 std::filesystem::path resourceFolder,
                                                 std::string* error) {
  auto fail = [&](const char* why) -> std::shared_ptr<Storyboard> {
    if (error) *error = why;
    return nullptr;
  };
  if (!data.is_object()) return fail("not a JSON object");
  auto scenes = data.find("scenes");
  if (scenes == data.end() || !scenes->is_object()) return fail("no \"scenes\" object");
  // Only requires every scene to be an object with a string "class". Views, outlets and actions
  // are checked later, when a scene is instantiated, so a board that loads can still fail scene by
  // scene.
  for (const auto& [id, scene] : scenes->items()) {
    if (!scene.is_object() || !scene.contains("class") || !scene["class"].is_string())
      return fail("every scene needs a \"class\"");
  }
  // Uses new rather than make_shared because the constructor is private.
  std::shared_ptr<Storyboard> board(new Storyboard());
  board->name_ = name;
  board->initial_ = text(data, "initialScene");
  board->scenes_ = *scenes;
  board->resources_ = std::move(resourceFolder);
  return board;
}

std::string Storyboard::lastLoadError() {
  std::lock_guard lock(g_errorMutex);
  return g_loadError;
}

// The order is the json object's key order, which is sorted for the default nlohmann::json type.
std::vector<std::string> Storyboard::sceneIdentifiers() const {
  std::vector<std::string> ids;
  for (const auto& [id, scene] : scenes_.items()) ids.push_back(id);
  return ids;
}

std::filesystem::path Storyboard::imagePath(const std::string& imageName) const {
  if (imageName.empty()) return {};
  const auto path = resources_ / imageName;
  std::error_code ec;
  // The error_code overload turns a filesystem failure into "not a regular file" instead of an
  // exception, so a missing file, a directory or an unreadable path all give an empty path.
  return std::filesystem::is_regular_file(path, ec) ? path : std::filesystem::path();
}

std::shared_ptr<ViewController> Storyboard::instantiateInitialViewController() {
  if (initial_.empty()) {
    error_ = "storyboard \"" + name_ + "\" has no initial scene";
    return nullptr;
  }
  return instantiateViewController(initial_);
}

std::shared_ptr<ViewController> Storyboard::instantiateViewController(
    const std::string& identifier) {
  // Cleared first so that lastError() describes only this call; after a success it stays empty.
  error_.clear();
  auto scene = scenes_.find(identifier);
  if (scene == scenes_.end()) {
    error_ = "no scene \"" + identifier + "\" in storyboard \"" + name_ + "\"";
    return nullptr;
  }
  // fromJSON already required a string "class" in every scene, and scenes_ is set nowhere else, so
  // this get meets no other type.
  const std::string cls = (*scene)["class"].get<std::string>();
  auto controller = ClassRegistry::shared().create(cls);
  if (!controller) {
    error_ = "class \"" + cls + "\" of scene \"" + identifier + "\" is not registered";
    return nullptr;
  }
  controller->storyboardName = name_;
  controller->restorationIdentifier = identifier;
  if (auto t = text(*scene, "title"); !t.empty()) controller->title = t;
  // An absent, unknown or "fullScreen" value leaves modalPresentationStyle as the class set it;
  // only the three names below change it.
  const std::string style = text(*scene, "presentation", "fullScreen");
  if (style == "overFullScreen")
    controller->modalPresentationStyle = ModalPresentationStyle::OverFullScreen;
  if (style == "overCurrentContext")
    controller->modalPresentationStyle = ModalPresentationStyle::OverCurrentContext;
  if (style == "pageSheet") controller->modalPresentationStyle = ModalPresentationStyle::PageSheet;

  std::string error;
  std::shared_ptr<View> root;
  if (auto node = scene->find("view"); node != scene->end()) {
    // A scene is laid out upright at the screen's size; turned, its views
    // then follow the screen as their autoresizing says.
    json upright = *node;
    // Only a missing frame is filled in, with the screen size swapped if needed so that width <=
    // height. A 667x375 landscape screen gives [0, 0, 375, 667]. The node is copied, so the stored
    // scene stays unchanged for later instantiations.
    if (upright.is_object() && !upright.contains("frame")) {
      Size size = Screen::main().bounds().size;
      if (size.width > size.height) std::swap(size.width, size.height);
      upright["frame"] = {0, 0, size.width, size.height};
    }
    root = buildView(upright, *controller, error);
    if (!root) {
      error_ = "scene \"" + identifier + "\": " + error;
      return nullptr;
    }
  } else {
    // A scene without "view" gets a plain white root view.
    root = std::make_shared<View>();
    root->backgroundColor = Color::white();
  }
  // A scene's root view takes the screen's size unless the scene sets one.
  if (root->frame().size == Size{}) root->setFrame(Screen::main().bounds());
  controller->setView(root);

  // Outlets are connected after the whole tree exists, so they can name a view at any depth below
  // the root. connectOutlet decides whether the class has that property and whether it accepts
  // that view's type.
  if (auto outlets = scene->find("outlets"); outlets != scene->end()) {
    if (!outlets->is_object()) {
      error_ = "scene \"" + identifier + "\": \"outlets\" is not an object";
      return nullptr;
    }
    for (const auto& [property, viewName] : outlets->items()) {
      // A view name that is not a string also gives null and is reported as naming no view.
      auto view = viewName.is_string() ? root->viewNamed(viewName.get<std::string>()) : nullptr;
      if (!view) {
        error_ = "scene \"" + identifier + "\": outlet \"" + property + "\" names no view";
        return nullptr;
      }
      if (!controller->connectOutlet(property, view)) {
        error_ = "scene \"" + identifier + "\": class \"" + cls + "\" has no outlet \"" + property +
                 "\" of type " + view->typeName();
        return nullptr;
      }
    }
  }
  return controller;
}

// Builds one node and then, depth first, its subviews. The first error anywhere stops the build,
// leaves its message in `error` and returns nullptr, dropping the partly built tree.
std::shared_ptr<View> Storyboard::buildView(const json& node, ViewController& owner,
                                            std::string& error) const {
  if (!node.is_object()) {
    error = "a view is a JSON object";
    return nullptr;
  }
  const std::string type = text(node, "type", "View");
  auto view = makeView(type);
  if (!view) {
    error = "unknown view type \"" + type + "\"";
    return nullptr;
  }
  auto frame = frameOf(node, error);
  if (!frame) return nullptr;
  view->setFrame(*frame);
  view->name = text(node, "name");
  view->hidden = flag(node, "hidden", false);
  view->alpha = number(node, "alpha", 1.0);
  view->userInteractionEnabled = flag(node, "userInteractionEnabled", true);
  view->tag = static_cast<int>(number(node, "tag", 0));
  view->cornerRadius = number(node, "cornerRadius", 0);
  view->fillsSuperview = flag(node, "fill", false);
  // Frame and common keys are applied before the type-specific blocks; a failure here returns
  // before any subview is built.
  if (!autoresizingOf(node, view->autoresizingMask, error)) return nullptr;
  if (!color(node, "backgroundColor", view->backgroundColor, error)) return nullptr;

  // Each block below runs whenever its cast succeeds, so a view that is several of these types
  // takes the keys of every matching block. Keys meant for other types are ignored.
  if (auto* label = dynamic_cast<Label*>(view.get())) {
    label->text = text(node, "text");
    label->fontSize = number(node, "fontSize", label->fontSize);
    label->alignment = alignmentOf(node);
    // A label shows one line unless "lines" says otherwise.
    label->numberOfLines = static_cast<int>(number(node, "lines", 1));
    if (!color(node, "textColor", label->textColor, error)) return nullptr;
  }
  if (auto* control = dynamic_cast<Control*>(view.get())) {
    control->enabled = flag(node, "enabled", true);
  }
  if (auto* button = dynamic_cast<Button*>(view.get())) {
    button->title = text(node, "title");
    button->fontSize = number(node, "fontSize", button->fontSize);
    button->imageName = text(node, "image");
    if (!color(node, "titleColor", button->titleColor, error)) return nullptr;
  }
  if (auto* image = dynamic_cast<ImageView*>(view.get())) {
    image->imageName = text(node, "image");
    // "aspectFit" and unrecognised names assign nothing, leaving the ImageView's own contentMode.
    const std::string mode = text(node, "contentMode", "aspectFit");
    if (mode == "scaleToFill") image->contentMode = ContentMode::ScaleToFill;
    if (mode == "aspectFill") image->contentMode = ContentMode::ScaleAspectFill;
    if (mode == "center") image->contentMode = ContentMode::Center;
  }
  if (auto* scroll = dynamic_cast<ScrollView*>(view.get())) {
    scroll->scrollEnabled = flag(node, "scrollEnabled", true);
    // Set only when the value is exactly two numbers; any other shape keeps the default without an
    // error.
    if (auto size = node.find("contentSize"); size != node.end() && size->is_array() &&
                                              size->size() == 2 && (*size)[0].is_number() &&
                                              (*size)[1].is_number())
      scroll->contentSize = Size{(*size)[0].get<double>(), (*size)[1].get<double>()};
  }
  if (auto* textView = dynamic_cast<TextView*>(view.get())) {
    textView->fontSize = number(node, "fontSize", textView->fontSize);
    textView->editable = flag(node, "editable", false);
    if (!color(node, "textColor", textView->textColor, error)) return nullptr;
    textView->setText(text(node, "text"));
  }
  if (auto* field = dynamic_cast<TextField*>(view.get())) {
    field->text = text(node, "text");
    field->placeholder = text(node, "placeholder");
    field->fontSize = number(node, "fontSize", field->fontSize);
    field->secureTextEntry = flag(node, "secure", false);
    const std::string keyboard = text(node, "keyboard", "default");
    if (keyboard == "numberPad") field->keyboardType = KeyboardType::NumberPad;
    if (keyboard == "email") field->keyboardType = KeyboardType::Email;
    if (keyboard == "url") field->keyboardType = KeyboardType::URL;
  }
  if (auto* segmented = dynamic_cast<SegmentedControl*>(view.get())) {
    if (auto segs = node.find("segments"); segs != node.end() && segs->is_array()) {
      for (const auto& s : *segs) {
        if (s.is_string()) segmented->segments.push_back(s.get<std::string>());
      }
    }
    // Defaults to -1 when absent. Non-string segments are skipped, so indices count only the
    // string entries.
    segmented->selectedSegmentIndex = static_cast<int>(number(node, "selectedSegment", -1));
  }
  if (auto* spinner = dynamic_cast<ActivityIndicatorView*>(view.get())) {
    spinner->hidesWhenStopped = flag(node, "hidesWhenStopped", true);
    // When the spinner is not animating and hides when stopped, it starts hidden, overriding a
    // "hidden": false read above.
    if (flag(node, "animating", false)) {
      spinner->startAnimating();
    } else if (spinner->hidesWhenStopped) {
      spinner->hidden = true;
    }
  }
  if (auto* dropDown = dynamic_cast<DropDownMenu*>(view.get())) {
    dropDown->title = text(node, "title");
    if (auto rows = node.find("rows"); rows != node.end() && rows->is_array()) {
      for (const auto& r : *rows) {
        if (r.is_string()) dropDown->rows.push_back(r.get<std::string>());
      }
    }
  }
  if (auto* toolbar = dynamic_cast<Toolbar*>(view.get())) {
    if (auto items = node.find("items"); items != node.end() && items->is_array()) {
      for (const auto& item : *items) {
        const std::string system = text(item, "system");
        const std::string action = text(item, "action");
        // Each item's action is checked against the controller before the item is made, so a
        // misspelt action fails the scene instead of doing nothing when tapped. Item taps call
        // performAction with no sender.
        if (!action.empty() && !owner.hasAction(action)) {
          error = "class \"" + owner.className + "\" has no action \"" + action + "\"";
          return nullptr;
        }
        BarButtonItem::Action run;
        if (!action.empty()) {
          run = [weak = owner.weak_from_this(), action](BarButtonItem&) {
            if (auto c = weak.lock()) c->performAction(action, nullptr);
          };
        }
        std::shared_ptr<BarButtonItem> made;
        // "done" and "flexibleSpace" make system items, and a flexible space takes no action. Any
        // other value, or none, makes an item titled by its "title" key.
        if (system == "done") {
          made = std::make_shared<BarButtonItem>(BarButtonItem::SystemItem::Done, run, action);
        } else if (system == "flexibleSpace") {
          made = std::make_shared<BarButtonItem>(BarButtonItem::SystemItem::FlexibleSpace);
        } else {
          made = std::make_shared<BarButtonItem>(text(item, "title"), run, action);
        }
        made->name = text(item, "name");
        toolbar->items.push_back(made);
      }
    }
  }

  // Actions: "action" for the control's main event, "actions" by event.
  std::vector<std::pair<ControlEvent, std::string>> wiring;
  // The main-event pair goes first, followed by every "actions" entry; each pair is registered
  // separately, so a control can carry both.
  if (auto one = text(node, "action"); !one.empty()) wiring.emplace_back(primaryEvent(*view), one);
  if (auto many = node.find("actions"); many != node.end()) {
    if (!many->is_object()) {
      error = "\"actions\" maps event names to action names";
      return nullptr;
    }
    for (const auto& [event, action] : many->items()) {
      auto e = controlEventFromName(event);
      // A non-string action name is reported under the same unknown-event message.
      if (!e || !action.is_string()) {
        error = "unknown control event \"" + event + "\"";
        return nullptr;
      }
      wiring.emplace_back(*e, action.get<std::string>());
    }
  }
  // The Control check comes before the action lookup, so an action on a plain View fails as "sends
  // no actions" without the controller being asked.
  if (!wiring.empty()) {
    auto* control = dynamic_cast<Control*>(view.get());
    if (!control) {
      error = "view \"" + view->name + "\" of type " + type + " sends no actions";
      return nullptr;
    }
    for (const auto& [event, action] : wiring) {
      if (!owner.hasAction(action)) {
        error = "class \"" + owner.className + "\" has no action \"" + action + "\"";
        return nullptr;
      }
      // Each target gets its own forwarding closure holding the controller weakly.
      control->addTarget(event, action, forward(owner, action));
    }
  }

  // Children are added in list order, so later entries sit above earlier ones in the subview list.
  if (auto subs = node.find("subviews"); subs != node.end()) {
    if (!subs->is_array()) {
      error = "\"subviews\" is a list";
      return nullptr;
    }
    for (const auto& sub : *subs) {
      auto child = buildView(sub, owner, error);
      if (!child) return nullptr;
      view->addSubview(child);
    }
  }
  return view;
}

}  // namespace device::ui
