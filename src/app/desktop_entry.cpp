// The desktop part: the core on the GTK shell, with the context and its assets.
#include "app/desktop_module.h"

#include <malloc.h>

#include "core/app_run.h"
#include "shell/gtk/single_instance_gio.h"

extern "C" __attribute__((visibility("default"))) int tellowisp_desktop_main(
    GApplication* claimed) {
  // Each dictation's large buffers (the page's message and the audio, a few hundred KB each)
  // come from memory kept from the last dictation rather than from fresh pages: here a page's
  // first touch costs far more than the copy itself.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  tellowisp::shell::gtk::use_claimed_instance(claimed);
  tellowisp::run();
  return 0;
}
