// A user's view of the X11 backend: text typed into a real GTK entry, then a Ctrl+V that pastes
// the clipboard there. Exits 0 when the entry holds what was typed and pasted; saves a picture
// of the window to the path given as first argument, if any.
#include <gtk/gtk.h>

#include <cstdio>
#include <string>
#include <thread>

#include "clavonel/clavonel.h"

namespace {

using namespace clavonel;

constexpr char32_t kTyped[] = U"Hé€ ";
constexpr const char* kClipboard = "collé !";
constexpr const char* kExpected = "Hé€ collé !";

struct Check {
  GtkWidget* window = nullptr;
  GtkWidget* entry = nullptr;
  const char* picture = nullptr;
  std::string failure;
  int status = 1;
};

gboolean finish(gpointer data) {
  auto* check = static_cast<Check*>(data);
  const std::string text = gtk_entry_get_text(GTK_ENTRY(check->entry));
  if (check->picture) {
    GdkWindow* w = gtk_widget_get_window(check->window);
    if (GdkPixbuf* shot = gdk_pixbuf_get_from_window(w, 0, 0, gdk_window_get_width(w),
                                                     gdk_window_get_height(w))) {
      gdk_pixbuf_save(shot, check->picture, "png", nullptr, nullptr);
      g_object_unref(shot);
    }
  }
  if (!check->failure.empty()) {
    std::fprintf(stderr, "%s\n", check->failure.c_str());
  } else if (text != kExpected) {
    std::fprintf(stderr, "entry holds \"%s\", expected \"%s\"\n", text.c_str(), kExpected);
  } else {
    check->status = 0;
  }
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

// The keystrokes come from a worker thread, as the paste sends them, while GTK runs its loop.
void type_and_paste(Check* check) {
  auto keyboard = Clavonel::create(KeyboardSettings::defaults());
  if (!keyboard) {
    check->failure = "Clavonel::create: " + keyboard.error().message();
  } else {
    for (const char32_t* c = kTyped; *c && check->failure.empty(); ++c)
      if (auto typed = keyboard->key(Key::Unicode(*c), KeyDirection::Click); !typed)
        check->failure = "typing: " + typed.error().message();
    const std::pair<Key, KeyDirection> paste[] = {{Key::Control, KeyDirection::Press},
                                                  {Key::Other(0x56), KeyDirection::Click},
                                                  {Key::Control, KeyDirection::Release}};
    for (const auto& [key, direction] : paste)
      if (auto sent = keyboard->key(key, direction); !sent && check->failure.empty())
        check->failure = "paste: " + sent.error().message();
  }
  // Let GTK take the last events and fetch the clipboard.
  g_usleep(700 * 1000);
  g_idle_add(finish, check);
}

gboolean start(gpointer data) {
  auto* check = static_cast<Check*>(data);
  gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), kClipboard, -1);
  std::thread(type_and_paste, check).detach();
  return G_SOURCE_REMOVE;
}

gboolean give_up(gpointer) {
  std::fprintf(stderr, "no answer within 20 s\n");
  std::_Exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  Check check;
  check.picture = argc > 1 ? argv[1] : nullptr;
  check.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(check.window), 320, 60);
  check.entry = gtk_entry_new();
  gtk_container_add(GTK_CONTAINER(check.window), check.entry);
  gtk_widget_show_all(check.window);
  gtk_window_present(GTK_WINDOW(check.window));
  gtk_widget_grab_focus(check.entry);
  g_timeout_add(500, start, &check);
  g_timeout_add_seconds(20, give_up, nullptr);
  gtk_main();
  return check.status;
}
