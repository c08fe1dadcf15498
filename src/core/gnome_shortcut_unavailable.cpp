// Apart from the command table, so that the Windows answers build and are tested on their own.
#include "core/gnome_shortcut.h"

namespace tellowisp {

Result<void> gnome_shortcut_unavailable(std::string_view) {
  return fail("Le raccourci système GNOME n'est disponible que sous Linux.");
}

}  // namespace tellowisp
