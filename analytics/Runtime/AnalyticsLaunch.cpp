/*
 * Keeps the id in a function-local static, made on first use; Reset overwrites it, while ids
 * handed out earlier are copies and stay unchanged.
 */
#include "analytics/Runtime/AnalyticsLaunch.h"

#include "Engine/Util/Guid.h"

namespace RuRoviVevuzivad::Analytics {

namespace {

std::string& IdStorage() {
    static std::string id = Engine::Guid::NewGuid().ToString('D');
    return id;
}

}  // namespace

std::string AnalyticsLaunch::Id() { return IdStorage(); }

void AnalyticsLaunch::Reset() { IdStorage() = NewId(); }

std::string AnalyticsLaunch::NewId() { return Engine::Guid::NewGuid().ToString('D'); }

}  // namespace RuRoviVevuzivad::Analytics
