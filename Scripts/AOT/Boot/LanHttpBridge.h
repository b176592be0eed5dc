// The web player's receiving end of the backend client: the browser calls OnLanHttpResult on the
// persistent object named "LanHttpBridge", which hands the payload to LanHttp. Inert elsewhere.
#pragma once

#include "Engine/Objects/Component.h"

#include <string_view>

namespace Velmo::AOT {

class LanHttpBridge : public Engine::Component {
public:
    void OnLanHttpResult(std::string_view payload);
};

}  // namespace Velmo::AOT
