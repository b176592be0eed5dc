/*
 * Checks which settings AnalyticsConfig::Validate accepts and which error code it returns for the
 * rest. The tests start from a small valid configuration, change it and compare the result, where
 * nullopt means valid. One table covers the text rules and the order in which they are applied,
 * the other the limits of the numeric settings. The flag passed to Validate says whether a custom
 * sink is used, in which case endpoint and key are not checked.
 */
#include "analytics/Runtime/AnalyticsConfig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>

namespace RuRoviVevuzivad::Analytics {
namespace {

// The smallest change to the defaults that passes with a custom sink: the default scope alone is
// refused.
AnalyticsConfig Scoped() {
    AnalyticsConfig c;
    c.ProjectId = "game";
    c.Environment = "prod";
    return c;
}

// Adds the endpoint and key that are needed without a custom sink, so this passes with either
// value of the flag.
AnalyticsConfig Http() {
    AnalyticsConfig c = Scoped();
    c.Endpoint = "https://ingest.example/";
    c.ProjectKey = "k";
    return c;
}

TEST(AnalyticsConfig, DefaultsNeedScopeAndHttpNeedsEndpointAndKey) {
    AnalyticsConfig c;
    EXPECT_EQ(c.Validate(true), "invalid_scope");
    EXPECT_EQ(Scoped().Validate(true), std::nullopt);
    EXPECT_EQ(Scoped().Validate(false), "invalid_endpoint_or_key");
    EXPECT_EQ(Http().Validate(false), std::nullopt);
}

TEST(AnalyticsConfig, ScopeChannelEndpointAndKeyRulesInOrder) {
    // Each change is applied to a valid Http() configuration. Cases with "before" in their label
    // break two rules at once, and the code returned shows which is checked first: scope, then
    // channel, then endpoint or key, then the delivery budget. For instance, an empty key together
    // with BatchSize 0 must report the key. The ftp endpoint and the blank key appear with both
    // flag values, to show that a custom sink turns that rule off.
    struct Case {
        const char* what;
        std::function<void(AnalyticsConfig&)> change;
        bool customSink;
        std::optional<std::string> expected;
    };
    // Comparisons such as less-than or greater-than are false for NaN, so a range check that only
    // looks for values outside the limits would let it through.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {"project id with capital", [](auto& c) { c.ProjectId = "Game"; }, true, "invalid_scope"},
        {"environment empty", [](auto& c) { c.Environment = ""; }, true, "invalid_scope"},
        {"hyphenated scope", [](auto& c) { c.ProjectId = "my-game"; }, true, std::nullopt},
        {"dotted scope", [](auto& c) { c.ProjectId = "my.game"; }, true, "invalid_scope"},
        {"scope before channel", [](auto& c) { c.ProjectId = "X"; c.Channel = "Bad"; }, true, "invalid_scope"},
        {"bad channel", [](auto& c) { c.Channel = "Google Play"; }, true, "invalid_channel"},
        {"scope channel", [](auto& c) { c.Channel = "google-play"; }, true, std::nullopt},
        {"channel before endpoint", [](auto& c) { c.Channel = "A"; c.Endpoint = ""; }, false, "invalid_channel"},
        {"ftp endpoint, custom sink", [](auto& c) { c.Endpoint = "ftp://host/x"; }, true, std::nullopt},
        {"ftp endpoint", [](auto& c) { c.Endpoint = "ftp://host/x"; }, false, "invalid_endpoint_or_key"},
        {"relative endpoint", [](auto& c) { c.Endpoint = "/v1"; }, false, "invalid_endpoint_or_key"},
        {"endpoint without host", [](auto& c) { c.Endpoint = "http://"; }, false, "invalid_endpoint_or_key"},
        {"upper-case scheme and port", [](auto& c) { c.Endpoint = "HTTP://127.0.0.1:8080"; }, false, std::nullopt},
        {"blank key", [](auto& c) { c.ProjectKey = "   "; }, false, "invalid_endpoint_or_key"},
        {"blank key, custom sink", [](auto& c) { c.ProjectKey = "   "; }, true, std::nullopt},
        {"endpoint before budget", [](auto& c) { c.ProjectKey = ""; c.BatchSize = 0; }, false, "invalid_endpoint_or_key"},
        {"nan interval", [nan](auto& c) { c.BatchIntervalSeconds = nan; }, false, "invalid_delivery_budget"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Built anew for each case, so that one change cannot leak into the next.
        AnalyticsConfig c = Http();
        k.change(c);
        EXPECT_EQ(c.Validate(k.customSink), k.expected);
    }
}

TEST(AnalyticsConfig, NumericRangesAreInclusive) {
    // Most cases come as a limit that passes and a value just outside that fails, such as 100 and
    // 101 for BatchSize. The heartbeat is special: 0 is allowed, and otherwise the range is 10 to
    // 3600, so 5 falls into the gap and fails. The batch interval accepts 100000 seconds but not
    // infinity. 67108864 bytes, or 64 MiB, is the largest queue that passes.
    struct Case {
        const char* what;
        std::function<void(AnalyticsConfig&)> change;
        bool ok;
    };
    // Infinity satisfies a check that has only a lower limit, so it needs cases of its own.
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {"batch 1", [](auto& c) { c.BatchSize = 1; }, true},
        {"batch 100", [](auto& c) { c.BatchSize = 100; }, true},
        {"batch 0", [](auto& c) { c.BatchSize = 0; }, false},
        {"batch 101", [](auto& c) { c.BatchSize = 101; }, false},
        {"batch bytes 1024", [](auto& c) { c.MaxBatchBytes = 1024; }, true},
        {"batch bytes 1023", [](auto& c) { c.MaxBatchBytes = 1023; }, false},
        {"batch bytes 524289", [](auto& c) { c.MaxBatchBytes = 524289; }, false},
        {"interval 0.1", [](auto& c) { c.BatchIntervalSeconds = 0.1f; }, true},
        {"interval 0.09", [](auto& c) { c.BatchIntervalSeconds = 0.09f; }, false},
        {"interval 100000", [](auto& c) { c.BatchIntervalSeconds = 100000.0f; }, true},
        {"interval inf", [inf](auto& c) { c.BatchIntervalSeconds = inf; }, false},
        {"queue size 1", [](auto& c) { c.MaxQueueSize = 1; }, true},
        {"queue size 0", [](auto& c) { c.MaxQueueSize = 0; }, false},
        {"queue bytes 16384", [](auto& c) { c.MaxQueueBytes = 16384; }, true},
        {"queue bytes 16383", [](auto& c) { c.MaxQueueBytes = 16383; }, false},
        {"queue bytes 67108864", [](auto& c) { c.MaxQueueBytes = 67108864; }, true},
        {"queue bytes 67108865", [](auto& c) { c.MaxQueueBytes = 67108865; }, false},
        {"age 1", [](auto& c) { c.MaxAgeDays = 1; }, true},
        {"age 0", [](auto& c) { c.MaxAgeDays = 0; }, false},
        {"age 8", [](auto& c) { c.MaxAgeDays = 8; }, false},
        {"save 0.1", [](auto& c) { c.SaveIntervalSeconds = 0.1f; }, true},
        {"save 0.05", [](auto& c) { c.SaveIntervalSeconds = 0.05f; }, false},
        {"save inf", [inf](auto& c) { c.SaveIntervalSeconds = inf; }, false},
        {"resume 0", [](auto& c) { c.SessionResumeSeconds = 0.0f; }, true},
        {"resume 3600", [](auto& c) { c.SessionResumeSeconds = 3600.0f; }, true},
        {"resume -1", [](auto& c) { c.SessionResumeSeconds = -1.0f; }, false},
        {"resume nan", [nan](auto& c) { c.SessionResumeSeconds = nan; }, false},
        {"heartbeat 0", [](auto& c) { c.SessionHeartbeatSeconds = 0.0f; }, true},
        {"heartbeat 5", [](auto& c) { c.SessionHeartbeatSeconds = 5.0f; }, false},
        {"heartbeat 10", [](auto& c) { c.SessionHeartbeatSeconds = 10.0f; }, true},
        {"heartbeat 3600", [](auto& c) { c.SessionHeartbeatSeconds = 3600.0f; }, true},
        {"heartbeat 3600.5", [](auto& c) { c.SessionHeartbeatSeconds = 3600.5f; }, false},
        {"heartbeat nan", [nan](auto& c) { c.SessionHeartbeatSeconds = nan; }, false},
        {"quit flush 0", [](auto& c) { c.QuitFlushSeconds = 0.0f; }, true},
        {"quit flush 10", [](auto& c) { c.QuitFlushSeconds = 10.0f; }, true},
        {"quit flush -0.1", [](auto& c) { c.QuitFlushSeconds = -0.1f; }, false},
        {"quit flush inf", [inf](auto& c) { c.QuitFlushSeconds = inf; }, false},
        {"timeout 1", [](auto& c) { c.HttpTimeoutSeconds = 1; }, true},
        {"timeout 120", [](auto& c) { c.HttpTimeoutSeconds = 120; }, true},
        {"timeout 0", [](auto& c) { c.HttpTimeoutSeconds = 0; }, false},
        {"timeout 121", [](auto& c) { c.HttpTimeoutSeconds = 121; }, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Scope is valid and the custom sink flag is set below, which leaves the changed number as
        // the only possible reason for a refusal. It also shows that the numeric limits hold with
        // a custom sink.
        AnalyticsConfig c = Scoped();
        k.change(c);
        // Every refused number gives the same code, so only the trace label tells which setting
        // was at fault.
        EXPECT_EQ(c.Validate(true), k.ok ? std::nullopt : std::optional<std::string>("invalid_delivery_budget"));
    }
}

}  // namespace
}  // namespace RuRoviVevuzivad::Analytics
