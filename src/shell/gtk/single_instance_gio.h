#pragma once

#include <gio/gio.h>

#include <optional>
#include <string>
#include <vector>

#include "json/result.h"

// One instance per user: the application's name on the user's session bus. This part needs
// GIO only, so that a second launch can hand over before GTK and WebKit are even loaded.
namespace tellowisp::shell::gtk {

// The exit status of a second launch whose arguments did not reach the running instance: 1,
// the status of any failed command, and the one GIO itself gives a hand-over call that failed.
inline constexpr int kLaunchNotHandedOver = 1;

// Claims `identifier` on the session bus. When another process holds it, hands that process
// `args` (the program path first) and the working folder, then ends this process with exit
// code 0: a second launch never returns from here. When the running instance has not taken them
// within a few seconds (stopped, or its main loop held up), or the hand-over fails, one line
// goes to standard error and the process ends with kLaunchNotHandedOver. Otherwise returns the registered
// application, whose "command-line" signal brings the later launches; or nullptr when there
// is no session bus (one line on standard error; the program then runs without the check).
GApplication* claim_single_instance(const std::string& identifier, std::vector<std::string> args);

// A claim made by the program's entry before the desktop part was loaded: the application then
// takes this outcome (nullptr included: no session bus) instead of claiming the name again.
void use_claimed_instance(GApplication* claimed);

// Gives the name up, waiting until the bus has done so, so that a process started next claims
// it: true once released, false when this process held no name (no session bus), a failure
// when the bus did not answer. reclaim_single_instance takes it back when no other process has
// taken it meanwhile.
Result<bool> release_single_instance(GApplication* app);
void reclaim_single_instance(GApplication* app);
std::optional<GApplication*> claimed_instance();

}  // namespace tellowisp::shell::gtk
