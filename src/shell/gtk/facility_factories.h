#pragma once

#include <functional>
#include <memory>

#include "shell/app.h"
#include "shell/facilities.h"

// The facilities built by their own files. The GTK application calls each factory once, on
// the main thread, after GTK is initialised, in the order the builder registered the
// facilities (the tray after them). Each factory is defined in the file of its facility:
// global_shortcut*.cpp, tray*.cpp, autostart*.cpp in this folder, and make_updater in the
// target tellowisp_updater. Until such a file exists, CMake compiles a stand-in from
// unavailable/ whose operations fail with "<facility> is not available in this build".
namespace tellowisp::shell::gtk {

std::unique_ptr<GlobalShortcut> make_global_shortcut(App& app);
std::unique_ptr<Tray> make_tray(App& app);
// Calls `then` once on the main thread, when every icon built so far has been taken by the
// notification area or has had nowhere to go; at once when there is no icon.
void when_tray_registered(Tray& tray, std::function<void()> then);
std::unique_ptr<Autostart> make_autostart(App& app);

}  // namespace tellowisp::shell::gtk

namespace tellowisp::shell {

std::unique_ptr<Updater> make_updater(App& app);

}  // namespace tellowisp::shell
