/*
 * Checks the wrapper that runs a callback, stops its exceptions and turns each into one log line
 * of type Exception. Every case runs under its own log capture, so the lines counted at the end
 * belong to that callback.
 */
#include "Engine/Log/Internal/LoggedCall.h"

#include "Engine/Util/Exception.h"
#include "tests/Support/LogCapture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace Engine;

TEST(LoggedCall, LogsWhatTheCallbackThrowsAndLetsNothingOut) {
    struct Case {
        const char* name;
        std::function<void()> callback;
        const char* expected;  // the exception line, or null for none
    };
    const Case cases[] = {
        {"returns", [] {}, nullptr},
        {"standard exception", [] { throw InvalidDataException("bad row"); }, "InvalidDataException: bad row"},
        {"anything else", [] { throw 7; }, "Exception: a test callback threw an exception of unknown type"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Testing::LogCapture capture;
        // Set inside the callback, so a wrapper that skipped the call would not pass as a quiet
        // success.
        bool ran = false;
        EXPECT_NO_THROW(Internal::CallLoggingExceptions(
            [&] {
                ran = true;
                c.callback();
            },
            "Exception: a test callback threw an exception of unknown type"));
        EXPECT_TRUE(ran);
        auto lines = capture.Messages(LogType::Exception);
        if (c.expected) {
            // Ends the test on a wrong count, since indexing an empty list below would be
            // undefined.
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0], c.expected);
        } else {
            EXPECT_TRUE(lines.empty());
        }
    }
}
