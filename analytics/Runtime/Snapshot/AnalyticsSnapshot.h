// Analytics snapshots: one event from the current state of an object whose class marks fields
// and properties with TelemetrySnapshotAttribute. The marked members of each runtime type are
// found once (the type's own members first, then those of its bases, nearest first; fields before
// properties; private members of bases and static members never) and kept for the process; later
// collections only read them. Values are converted by exact type (text, bool, 32/64-bit integers
// and floats; 8-bit unsigned, 16-bit signed and enumerations as 32-bit integers); anything else,
// absent values and members whose read throws are skipped without a trace. Main thread only.
#pragma once

#include "analytics/Runtime/AnalyticsProperties.h"

#include <any>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <vector>

namespace RuRoviVevuzivad::Analytics {

class AnalyticsSnapshot final {
public:
    AnalyticsSnapshot() = delete;

    // A new builder filled from the target's marked members; empty for a null target or a class
    // without reflection record. A polymorphic target is read as its runtime type.
    template <class T>
    static AnalyticsProperties Collect(const T* target) {
        if (!target) return {};
        if constexpr (std::is_polymorphic_v<T>)
            return Collect(dynamic_cast<const void*>(target), typeid(*target));
        else
            return Collect(static_cast<const void*>(target), typeid(T));
    }
    // target points at the whole object of exactly that type.
    static AnalyticsProperties Collect(const void* target, std::type_index type);

    // Collect, then Analytics::TryTrack(eventName, properties, 1). A refusal shows only in the
    // client's LastError ("invalid_property" when a value broke the property rules).
    template <class T>
    static void Track(const T* target, std::string_view eventName) {
        TrackCollected(Collect(target), eventName);
    }

private:
    struct Binding;

    static const std::vector<Binding>& BindingsFor(std::type_index type);
    static void TrySet(AnalyticsProperties& props, const std::string& key, const std::any& value);
    static void TrackCollected(const AnalyticsProperties& props, std::string_view eventName);
};

}  // namespace RuRoviVevuzivad::Analytics
