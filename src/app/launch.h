#pragma once

#include <span>

namespace tellowisp::app {

// The program's entry. Claims the single instance first, on GIO alone: a second launch hands
// its arguments to the running instance and ends here (exit code 0; 1 when they did not reach
// it), without loading GTK or WebKit. A first instance then loads the desktop part from `desktop_module` (the bytes of a
// shared object, which the executable carries, so that the program stays one file) and runs
// it; a module that cannot be loaded ends the process with exit code 1.
int launch(int argc, char** argv, std::span<const unsigned char> desktop_module);

}  // namespace tellowisp::app
