#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device/ui/geometry.h"

namespace device::ui {

// An equality between one edge of a view and the same edge of another, as
// the layout system keeps it: first.edge = second.edge * multiplier + constant.
// A Height constraint without a second view fixes the first view's height
// to the constant.
struct LayoutConstraint {
  enum class Edge { Top, Left, Bottom, Right, Height };
  class View* first = nullptr;
  Edge edge = Edge::Top;
  class View* second = nullptr;
  double multiplier = 1.0;
  double constant = 0.0;
};

// A rectangle of the screen and the views inside it. A view owns its
// subviews; a subview knows its superview without owning it. Names are the
// identifiers that storyboards give views, so code, front ends and tests can
// find them.
class View : public std::enable_shared_from_this<View> {
 public:
  explicit View(Rect frame = {});
  virtual ~View();
  View(const View&) = delete;
  View& operator=(const View&) = delete;

  // The kind of view, as storyboards and front ends name it.
  virtual std::string typeName() const { return "View"; }

  std::string name;
  Color backgroundColor = Color::clear();
  bool hidden = false;
  double alpha = 1.0;
  bool userInteractionEnabled = true;
  int tag = 0;
  double cornerRadius = 0;
  // Keeps the view as large as its superview whenever that one changes size.
  bool fillsSuperview = false;
  // The parts of the frame that take up a change of the superview's size,
  // shared equally among them (the device turning): a view flexible in its
  // top margin stays at the bottom, one flexible in width stretches. With
  // none, the frame stays as it is.
  enum Autoresizing : unsigned {
    FlexibleLeftMargin = 1u << 0,
    FlexibleWidth = 1u << 1,
    FlexibleRightMargin = 1u << 2,
    FlexibleTopMargin = 1u << 3,
    FlexibleHeight = 1u << 4,
    FlexibleBottomMargin = 1u << 5,
  };
  unsigned autoresizingMask = 0;

  // Drawn moved by this translation; the frame stays as it is.
  AffineTransform transform;

  const Rect& frame() const { return frame_; }
  void setFrame(const Rect& frame);
  Rect bounds() const { return Rect(0, 0, frame_.width(), frame_.height()); }
  // Where the subviews' coordinates start inside this view: a scroll view
  // shows its content moved by its offset.
  virtual Point contentOrigin() const { return {}; }

  void addSubview(std::shared_ptr<View> view);
  void removeFromSuperview();
  void bringSubviewToFront(const View* view);
  const std::vector<std::shared_ptr<View>>& subviews() const { return subviews_; }
  View* superview() const { return superview_; }
  bool isDescendantOf(const View* ancestor) const;

  // This view or the first view below it (depth first) with the name.
  std::shared_ptr<View> viewNamed(const std::string& name);
  template <typename T>
  std::shared_ptr<T> find(const std::string& name) {
    return std::dynamic_pointer_cast<T>(viewNamed(name));
  }

  // Shown on screen as far as this view and its superviews go.
  bool isVisible() const;
  // Reacts to touches: visible, interaction enabled along the chain.
  bool acceptsTouches() const;

  // Constraints held by this view (edges of its subviews to its own edges).
  void addConstraint(LayoutConstraint constraint);
  const std::vector<LayoutConstraint>& constraints() const { return constraints_; }
  // Applies the constraints and the fill rule to the subviews.
  void layoutSubviews();

  // Animates view changes: `animations` makes the changes (they take effect
  // at once in the model), and `completion`, when given, runs on the main
  // run loop `duration` seconds later with true, so a manual clock drives
  // it. The animation cannot be stopped, as a completion never sees false
  // here; callers that may be gone by then hold themselves weakly.
  static void animate(double duration, const std::function<void()>& animations,
                      std::function<void(bool finished)> completion = {});
  // The duration of the last animation started, for front ends and tests.
  static double lastAnimationDuration();

  // Ends editing of any text field at or below this view.
  virtual bool endEditing(bool force);

 protected:
  virtual void frameDidChange() {}

 private:
  void resizeSubviews(Size old);
  Rect frame_;
  std::vector<std::shared_ptr<View>> subviews_;
  View* superview_ = nullptr;
  std::vector<LayoutConstraint> constraints_;
};

}  // namespace device::ui
