// The desktop part: the core on the GTK shell, with the context and its assets.
#include "app/desktop_module.h"
#include "core/app_run.h"
#include "shell/gtk/single_instance_gio.h"

extern "C" __attribute__((visibility("default"))) int tellowisp_desktop_main(
    GApplication* claimed) {
  tellowisp::shell::gtk::use_claimed_instance(claimed);
  tellowisp::run();
  return 0;
}
