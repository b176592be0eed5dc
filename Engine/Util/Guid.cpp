#include "Engine/Util/Guid.h"

#include "Engine/Util/Exception.h"
#include "Engine/Util/Internal/SystemRandom.h"

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace Engine {

namespace {
constexpr char HexDigits[] = "0123456789abcdef";

int HexValue(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

namespace {

// Ids are made on hot paths (every analytics event), so kernel randomness is drawn in blocks per
// thread. A fork bumps the generation so a child never hands out its parent's buffered bytes.
std::atomic<unsigned> forkGeneration{0};

struct RandomBlock {
    std::uint8_t bytes[4096];
    // Starting at the end makes the first Take refill.
    std::size_t pos = sizeof bytes;
    unsigned generation = 0;

    void Take(std::uint8_t* out, std::size_t n) {
        unsigned current = forkGeneration.load(std::memory_order_relaxed);
        // n must not exceed the block size, since one refill has to satisfy the request. With
        // 16-byte ids a block serves 256 of them.
        if (pos + n > sizeof bytes || generation != current) {
            Refill();
            // Recorded only after Refill returns; if it throws, the old generation stays and the
            // next call tries again.
            generation = current;
        }
        std::memcpy(out, bytes + pos, n);
        std::memset(bytes + pos, 0, n);  // handed-out bytes do not linger
        pos += n;
    }

    void Refill() {
        std::size_t filled = 0;
        while (filled < sizeof bytes) {
            ssize_t got = Internal::ReadSystemRandom(bytes + filled, sizeof bytes - filled);
            if (got < 0) {
                if (errno == EINTR) continue;
                throw InvalidOperationException("cryptographic random source unavailable");
            }
            filled += static_cast<std::size_t>(got);
        }
        pos = 0;
    }
};

[[maybe_unused]] const bool forkHandlerInstalled = [] {
    ::pthread_atfork(nullptr, nullptr, [] { forkGeneration.fetch_add(1, std::memory_order_relaxed); });
    return true;
}();

}  // namespace

Guid Guid::NewGuid() {
    thread_local RandomBlock block;
    std::array<std::uint8_t, 16> bytes;
    block.Take(bytes.data(), bytes.size());
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return Guid(bytes);
}

std::string Guid::ToString(char format) const {
    // Any format other than 'N' or 'n' gives the hyphenated form.
    const bool hyphens = format != 'N' && format != 'n';
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < _bytes.size(); ++i) {
        if (hyphens && (i == 4 || i == 6 || i == 8 || i == 10)) out.push_back('-');
        out.push_back(HexDigits[_bytes[i] >> 4]);
        out.push_back(HexDigits[_bytes[i] & 0x0F]);
    }
    return out;
}

bool Guid::TryParse(std::string_view text, Guid& out) noexcept {
    // Braces are removed only around 36 characters; 32 digits in braces fail the length test
    // below.
    if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
    const bool hyphenated = text.size() == 36;
    if (!hyphenated && text.size() != 32) return false;
    std::array<std::uint8_t, 16> bytes{};
    std::size_t pos = 0;
    for (std::size_t i = 0; i < 16; ++i) {
        if (hyphenated && (i == 4 || i == 6 || i == 8 || i == 10)) {
            if (text[pos] != '-') return false;
            ++pos;
        }
        // The length test keeps pos + 1 in range: 16 pairs use 32 characters, and four hyphens
        // make 36.
        int hi = HexValue(text[pos]), lo = HexValue(text[pos + 1]);
        if (hi < 0 || lo < 0) return false;
        bytes[i] = static_cast<std::uint8_t>(hi << 4 | lo);
        pos += 2;
    }
    out = Guid(bytes);
    return true;
}

bool Guid::IsEmpty() const noexcept {
    for (auto b : _bytes)
        if (b != 0) return false;
    return true;
}

}  // namespace Engine
