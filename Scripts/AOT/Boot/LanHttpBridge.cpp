/*
 * Forwards the payload unchanged to LanHttp::HandleJsResult and keeps no state.
 */
#include "Scripts/AOT/Boot/LanHttpBridge.h"

#include "Scripts/AOT/Boot/LanHttp.h"

namespace Velmo::AOT {

void LanHttpBridge::OnLanHttpResult(std::string_view payload) { LanHttp::HandleJsResult(payload); }

}  // namespace Velmo::AOT
