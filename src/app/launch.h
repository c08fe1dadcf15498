#pragma once

namespace tellowisp::app {

// The program's entry. Claims the single instance first, on GIO alone: a second launch hands
// its arguments to the running instance and ends here (exit code 0), without loading GTK or
// WebKit. A first instance then loads `desktop_module` (a file name, looked up beside the
// executable) and runs it; a module that cannot be loaded ends the process with exit code 1.
int launch(int argc, char** argv, const char* desktop_module);

}  // namespace tellowisp::app
