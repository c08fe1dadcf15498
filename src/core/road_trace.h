#pragma once

#include <string_view>

namespace tellowisp {

// Marks a step of the stop -> text road on standard error as "[road] {step} {epoch ms}", so
// that the road bench can take the crossing, the decode and the encoding apart. Only in a build
// for tests, and only when TELLOWISP_ROAD_TRACE is set; otherwise it does nothing.
void road_mark(std::string_view step);

}  // namespace tellowisp
