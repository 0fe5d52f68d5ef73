/*
 * Decodes PNG bytes held in a string into a Picture through cairo, redrawing them as ARGB32 so
 * pictures compare pixel by pixel. A PNG cairo cannot read gives an empty picture of size 0 by 0.
 */
#pragma once

#include <cairo.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace testsupport {

// A decoded PNG: its size and pixels (cairo's ARGB32, premultiplied).
struct Picture {
  int width = 0, height = 0;
  std::vector<std::uint32_t> pixels;
  // Pixels are row-major: in a picture 4 wide, (x=1, y=2) is index 2*4+1 = 9.
  std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
};

inline Picture decode(const std::string& png) {
  struct Reader {
    const std::string* data;
    std::size_t at = 0;
  } reader{&png};
  cairo_surface_t* image = cairo_image_surface_create_from_png_stream(
      [](void* closure, unsigned char* out, unsigned int length) {
        auto* r = static_cast<Reader*>(closure);
        // A request past the end of the data fails the read, so a truncated PNG gives an error
        // surface rather than a read beyond the string.
        if (r->at + length > r->data->size()) return CAIRO_STATUS_READ_ERROR;
        std::memcpy(out, r->data->data() + r->at, length);
        r->at += length;
        return CAIRO_STATUS_SUCCESS;
      },
      &reader);
  Picture picture;
  if (cairo_surface_status(image) == CAIRO_STATUS_SUCCESS) {
    // Into ARGB32 whatever the PNG's format, so pictures compare pixel by pixel.
    picture.width = cairo_image_surface_get_width(image);
    picture.height = cairo_image_surface_get_height(image);
    cairo_surface_t* argb =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, picture.width, picture.height);
    cairo_t* cr = cairo_create(argb);
    cairo_set_source_surface(cr, image, 0, 0);
    // SOURCE copies each pixel, alpha included, instead of blending it onto the new surface.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(argb);
    const int stride = cairo_image_surface_get_stride(argb);
    const unsigned char* data = cairo_image_surface_get_data(argb);
    for (int y = 0; y < picture.height; ++y) {
      // Rows are copied one at a time because the stride can be wider than width*4 bytes.
      const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
      picture.pixels.insert(picture.pixels.end(), row, row + picture.width);
    }
    cairo_surface_destroy(argb);
  }
  // The read surface is destroyed whether or not decoding succeeded.
  cairo_surface_destroy(image);
  return picture;
}

}  // namespace testsupport
