// Process entry: the single-instance hand-over, then the desktop part (app/launch.h).
#include "app/launch.h"

// The desktop part's module, placed in the executable at build time (embedded_module.cpp.in).
extern "C" const unsigned char tellowisp_desktop_module[], tellowisp_desktop_module_end[];

int main(int argc, char** argv) {
  return tellowisp::app::launch(argc, argv,
                                {tellowisp_desktop_module, tellowisp_desktop_module_end});
}
