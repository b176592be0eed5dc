// Prints floating-point to_chars/from_chars results for a table of values, errors by name. Built
// twice by CharconvParity.sh, natively and for the browser (whose C++ library gets these forms from
// the web build's compat header), and the two outputs must be the same: the analytics JSON and
// every number the shell parses depend on them.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>
#include <system_error>

namespace {

const char* Name(std::errc ec) {
    if (ec == std::errc()) return "ok";
    if (ec == std::errc::result_out_of_range) return "out_of_range";
    if (ec == std::errc::invalid_argument) return "invalid_argument";
    if (ec == std::errc::value_too_large) return "value_too_large";
    return "other";
}

template <typename T>
void Write(const char* kind, T value) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::printf("%s %.*s %s\n", kind, static_cast<int>(r.ptr - buf), buf, Name(r.ec));
}

template <typename T>
void Read(const char* kind, const char* text) {
    T value = -1;
    const auto r = std::from_chars(text, text + std::strlen(text), value);
    std::printf("%s '%s' -> %.17g %s used=%d\n", kind, text, static_cast<double>(value), Name(r.ec),
                static_cast<int>(r.ptr - text));
}

}  // namespace

int main() {
    for (double d : {0.0, -0.0, 1.0, 0.1, 1e20, 1e21, 123456789012345680.0, 5e-324, 2.2250738585072014e-308,
                     1.7976931348623157e308, 3.14159, -2.5e-7, 100.0, 0.30000000000000004, 1e-5, 123.456})
        Write("d", d);
    for (float f : {0.0f, 0.1f, 1.0f, 3.4028235e38f, 1e-45f, 1.17549435e-38f, 16777216.0f, 0.333333343f, -7.5f})
        Write("f", f);
    char tiny[4];
    const auto r = std::to_chars(tiny, tiny + sizeof tiny, 1.25, std::chars_format::scientific);
    std::printf("short buffer %s\n", Name(r.ec));
    for (const char* t : {"1.5", "-0", "0.1", "1e400", "-1e400", "1e-400", "12345678901234567890", "2.2250738585072014e-308",
                          "4.9e-324", "abc", "1e", "1.", ".5", "+1", "inf", "-inf", "nan", "0x1p3", "1e+05", "007"})
        Read<double>("pd", t);
    for (const char* t : {"3.4028235e38", "3.5e38", "1e-46", "0.1", "-2.5"}) Read<float>("pf", t);
}
