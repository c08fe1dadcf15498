/*
 * Makes the specs that Builder::plugin appends in order. Only single_instance carries a handler;
 * every other factory leaves on_second_instance empty.
 */
#include "shell/builder.h"

namespace tellowisp::shell::facility {

FacilitySpec single_instance(SecondInstanceHandler on_second_instance) {
  return {FacilityKind::single_instance, std::move(on_second_instance)};
}
FacilitySpec opener() { return {FacilityKind::opener, {}}; }
FacilitySpec clipboard() { return {FacilityKind::clipboard, {}}; }
FacilitySpec global_shortcut() { return {FacilityKind::global_shortcut, {}}; }
FacilitySpec autostart() { return {FacilityKind::autostart, {}}; }
FacilitySpec updater() { return {FacilityKind::updater, {}}; }
FacilitySpec process() { return {FacilityKind::process, {}}; }

}  // namespace tellowisp::shell::facility
