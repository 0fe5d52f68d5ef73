#pragma once

#include <optional>
#include <string>

namespace device::ui {

class View;

// Draws a view and everything inside it (frames, background colours,
// corner radii, texts, images) into a PNG image of the view's size at the
// given scale. Absent when the view has no area or drawing failed.
std::optional<std::string> renderViewToPNG(const View& view, double scale);

}  // namespace device::ui
