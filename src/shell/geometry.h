#pragma once

#include <cstdint>
#include <span>

namespace tellowisp::shell {

// Logical pixels: physical pixels divided by the monitor's scale factor. Window sizes and
// positions cross the interfaces in these units.
struct LogicalSize {
  double width = 0;
  double height = 0;
};

struct LogicalPosition {
  double x = 0;
  double y = 0;
};

struct PhysicalSize {
  std::int64_t width = 0;
  std::int64_t height = 0;
};

struct PhysicalPosition {
  std::int64_t x = 0;
  std::int64_t y = 0;
};

// A monitor as the windowing system reports it: its area in physical pixels on the
// desktop, and its scale factor.
struct Monitor {
  PhysicalPosition position;
  PhysicalSize size;
  double scale_factor = 1.0;

  LogicalSize logical_size() const {
    return {static_cast<double>(size.width) / scale_factor,
            static_cast<double>(size.height) / scale_factor};
  }
};

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

// An image of 8-bit RGBA pixels, rows from the top; the bytes are referenced, not owned
// (the default window icon lives in the program's constant data).
struct Icon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<const std::uint8_t> rgba;
};

}  // namespace tellowisp::shell
