// The browser loads no code at run time: the web player links its game module in. Every module
// image is refused with a reason, so a code road that reaches the loader ends in its failure.
#include "Engine/Code/Internal/ModuleImage.h"

namespace Engine::Internal {

bool TryReadModuleName(std::string_view, std::string& name, std::string& error) {
    name.clear();
    error = "the web player loads no code at run time";
    return false;
}

}  // namespace Engine::Internal
