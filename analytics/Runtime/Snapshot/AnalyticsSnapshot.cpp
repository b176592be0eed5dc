/*
 * Turns the marked members of an object into event properties and tracks them. On the first use of
 * a type, BindingsFor walks its class chain and caches a list of keys with readers; Collect then
 * runs those readers on the object and passes each value to TrySet, which stores the types it
 * knows. Failures stay local to one member, so a throwing getter or an unusable value costs that
 * property and not the event.
 */
#include "analytics/Runtime/Snapshot/AnalyticsSnapshot.h"

#include "analytics/Runtime/Analytics.h"
#include "analytics/Runtime/AnalyticsValidation.h"
#include "analytics/Runtime/Snapshot/TelemetrySnapshotAttribute.h"

#include "Engine/Code/BoxedEnum.h"
#include "Engine/Code/MemberInfo.h"
#include "Engine/Code/Reflection.h"
#include "Engine/Util/Exception.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <type_traits>
#include <unordered_map>

namespace RuRoviVevuzivad::Analytics {

// Read takes a pointer to the whole object and applies the base conversions itself, so Collect
// needs no knowledge of the class chain.
struct AnalyticsSnapshot::Binding {
    std::string Key;
    std::function<std::any(const void*)> Read;
};

namespace {

// One class of the walk from the runtime type to the root, with the conversions that reach its
// part of the object.
struct Level {
    const Engine::Type* type;
    // Applied in order from the runtime type. For C deriving from B deriving from A, C has none, B
    // has C to B, and A has C to B followed by B to A.
    std::vector<Engine::Type::Upcast> casts;
};

// A base class that was named but never registered ends the walk: its members cannot be known.
std::vector<Level> LevelsOf(const Engine::Type& type) {
    std::vector<Level> levels{{&type, {}}};
    try {
        for (const Engine::Type* current = &type; const Engine::Type* base = current->BaseType(); current = base) {
            Level next{base, levels.back().casts};
            next.casts.push_back(current->BaseUpcast());
            levels.push_back(std::move(next));
        }
    } catch (const Engine::TypeLoadException&) {
    }
    return levels;
}

// The key of a member's own mark; absent when it has none.
std::optional<std::optional<std::string>> OwnMark(const Engine::MemberInfo& member) {
    // The two layers differ: an empty outer value means no mark, an empty inner one means a mark
    // without a key.
    if (auto mark = member.GetCustomAttribute<TelemetrySnapshotAttribute>()) return mark->Key();
    return std::nullopt;
}

// An overriding property without a mark of its own takes the mark of the property it overrides.
std::optional<std::string> PropertyMark(const Engine::MemberInfo& member, const std::vector<Level>& levels,
                                        std::size_t level) {
    // A mark of its own ends the search even without a key, so an override can keep an inherited
    // key from being used.
    if (auto own = OwnMark(member)) return *own;
    if (!member.IsOverride()) return std::nullopt;
    // Starts one level past the member's own and goes outward, so the nearest marked declaration
    // decides.
    for (std::size_t deeper = level + 1; deeper < levels.size(); ++deeper)
        for (const Engine::MemberInfo& candidate : levels[deeper].type->GetMembers())
            if (candidate.Kind() == Engine::MemberKind::Property && candidate.Name() == member.Name())
                if (auto mark = OwnMark(candidate)) return *mark;
    return std::nullopt;
}

// The reader holds a pointer to the member record, not a copy, so the record must live as long as
// the cached bindings.
std::function<std::any(const void*)> ReaderFor(const Engine::MemberInfo* member, std::vector<Engine::Type::Upcast> casts) {
    return [member, casts = std::move(casts)](const void* object) {
        void* part = const_cast<void*>(object);
        for (Engine::Type::Upcast cast : casts) part = cast(part);
        return member->GetValue(part);
    };
}

template <class V>
const V* As(const std::any& value) {
    // The pointer form of any_cast gives null on a mismatch and does not convert, so a
    // std::int32_t is not found as a std::int64_t.
    return std::any_cast<V>(&value);
}

// The other spelling of a signed 64-bit integer besides std::int64_t (long long where that is
// long, long where that is long long and long has 64 bits): a 64-bit integer all the same.
using OtherInt64 = std::conditional_t<std::is_same_v<std::int64_t, long>, long long, long>;

}  // namespace

const std::vector<AnalyticsSnapshot::Binding>& AnalyticsSnapshot::BindingsFor(std::type_index type) {
    // References into an unordered_map survive later insertions, so a getter that collects another
    // type does not disturb the list Collect is going through. A type without a record is cached
    // as an empty list, so registering it later has no effect here.
    static std::unordered_map<std::type_index, std::vector<Binding>> cache;
    if (auto found = cache.find(type); found != cache.end()) return found->second;

    std::vector<Binding> bindings;
    if (const Engine::Type* record = Engine::Reflection::FindType(type)) {
        const std::vector<Level> levels = LevelsOf(*record);
        // Private members count only on the runtime type itself, at level 0.
        auto seen = [](const Engine::MemberInfo& m, std::size_t level) {
            return !m.IsStatic() && (level == 0 || m.Access() != Engine::MemberAccess::Private);
        };
        for (std::size_t level = 0; level < levels.size(); ++level) {
            for (const Engine::MemberInfo& member : levels[level].type->GetMembers()) {
                if (member.Kind() != Engine::MemberKind::Field || !seen(member, level)) continue;
                const auto mark = OwnMark(member);
                if (!mark || !*mark || (*mark)->empty()) continue;
                bindings.push_back({**mark, ReaderFor(&member, levels[level].casts)});
            }
        }
        // A base property that a subclass overrides is the same property, reported once.
        std::set<std::string> overridden;
        for (std::size_t level = 0; level < levels.size(); ++level) {
            std::set<std::string> overriddenHere;
            for (const Engine::MemberInfo& member : levels[level].type->GetMembers()) {
                if (member.Kind() != Engine::MemberKind::Property) continue;
                if (overridden.contains(member.Name())) continue;
                // Noted before the access, readability and key checks, so an override that is not
                // reported still hides the base property.
                if (member.IsOverride()) overriddenHere.insert(member.Name());
                if (!seen(member, level) || !member.CanRead()) continue;
                const auto key = PropertyMark(member, levels, level);
                if (!key || key->empty()) continue;
                bindings.push_back({*key, ReaderFor(&member, levels[level].casts)});
            }
            // Merged once the level is done, so the names hide declarations in bases and not other
            // members of the same class.
            overridden.merge(overriddenHere);
        }
    }
    return cache.emplace(type, std::move(bindings)).first->second;
}

AnalyticsProperties AnalyticsSnapshot::Collect(const void* target, std::type_index type) {
    AnalyticsProperties props;
    if (!target) return props;
    for (const Binding& binding : BindingsFor(type)) {
        std::any value;
        try {
            value = binding.Read(target);
        } catch (...) {
            continue;
        }
        if (!value.has_value()) continue;
        TrySet(props, binding.Key, value);
    }
    return props;
}

void AnalyticsSnapshot::TrySet(AnalyticsProperties& props, const std::string& key, const std::any& value) {
    if (!AnalyticsValidation::IsPropKey(key) || !value.has_value()) return;
    try {
        if (const auto* text = As<std::string>(value)) {
            // Text that IsText refuses is left out whole, not shortened.
            if (AnalyticsValidation::IsText(*text, AnalyticsValidation::MaxStringBytes)) props.Set(key, *text);
        } else if (const auto* b = As<bool>(value)) {
            props.Set(key, *b);
        } else if (const auto* i32 = As<std::int32_t>(value)) {
            props.Set(key, *i32);
        } else if (const auto* i64 = As<std::int64_t>(value)) {
            props.Set(key, *i64);
        } else if (const auto* ll = As<OtherInt64>(value); ll && sizeof(OtherInt64) == 8) {
            // Where long is the other type and has 32 bits, the size test fails and a long is not
            // reported.
            props.Set(key, static_cast<std::int64_t>(*ll));
        } else if (const auto* f = As<float>(value)) {
            props.Set(key, *f);
        } else if (const auto* d = As<double>(value)) {
            props.Set(key, *d);
        } else if (const auto* u8 = As<std::uint8_t>(value)) {
            props.Set(key, static_cast<std::int32_t>(*u8));
        } else if (const auto* i16 = As<std::int16_t>(value)) {
            props.Set(key, static_cast<std::int32_t>(*i16));
        } else if (const auto* e = As<Engine::BoxedEnum>(value)) {
            // A value outside 32 bits, such as 2147483648, is left out instead of wrapping to a
            // negative number.
            if (e->fitsInt64 && e->value >= std::numeric_limits<std::int32_t>::min() &&
                e->value <= std::numeric_limits<std::int32_t>::max())
                props.Set(key, static_cast<std::int32_t>(e->value));
        }
        // Every other type is not reported.
    } catch (...) {
        // A failed conversion skips this member only.
    }
}

// Lets the Track template in the header work without including Analytics.h there. Empty properties
// are passed on as well, so an object without marked members still asks for an event.
void AnalyticsSnapshot::TrackCollected(const AnalyticsProperties& props, std::string_view eventName) {
    Analytics::TryTrack(eventName, &props, 1);
}

}  // namespace RuRoviVevuzivad::Analytics
