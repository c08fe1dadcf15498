// Another X client for the whole-program tests: holds a key combination until its standard input
// closes, as an application that took the shortcut first would.
#include <poll.h>
#include <unistd.h>

#include <cstdio>

#include "shell/gtk/global_shortcut_x11.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s ACCELERATOR\n", argv[0]);
    return 2;
  }
  auto grab = tellowisp::shell::gtk::X11GlobalShortcut::open();
  if (!grab) {
    std::fprintf(stderr, "%s\n", grab.error().c_str());
    return 1;
  }
  auto r = (*grab)->register_shortcut(argv[1], [](tellowisp::shell::gtk::KeyState) {});
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().c_str());
    return 1;
  }
  std::printf("held\n");
  std::fflush(stdout);
  pollfd fds[2] = {{0, POLLIN, 0}, {(*grab)->fd(), POLLIN, 0}};
  for (;;) {
    poll(fds, 2, -1);
    if (fds[0].revents) {
      char buf[64];
      if (read(0, buf, sizeof buf) <= 0) return 0;
    }
    (*grab)->dispatch();
  }
}
