/*
 * Implements the hex form of colours and the view tree: ownership of subviews, their resizing when
 * a view changes size, and constraint layout. setFrame is the hub. A change of size passes the
 * difference to autoresizing subviews and then reruns layoutSubviews, whose own setFrame calls
 * carry the layout down the tree. addSubview and addConstraint rerun layoutSubviews too. animate
 * applies its changes at once and defers only the completion.
 */
#include "device/ui/view.h"

#include <algorithm>
#include <cstdio>

#include "device/foundation/run_loop.h"

namespace device::ui {

std::optional<Color> Color::fromHex(const std::string& text) {
  // Only "#RRGGBB" and "#RRGGBBAA" are read; with the short form, alpha stays 255.
  if (text.size() != 7 && text.size() != 9) return std::nullopt;
  if (text[0] != '#') return std::nullopt;
  unsigned v[4] = {0, 0, 0, 255};
  // Byte i comes from characters 1 + 2i and 2 + 2i, which gives three bytes for 7 characters and
  // four for 9; "#FF8000" yields 255, 128, 0 and an opacity of 1.
  for (std::size_t i = 0; i * 2 + 1 < text.size(); ++i) {
    unsigned byte = 0;
    for (std::size_t k = 1 + i * 2; k < 3 + i * 2; ++k) {
      const char c = text[k];
      byte <<= 4;
      if (c >= '0' && c <= '9') {
        byte |= static_cast<unsigned>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        byte |= static_cast<unsigned>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        byte |= static_cast<unsigned>(c - 'A' + 10);
      } else {
        return std::nullopt;
      }
    }
    v[i] = byte;
  }
  return Color{v[0] / 255.0, v[1] / 255.0, v[2] / 255.0, v[3] / 255.0};
}

std::string Color::hex() const {
  // Components are clamped and rounded, so 0.5 gives 127.5 + 0.5, which is 0x80. The output always
  // includes alpha: eight digits after '#', which fits in out with its terminator.
  auto byte = [](double c) { return static_cast<unsigned>(std::clamp(c, 0.0, 1.0) * 255.0 + 0.5); };
  char out[10];
  std::snprintf(out, sizeof out, "#%02X%02X%02X%02X", byte(red), byte(green), byte(blue),
                byte(alpha));
  return out;
}

View::View(Rect frame) : frame_(frame) {}

View::~View() {
  // Subviews that others still hold no longer have a superview.
  for (const auto& sub : subviews_) sub->superview_ = nullptr;
}

void View::setFrame(const Rect& frame) {
  const Size old = frame_.size;
  // A move alone only calls frameDidChange; subviews are resized and laid out again only when the
  // size changes.
  const bool resized = frame.size != old;
  frame_ = frame;
  frameDidChange();
  if (resized) {
    resizeSubviews(old);
    layoutSubviews();
  }
}

void View::resizeSubviews(Size old) {
  // One axis: the change goes in equal shares to the flexible parts.
  auto follow = [](double change, bool before, bool size, bool after, double& origin,
                   double& extent) {
    // A width change from 100 to 160 with a flexible left margin and width gives two parts, so x
    // and width each grow by 30. A view flexible only in its right margin does not move, since
    // that margin has no field of its own.
    const int parts = int{before} + int{size} + int{after};
    if (parts == 0) return;
    const double share = change / parts;
    if (before) origin += share;
    // Shrinking never takes a width or height below zero.
    if (size) extent = std::max(0.0, extent + share);
  };
  for (const auto& sub : subviews_) {
    const unsigned mask = sub->autoresizingMask;
    if (mask == 0) continue;
    Rect r = sub->frame();
    follow(frame_.width() - old.width, mask & FlexibleLeftMargin, mask & FlexibleWidth,
           mask & FlexibleRightMargin, r.origin.x, r.size.width);
    follow(frame_.height() - old.height, mask & FlexibleTopMargin, mask & FlexibleHeight,
           mask & FlexibleBottomMargin, r.origin.y, r.size.height);
    sub->setFrame(r);
  }
}

void View::addSubview(std::shared_ptr<View> view) {
  // Adding an ancestor, or the view itself, would make a cycle, so the call is ignored.
  if (!view || view.get() == this || isDescendantOf(view.get())) return;
  // Moving it from another superview first drops that superview's constraints on it.
  view->removeFromSuperview();
  view->superview_ = this;
  subviews_.push_back(std::move(view));
  layoutSubviews();
}

void View::removeFromSuperview() {
  View* parent = superview_;
  if (!parent) return;
  // Constraints that tie this view to its superview go with it.
  std::erase_if(parent->constraints_,
                [this](const LayoutConstraint& c) { return c.first == this || c.second == this; });
  auto self = std::find_if(parent->subviews_.begin(), parent->subviews_.end(),
                           [this](const auto& v) { return v.get() == this; });
  superview_ = nullptr;
  if (self != parent->subviews_.end()) {
    auto keep = *self;  // alive until the erase is done
    parent->subviews_.erase(self);
  }
}

void View::bringSubviewToFront(const View* view) {
  auto it = std::find_if(subviews_.begin(), subviews_.end(),
                         [view](const auto& v) { return v.get() == view; });
  if (it == subviews_.end()) return;
  auto moved = *it;
  subviews_.erase(it);
  subviews_.push_back(std::move(moved));
}

bool View::isDescendantOf(const View* ancestor) const {
  // The walk starts at the view itself, so a view counts as its own descendant.
  for (const View* v = this; v; v = v->superview_) {
    if (v == ancestor) return true;
  }
  return false;
}

std::shared_ptr<View> View::viewNamed(const std::string& wanted) {
  // An empty name never matches; the search is depth first, with this view checked before its
  // subviews.
  if (!wanted.empty() && name == wanted) return shared_from_this();
  for (const auto& sub : subviews_) {
    if (auto found = sub->viewNamed(wanted)) return found;
  }
  return nullptr;
}

bool View::isVisible() const {
  for (const View* v = this; v; v = v->superview_) {
    if (v->hidden || v->alpha <= 0.01) return false;
  }
  return true;
}

bool View::acceptsTouches() const {
  for (const View* v = this; v; v = v->superview_) {
    if (v->hidden || v->alpha <= 0.01 || !v->userInteractionEnabled) return false;
  }
  return true;
}

void View::addConstraint(LayoutConstraint constraint) {
  constraints_.push_back(constraint);
  layoutSubviews();
}

void View::layoutSubviews() {
  // Filling comes before constraints, and constraints apply in the order they were added, so a
  // later one sees the frames that earlier ones set.
  for (const auto& sub : subviews_) {
    if (sub->fillsSuperview) sub->setFrame(bounds());
  }
  for (const auto& c : constraints_) {
    // Edges are taken in this view's coordinates: its own edges are its
    // bounds, a subview's are its frame.
    auto edgeOf = [this](const View* v, LayoutConstraint::Edge e) {
      const Rect r = v == this ? bounds() : v->frame();
      switch (e) {
        case LayoutConstraint::Edge::Top:
          return r.y();
        case LayoutConstraint::Edge::Left:
          return r.x();
        case LayoutConstraint::Edge::Bottom:
          return r.maxY();
        case LayoutConstraint::Edge::Right:
          return r.maxX();
        case LayoutConstraint::Edge::Height:
          return r.height();
      }
      return 0.0;
    };
    // Only constraints whose first view is a direct subview are applied; the others stay stored
    // but do nothing.
    if (!c.first || c.first == this || c.first->superview_ != this) continue;
    if (c.edge == LayoutConstraint::Edge::Height) {
      if (c.second) continue;  // only fixed heights are kept
      Rect r = c.first->frame();
      r.size.height = c.constant;
      c.first->setFrame(r);
      continue;
    }
    if (!c.second) continue;
    const double value = edgeOf(c.second, c.edge) * c.multiplier + c.constant;
    Rect r = c.first->frame();
    switch (c.edge) {
      case LayoutConstraint::Edge::Top:
        // Top and Left move that edge while keeping the opposite one: y 50 and height 100 with a
        // value of 70 give y 70 and height 80.
        r.size.height = r.maxY() - value;
        r.origin.y = value;
        break;
      case LayoutConstraint::Edge::Left:
        r.size.width = r.maxX() - value;
        r.origin.x = value;
        break;
      case LayoutConstraint::Edge::Bottom:
        r.size.height = value - r.y();
        break;
      case LayoutConstraint::Edge::Right:
        r.size.width = value - r.x();
        break;
      case LayoutConstraint::Edge::Height:
        break;
    }
    c.first->setFrame(r);
  }
}

namespace {
double lastAnimation = 0;
}

void View::animate(double duration, const std::function<void()>& animations,
                   std::function<void(bool finished)> completion) {
  // This is kept in a file-wide variable for lastAnimationDuration, even when there is no
  // completion.
  lastAnimation = duration;
  if (animations) animations();
  if (!completion) return;
  RunLoop::main().postAfter(duration, [completion = std::move(completion)] { completion(true); });
}

double View::lastAnimationDuration() {
  return lastAnimation;
}

bool View::endEditing(bool force) {
  bool ended = false;
  // The subview's call comes first in the ||, so every subview is asked even after one has ended
  // editing.
  for (const auto& sub : subviews_) ended = sub->endEditing(force) || ended;
  return ended;
}

}  // namespace device::ui
