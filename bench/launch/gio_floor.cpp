// The floor of a second launch: a program that links GIO only and hands its arguments to the
// running instance exactly as the program's own hand-over does, then ends.
#include <gio/gio.h>

int main(int argc, char** argv) {
  GApplication* app = g_application_new(argc > 1 ? argv[1] : "app.tellowisp.Tellowisp",
                                        G_APPLICATION_HANDLES_COMMAND_LINE);
  if (!g_application_register(app, nullptr, nullptr)) return 1;
  if (!g_application_get_is_remote(app)) return 2;  // no running instance to hand over to
  // Program path and switches, as a second launch of the program sends them.
  argv[1] = argv[0];
  g_application_run(app, argc - 1, argv + 1);
  return 0;
}
