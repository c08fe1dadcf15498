// Compiled only while no updater target exists.
#include "shell/gtk/facility_factories.h"

namespace tellowisp::shell {

// A null updater: the shell answers every "plugin:updater|" call as not supported.
std::unique_ptr<Updater> make_updater(App&) { return nullptr; }

}  // namespace tellowisp::shell
