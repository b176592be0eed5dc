// Opens a file queue store on a folder whose previous store may still be draining its last
// snapshot (a disposed store keeps its lock until its writer ends); gives up after about 5 s.
#pragma once

#include "Engine/Util/Exception.h"
#include "analytics/Runtime/Buffer/FileAnalyticsQueueStore.h"

#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace RuRoviVevuzivad::Analytics::Testing {

inline std::unique_ptr<FileAnalyticsQueueStore> OpenStoreWhenFree(const std::string& folder) {
    for (int attempt = 0;; ++attempt) {
        try {
            return std::make_unique<FileAnalyticsQueueStore>(folder);
        } catch (const Engine::IOException&) {
            if (attempt > 500) throw;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
}

}  // namespace RuRoviVevuzivad::Analytics::Testing
