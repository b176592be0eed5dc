// What a LanHttp request reported to its callback, for the backend client's tests.
#pragma once

#include "Scripts/AOT/Boot/LanHttp.h"

#include <string>
#include <utility>

namespace Velmo::AOT::Testing {

struct LanHttpOutcome {
    int calls = 0;
    bool ok = false;
    int status = -1;
    std::string body;

    // A callback that records into this outcome; it must outlive the request.
    LanHttp::DoneCallback Recorder() {
        return [this](bool success, int code, std::string text) {
            ++calls;
            ok = success;
            status = code;
            body = std::move(text);
        };
    }
};

}  // namespace Velmo::AOT::Testing
