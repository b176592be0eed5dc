// The browser checks certificates against its own trust store, which a page cannot extend.
#include "Engine/Net/Internal/ExtraCaCertificates.h"

namespace Engine::Internal {

bool ExtraCaCertificates::LoadPemFile(const std::string& path, std::string& error) {
    error = "the web player trusts the browser's certificates only: " + path + " is not used";
    return false;
}

void ExtraCaCertificates::ApplyTo(void*) {}

int ExtraCaCertificates::Count() { return 0; }

}  // namespace Engine::Internal
