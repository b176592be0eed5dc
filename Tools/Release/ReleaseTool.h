// velmo-release: the program a studio makes a release with. "keygen" makes an Ed25519 signing key
// and the trust-file entry a package holds, "publish" lays out a site any static web server can
// serve as the version service and the CDN (signed with --key), "verify" checks a laid-out site
// the way the player will. Run is the whole program, so tests drive it in-process: results go to
// out, one line per refusal to err, and the return value is the exit status (0 done, 1 refused,
// 2 usage). No private key is ever written to out or err.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace Velmo::Tools {

class ReleaseTool {
public:
    static constexpr const char* PrivateKeyFileName = "release-private-key.pem";

    // args without the program name: the subcommand first.
    static int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
};

}  // namespace Velmo::Tools
