// 128-bit identifiers from a cryptographic random source (version 4 layout).
// Text forms: 'N' is 32 lower-case hex digits, 'D' the 36-character hyphenated lower-case form.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace Engine {

class Guid {
public:
    Guid() = default;
    explicit Guid(const std::array<std::uint8_t, 16>& bytes) : _bytes(bytes) {}

    static Guid NewGuid();
    // Accepts the 'N' and 'D' forms in either case, with or without surrounding braces for 'D'.
    static bool TryParse(std::string_view text, Guid& out) noexcept;

    std::string ToString(char format = 'D') const;
    bool IsEmpty() const noexcept;
    const std::array<std::uint8_t, 16>& Bytes() const noexcept { return _bytes; }

    friend bool operator==(const Guid&, const Guid&) = default;

private:
    std::array<std::uint8_t, 16> _bytes{};
};

}  // namespace Engine
