#pragma once

#include <gio/gio.h>

// The desktop part of the program: a module that the entry loads, in a first instance only.
extern "C" {

// Runs the program. `claimed` is the entry's claim of the single instance (nullptr when
// there was no session bus). Ends the process; never returns.
int tellowisp_desktop_main(GApplication* claimed);
}

namespace tellowisp::app {

inline constexpr const char* kDesktopMainSymbol = "tellowisp_desktop_main";

}  // namespace tellowisp::app
