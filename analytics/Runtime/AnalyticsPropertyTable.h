// Insertion-ordered map from property key to value with exact (case-sensitive) key comparison.
// Tables are small (the rules allow 32 keys), so a linear scan beats hashing here.
#pragma once

#include "analytics/Runtime/AnalyticsValue.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace RuRoviVevuzivad::Analytics {

class AnalyticsPropertyTable final {
public:
    using Entry = std::pair<std::string, AnalyticsValue>;
    using const_iterator = std::vector<Entry>::const_iterator;

    // nullptr when the key is not present.
    const AnalyticsValue* Find(std::string_view key) const noexcept;
    bool Contains(std::string_view key) const noexcept { return Find(key) != nullptr; }
    // An existing key keeps its position and takes the new value; a new key goes last.
    void Set(std::string_view key, AnalyticsValue value);

    std::size_t Count() const noexcept { return _entries.size(); }
    bool Empty() const noexcept { return _entries.empty(); }
    const_iterator begin() const noexcept { return _entries.begin(); }
    const_iterator end() const noexcept { return _entries.end(); }
    const Entry& operator[](std::size_t i) const noexcept { return _entries[i]; }

    friend bool operator==(const AnalyticsPropertyTable&, const AnalyticsPropertyTable&) = default;

private:
    std::vector<Entry> _entries;
};

}  // namespace RuRoviVevuzivad::Analytics
