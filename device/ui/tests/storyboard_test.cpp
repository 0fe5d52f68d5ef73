/*
 * Tests storyboards loaded from "<name>.storyboard.json" files in the main bundle. They check that
 * instantiating a scene builds a registered controller class, wires named outlets and actions to
 * the views it describes, and defers building the views until presentation. SetUp registers
 * CounterViewController and points the main bundle at a temporary Test.app directory. Tests then
 * write board files with writeBoard before calling Storyboard::named. Malformed boards fail to
 * load. Scenes that do not match their class fail only when instantiated, with the reason left in
 * lastError().
 */
#include "device/ui/storyboard.h"

#include <gtest/gtest.h>

#include <fstream>

#include "device/foundation/bundle.h"
#include "device/ui/class_registry.h"
#include "device/ui/controls.h"
#include "device/ui/device.h"
#include "device/ui/view_controller.h"
#include "testsupport/temp_home.h"

namespace {

using namespace device::ui;

// A screen with two outlets and two actions, as a storyboard wires them.
class CounterViewController : public ViewController {
 public:
  // Outlets and actions are bound by name in the constructor, before any storyboard connects them.
  // pushAdd writes to labelCount, so it relies on that outlet being wired before the button is
  // tapped.
  CounterViewController() {
    bindOutlet("labelCount", labelCount);
    bindOutlet("buttonAdd", buttonAdd);
    bindAction("pushAdd", [this](View* sender) {
      ++count;
      lastSender = sender;
      labelCount->text = std::to_string(count);
    });
    bindAction("changeMode", [this](View*) { ++modeChanges; });
  }
  // Checks that both outlets are already connected when the view-loading hook runs.
  void viewDidLoad() override { loadedWithOutlets = labelCount && buttonAdd; }

  std::shared_ptr<Label> labelCount;
  std::shared_ptr<Button> buttonAdd;
  int count = 0;
  int modeChanges = 0;
  View* lastSender = nullptr;
  bool loadedWithOutlets = false;
};

class StoryboardTest : public testsupport::DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    // The scene's "class" string is resolved through this registry, so an unregistered name cannot
    // be instantiated.
    ClassRegistry::shared().registerClass<CounterViewController>("CounterViewController");
    dir_ = tempPath() / "Test.app";
    std::filesystem::create_directories(dir_);
    // A bundle needs an Info.json with an identifier; setMainBundlePath makes Storyboard::named
    // look for board files in this directory.
    std::ofstream(dir_ / "Info.json") << R"({"CFBundleIdentifier": "com.ridor.ui"})";
    device::Bundle::setMainBundlePath(dir_);
  }

  void writeBoard(const std::string& name, const nlohmann::json& board) {
    // Board files are named after the storyboard with the suffix .storyboard.json, written as
    // indented JSON.
    std::ofstream(dir_ / (name + ".storyboard.json")) << board.dump(2);
  }

  // One scene for CounterViewController. Its root view holds a label, a button and a segmented
  // control, each with a "name". Frames are x, y, width, height. "outlets" maps each outlet name
  // to a subview name. The button and the segmented control each name an action the class binds.
  static nlohmann::json counterScene() {
    return {{"class", "CounterViewController"},
            {"presentation", "overFullScreen"},
            {"view",
             {{"type", "View"},
              {"backgroundColor", "#102030"},
              {"subviews",
               {{{"type", "Label"},
                 {"name", "count"},
                 {"frame", {10, 20, 100, 30}},
                 {"text", "0"},
                 {"alignment", "center"}},
                {{"type", "Button"},
                 {"name", "add"},
                 {"frame", {10, 60, 100, 44}},
                 {"title", "Add"},
                 {"action", "pushAdd"}},
                {{"type", "SegmentedControl"},
                 {"name", "mode"},
                 {"segments", {"A", "B"}},
                 {"selectedSegment", 0},
                 {"action", "changeMode"}}}}}},
            {"outlets", {{"labelCount", "count"}, {"buttonAdd", "add"}}}};
  }

  std::filesystem::path dir_;
};

TEST_F(StoryboardTest, BuildsTheSceneWiresOutletsAndActionsAndLoadsOnPresentation) {
  // The board's initialScene names the scene that instantiateInitialViewController builds.
  writeBoard("Board", {{"initialScene", "Counter"}, {"scenes", {{"Counter", counterScene()}}}});
  auto board = Storyboard::named("Board");
  ASSERT_TRUE(board) << Storyboard::lastLoadError();
  EXPECT_EQ(board->sceneIdentifiers(), std::vector<std::string>{"Counter"});

  auto made = board->instantiateInitialViewController();
  ASSERT_TRUE(made) << board->lastError();
  auto counter = std::dynamic_pointer_cast<CounterViewController>(made);
  ASSERT_TRUE(counter);
  // The instantiated controller carries its class name, scene identifier and board name, and takes
  // its presentation style from "overFullScreen".
  EXPECT_EQ(counter->className, "CounterViewController");
  EXPECT_EQ(counter->restorationIdentifier, "Counter");
  EXPECT_EQ(counter->storyboardName, "Board");
  EXPECT_EQ(counter->modalPresentationStyle, ModalPresentationStyle::OverFullScreen);
  // Instantiation alone builds no views; they are created when the controller is presented.
  EXPECT_FALSE(counter->isViewLoaded());

  auto root = std::make_shared<ViewController>();
  ASSERT_TRUE(root->presentViewController(counter, true));
  EXPECT_TRUE(counter->loadedWithOutlets);
  // The root view takes the screen; values come from the file.
  EXPECT_EQ(counter->view()->frame(), Screen::main().bounds());
  // A six-digit colour from the file reads back with an opaque alpha of FF appended.
  EXPECT_EQ(counter->view()->backgroundColor.hex(), "#102030FF");
  EXPECT_EQ(counter->labelCount->frame(), Rect(10, 20, 100, 30));
  EXPECT_EQ(counter->labelCount->alignment, TextAlignment::Center);

  // tap() returns true when the button sends its action; here pushAdd runs with the button as
  // sender.
  EXPECT_TRUE(counter->buttonAdd->tap());
  EXPECT_EQ(counter->count, 1);
  EXPECT_EQ(counter->lastSender, counter->buttonAdd.get());
  EXPECT_EQ(counter->labelCount->text, "1");
  EXPECT_EQ(counter->buttonAdd->actionNames(ControlEvent::TouchUpInside),
            std::vector<std::string>{"pushAdd"});
  auto mode = counter->view()->find<SegmentedControl>("mode");
  ASSERT_TRUE(mode);
  // Selecting segment 1 sends the control's changeMode action.
  EXPECT_TRUE(mode->select(1));
  EXPECT_EQ(counter->modeChanges, 1);

  // A disabled or hidden button does not send its action.
  counter->buttonAdd->enabled = false;
  EXPECT_FALSE(counter->buttonAdd->tap());
  counter->buttonAdd->enabled = true;
  counter->buttonAdd->hidden = true;
  EXPECT_FALSE(counter->buttonAdd->tap());
  EXPECT_EQ(counter->count, 1);
}

TEST_F(StoryboardTest, RefusesScenesThatDoNotMatchTheirClass) {
  struct Case {
    const char* what;
    nlohmann::json scene;
    const char* error;
  };
  auto withOutlets = [](nlohmann::json outlets) {
    auto s = counterScene();
    s["outlets"] = std::move(outlets);
    return s;
  };
  auto withButtonAction = [](const char* action) {
    auto s = counterScene();
    s["view"]["subviews"][1]["action"] = action;
    return s;
  };
  auto withType = [](const char* type) {
    auto s = counterScene();
    s["view"]["subviews"][0]["type"] = type;
    return s;
  };
  // Each case spoils one part of a copy of counterScene. Pointing labelCount at the button "add"
  // counts as "has no outlet", because the outlet was bound for a Label.
  const std::vector<Case> cases = {
      {"unregistered class", {{"class", "NoSuchController"}}, "is not registered"},
      {"unknown outlet", withOutlets({{"labelMissing", "count"}}), "has no outlet"},
      {"outlet names no view", withOutlets({{"labelCount", "nothing"}}), "names no view"},
      {"outlet of the wrong type", withOutlets({{"labelCount", "add"}}), "has no outlet"},
      {"unknown action", withButtonAction("pushNothing"), "has no action"},
      {"unknown view type", withType("Hologram"), "unknown view type"},
      {"label with an action",
       [] {
         auto s = counterScene();
         s["view"]["subviews"][0]["action"] = "pushAdd";
         return s;
       }(),
       "sends no actions"},
  };
  nlohmann::json scenes = nlohmann::json::object();
  // All bad scenes go into one board named S0, S1 and so on; the board still loads, because scenes
  // are checked only when instantiated.
  for (std::size_t i = 0; i < cases.size(); ++i) scenes["S" + std::to_string(i)] = cases[i].scene;
  writeBoard("Bad", {{"scenes", scenes}});
  auto board = Storyboard::named("Bad");
  ASSERT_TRUE(board);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    // lastError() holds the reason of the latest failed instantiation, checked by substring.
    EXPECT_FALSE(board->instantiateViewController("S" + std::to_string(i)));
    EXPECT_NE(board->lastError().find(cases[i].error), std::string::npos) << board->lastError();
  }
  EXPECT_FALSE(board->instantiateViewController("Missing"));
  // The board has no initialScene, so there is nothing to build, just as for the unknown scene
  // "Missing".
  EXPECT_FALSE(board->instantiateInitialViewController());

  // Loading itself fails for a missing file, text that is not JSON, and a "scenes" value that is
  // not an object.
  EXPECT_FALSE(Storyboard::named("Absent"));
  std::ofstream(dir_ / "Broken.storyboard.json") << "{ not json";
  EXPECT_FALSE(Storyboard::named("Broken"));
  writeBoard("NoScenes", {{"scenes", 3}});
  EXPECT_FALSE(Storyboard::named("NoScenes"));
}

TEST_F(StoryboardTest, EachInstantiationMakesANewControllerWithItsOwnViews) {
  writeBoard("Board", {{"scenes", {{"Counter", counterScene()}}}});
  auto board = Storyboard::named("Board");
  ASSERT_TRUE(board);
  auto a =
      std::dynamic_pointer_cast<CounterViewController>(board->instantiateViewController("Counter"));
  auto b =
      std::dynamic_pointer_cast<CounterViewController>(board->instantiateViewController("Counter"));
  ASSERT_TRUE(a && b);
  // Each call builds a new controller with its own views, so a tap on a's button changes only a's
  // count.
  EXPECT_NE(a, b);
  EXPECT_NE(a->buttonAdd, b->buttonAdd);
  a->buttonAdd->tap();
  EXPECT_EQ(a->count, 1);
  EXPECT_EQ(b->count, 0);
  // A control outliving its controller sends nothing.
  auto button = a->buttonAdd;
  a.reset();
  // The button keeps its own reference after the controller is released; tapping it then must not
  // reach the freed controller, and tap() still reports true.
  EXPECT_TRUE(button->tap());
}

}  // namespace
