#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/ui/view.h"

namespace device::ui {

enum class ControlEvent {
  TouchUpInside,
  ValueChanged,
  EditingDidBegin,
  EditingChanged,
  EditingDidEnd
};
const char* controlEventName(ControlEvent event);
std::optional<ControlEvent> controlEventFromName(const std::string& name);

// A view that sends actions to targets when the user works it.
class Control : public View {
 public:
  using Action = std::function<void(View* sender)>;
  using View::View;
  std::string typeName() const override { return "Control"; }

  bool enabled = true;

  // `actionName` is what front ends show (the storyboard's action name).
  void addTarget(ControlEvent event, std::string actionName, Action action);
  void removeAllTargets();
  // The names of the actions wired to an event, in wiring order.
  std::vector<std::string> actionNames(ControlEvent event) const;
  bool hasTargets(ControlEvent event) const;
  void sendActions(ControlEvent event);

  // Whether the user can work the control now.
  bool isUsable() const { return enabled && acceptsTouches(); }

 private:
  struct Target {
    ControlEvent event;
    std::string name;
    Action action;
  };
  std::vector<Target> targets_;
};

enum class TextAlignment { Left, Center, Right };

class Label : public View {
 public:
  using View::View;
  std::string typeName() const override { return "Label"; }
  std::string text;
  Color textColor = Color::black();
  double fontSize = 17;
  TextAlignment alignment = TextAlignment::Left;
  int numberOfLines = 1;  // 0: as many as needed
};

class Button : public Control {
 public:
  using Control::Control;
  std::string typeName() const override { return "Button"; }
  std::string title;
  Color titleColor = Color::systemBlue();
  double fontSize = 17;
  // Resource name of the button's image in the main bundle; empty for none.
  std::string imageName;
  // A tap by the user: sends TouchUpInside when the button is usable.
  bool tap();
};

enum class ContentMode { ScaleToFill, ScaleAspectFit, ScaleAspectFill, Center };

class ImageView : public View {
 public:
  using View::View;
  std::string typeName() const override { return "ImageView"; }
  // Resource name in the main bundle ("logo_v.png"); empty for none.
  std::string imageName;
  ContentMode contentMode = ContentMode::ScaleAspectFit;
};

// A view that scrolls a content larger than itself.
class ScrollView : public View {
 public:
  using View::View;
  std::string typeName() const override { return "ScrollView"; }
  Size contentSize;
  const Point& contentOffset() const { return contentOffset_; }
  // Moves the content; the offset stays within the content.
  virtual void setContentOffset(Point offset, bool animated);
  bool scrollEnabled = true;
  Point contentOrigin() const override { return contentOffset_; }

 protected:
  // A new size keeps the offset within the content.
  void frameDidChange() override { setContentOffset(contentOffset_, false); }
  Point contentOffset_;
};

// A range of a text: a byte offset and a length.
struct TextRange {
  std::size_t location = 0;
  std::size_t length = 0;
};

// A scrolling text. The content is the text in lines of `lineHeight()`
// points, so scrolling a range into view moves the offset to its line.
class TextView : public ScrollView {
 public:
  using ScrollView::ScrollView;
  std::string typeName() const override { return "TextView"; }

  const std::string& text() const { return text_; }
  void setText(std::string text);
  void appendText(const std::string& more);
  Color textColor = Color::black();
  double fontSize = 14;
  bool editable = false;

  double lineHeight() const { return fontSize * 1.2; }
  std::size_t lineCount() const;
  // Scrolls the least distance that shows the line holding the range's start
  // whole.
  void scrollRangeToVisible(TextRange range);
  // The first line the view shows whole at its current offset (from 0), and
  // those lines: every line that lies wholly inside the frame, or the first
  // line under the offset when the frame is lower than one line.
  std::size_t firstVisibleLine() const;
  std::vector<std::string> visibleLines() const;

 private:
  void updateContentSize();
  std::string text_;
  std::size_t lineBreaks_ = 0;  // '\n' in text_, kept as text is appended
};

enum class KeyboardType { Default, NumberPad, Email, URL };

class TextField : public Control {
 public:
  using Control::Control;
  std::string typeName() const override { return "TextField"; }
  std::string text;
  std::string placeholder;
  Color textColor = Color::black();
  double fontSize = 17;
  KeyboardType keyboardType = KeyboardType::Default;
  bool secureTextEntry = false;
  // Shown above the keyboard while the field is edited (a toolbar).
  std::shared_ptr<View> inputAccessoryView;

  bool isEditing() const { return editing_; }
  bool becomeFirstResponder();
  bool resignFirstResponder();
  // The user types: the field starts editing, takes the text and tells its
  // targets.
  bool type(const std::string& newText);
  bool endEditing(bool force) override;

 private:
  bool editing_ = false;
};

class SegmentedControl : public Control {
 public:
  using Control::Control;
  std::string typeName() const override { return "SegmentedControl"; }
  std::vector<std::string> segments;
  // -1 when no segment is selected. Setting it in code sends nothing.
  int selectedSegmentIndex = -1;
  Color tintColor = Color::systemBlue();
  // The user picks a segment: selects it and sends ValueChanged.
  bool select(int index);
};

class ActivityIndicatorView : public View {
 public:
  using View::View;
  std::string typeName() const override { return "ActivityIndicator"; }
  bool hidesWhenStopped = true;
  bool isAnimating() const { return animating_; }
  void startAnimating();
  void stopAnimating();

 private:
  bool animating_ = false;
};

class DropDownMenu;

// Told when the user picks a row of a drop-down menu.
class DropDownMenuDelegate {
 public:
  virtual ~DropDownMenuDelegate() = default;
  virtual void dropDownMenuDidSelectRow(DropDownMenu& menu, int row) = 0;
};

// A button that opens a list of rows; picking a row shows it as the title
// and tells the delegate.
class DropDownMenu : public Control {
 public:
  DropDownMenu(Rect frame, std::string title);
  std::string typeName() const override { return "DropDown"; }

  std::string title;
  std::vector<std::string> rows;
  std::weak_ptr<DropDownMenuDelegate> delegate;

  std::size_t numberOfRows() const { return rows.size(); }
  bool isOpen() const { return open_; }
  // A tap on the menu opens or closes the list.
  bool tap();
  // The user picks a row (the list need not be open first).
  bool selectRow(int row);

 private:
  bool open_ = false;
};

// An item of a toolbar or navigation bar.
class BarButtonItem {
 public:
  enum class SystemItem { None, Done, FlexibleSpace };
  using Action = std::function<void(BarButtonItem& sender)>;

  BarButtonItem(std::string title, Action action, std::string actionName = {});
  BarButtonItem(SystemItem item, Action action = {}, std::string actionName = {});

  std::string name;
  std::string title;
  SystemItem systemItem = SystemItem::None;
  bool enabled = true;
  std::string actionName;
  // What the item shows: its title, "Done" for the system Done item.
  std::string displayTitle() const;
  bool tap();

 private:
  Action action_;
};

class Toolbar : public View {
 public:
  using View::View;
  std::string typeName() const override { return "Toolbar"; }
  std::vector<std::shared_ptr<BarButtonItem>> items;
  // Takes the standard toolbar height, keeping the width.
  void sizeToFit();
  std::shared_ptr<BarButtonItem> itemNamed(const std::string& nameOrTitle) const;
};

}  // namespace device::ui
