// The role of this process: ordinary client, dedicated server (batch mode) or stress-test client
// (command-line switch), plus the stress-test values given on the command line.
// The command line is read once, on the first property access or by the start-up hook, and never
// again. Main thread only. The hook applies a stress-test client's identity, maintenance token and
// server before the first scene loads.
#pragma once

#include "Engine/Core/Application.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Velmo::AOT {

class VelmoRuntimeRole {
public:
    static constexpr std::string_view FlagStressClient = "-velmoStressClient";
    static constexpr std::string_view ArgStressUuid = "-stressUuid";
    static constexpr std::string_view ArgStressName = "-stressName";
    static constexpr std::string_view ArgStressServer = "-stressServer";
    static constexpr std::string_view ArgMaintBypass = "-maintBypass";
    static constexpr std::string_view ArgStressRounds = "-stressRounds";
    static constexpr std::string_view ArgStressStatusFile = "-stressStatusFile";
    static constexpr std::string_view ArgStressAiProfile = "-stressAiProfile";

    static bool IsStressClient();
    // False for a stress-test client; otherwise whether the engine runs in batch mode.
    static bool IsDedicatedServer();
    // Texts exactly as given on the command line; "" when absent.
    static const std::string& StressUuid();
    static const std::string& StressName();
    static const std::string& StressServer();
    static const std::string& MaintBypass();
    // At least 1, whatever was given.
    static std::int32_t StressRounds();
    static const std::string& StressStatusFile();
    // 0 when absent; may be negative.
    static std::int32_t StressAiProfileId();

private:
    ENGINE_STARTUP_HOOK_DECL(Bootstrap);
    static void RoomDirectoryClientRememberServer(const std::string& url);
    static void EnsureParsed();
    static bool TryReadArg(const std::vector<std::string>& args, int i, std::string_view key, std::string& value);

    static bool _parsed;
    static bool _isStressClient;
    static std::string _stressUuid;
    static std::string _stressName;
    static std::string _stressServer;
    static std::string _maintBypass;
    static std::int32_t _stressRounds;
    static std::string _stressStatusFile;
    static std::int32_t _stressAiProfile;
};

}  // namespace Velmo::AOT
