// Reads what the code runtime needs from a module image before handing it to the dynamic loader:
// that it is a 64-bit ELF shared object of this machine, and its DT_SONAME, the module's name.
// Every offset is range-checked against the bytes, so any input is safe to pass to the reader. The
// structures the dynamic loader reads before it runs any code of the module are checked as well
// (program headers, dynamic section, string and table addresses, relocation targets, section
// header table): the loader maps segments straight from the image, and a segment past its end
// faults the process when touched. What the module's own code does once loaded is not checked:
// downloaded code is guarded by its SHA-256.
#pragma once

#include <string>
#include <string_view>

namespace Engine::Internal {

// True with the module's name; false with a reason in error.
bool TryReadModuleName(std::string_view image, std::string& name, std::string& error);

}  // namespace Engine::Internal
