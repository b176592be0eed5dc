// The launch id: one GUID (36-character hyphenated lower case) per start of the game, shared by
// every analytics client of the process. Reset() is called by the registration-stage hook, before
// any client exists; Id() may then be read from anywhere.
#pragma once

#include <string>

namespace RuRoviVevuzivad::Analytics {

class AnalyticsLaunch final {
public:
    AnalyticsLaunch() = delete;

    static std::string Id();
    static void Reset();

private:
    static std::string NewId();
};

}  // namespace RuRoviVevuzivad::Analytics
