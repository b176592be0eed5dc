/*
 * Switches the component off the moment it wakes, leaving it inert.
 */
#include "Scripts/AOT/Boot/BootUpdaterHud.h"

namespace Velmo::AOT {

void BootUpdaterHud::Awake() { SetEnabled(false); }

}  // namespace Velmo::AOT
