// Process entry: hands over to the core, which assembles and runs the application.
#include "core/app_run.h"

int main() {
  tellowisp::run();
  return 0;
}
