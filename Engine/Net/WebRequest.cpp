#include "Engine/Net/WebRequest.h"

namespace Engine {

void WebRequest::PollAll() {}

}  // namespace Engine
