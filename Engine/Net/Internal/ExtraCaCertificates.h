// CA certificates that web requests trust beside the system's trust store (a studio's own CA for
// its staging servers). They are added to each TLS connection's store, so the system's bundle stays
// in use and verification is never switched off. Load on the main thread before requests start.
#pragma once

#include <string>

namespace Engine::Internal {

class ExtraCaCertificates {
public:
    // Reads every certificate of a PEM file and adds them to those trusted so far. False with the
    // reason when the file cannot be read or holds no certificate; nothing is added then.
    static bool LoadPemFile(const std::string& path, std::string& error);
    // Points a transfer (a CURL easy handle) at the trusted extras; nothing when there are none.
    static void ApplyTo(void* easy);
    // How many extra certificates are trusted.
    static int Count();
};

}  // namespace Engine::Internal
