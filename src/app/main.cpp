// Process entry: the single-instance hand-over, then the desktop part (app/launch.h).
#include "app/launch.h"

int main(int argc, char** argv) {
  return tellowisp::app::launch(argc, argv, TELLOWISP_DESKTOP_MODULE);
}
