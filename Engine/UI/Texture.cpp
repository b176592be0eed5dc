/*
 * Keeps an image as two byte buffers, one that code edits and one that Apply fills. SetPixels
 * converts float colours to bytes in _pixels, GetPixel converts them back, and Apply copies the
 * whole buffer to _uploaded. All three first pass RequireReadable, because _pixels may have been
 * released.
 */
#include "Engine/UI/Texture.h"

#include "Engine/Objects/Internal/ObjectAccess.h"
#include "Engine/Util/Exception.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

namespace Engine {

namespace {

std::uint8_t ToByte(float channel) {
    // Clamping first keeps the result within a byte: 1.7 becomes 255, and 0.5 gives 127.5, which
    // rounds to 128.
    return static_cast<std::uint8_t>(std::lround(std::clamp(channel, 0.0f, 1.0f) * 255.0f));
}

}  // namespace

Texture* Texture::Create(int width, int height, TextureFormat format) {
    if (width < 1) throw ArgumentOutOfRangeException("Texture width must be at least 1.", "width");
    if (height < 1) throw ArgumentOutOfRangeException("Texture height must be at least 1.", "height");
    std::unique_ptr<Object> texture(new Texture(width, height, format));
    return static_cast<Texture*>(Internal::ObjectAccess::AddAsset(std::move(texture)));
}

// The sizes are widened before multiplying so that large images don't overflow int. Pixels start
// as zeros, which is transparent black.
Texture::Texture(int width, int height, TextureFormat format)
    : Object("Texture"),
      _width(width),
      _height(height),
      _format(format),
      _pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, 0) {}

void Texture::RequireReadable() const {
    if (!_readable) throw InvalidOperationException("Texture '" + Name() + "' is not readable.");
}

void Texture::SetPixels(std::span<const Color> colors) {
    RequireReadable();
    const std::size_t expected = static_cast<std::size_t>(_width) * static_cast<std::size_t>(_height);
    // Checked before the first write, so a wrong count leaves the image unchanged.
    if (colors.size() != expected)
        throw ArgumentException("Expected " + std::to_string(expected) + " colors, got " + std::to_string(colors.size()) + ".",
                                "colors");
    for (std::size_t i = 0; i < expected; ++i) {
        _pixels[i * 4 + 0] = ToByte(colors[i].r);
        _pixels[i * 4 + 1] = ToByte(colors[i].g);
        _pixels[i * 4 + 2] = ToByte(colors[i].b);
        _pixels[i * 4 + 3] = ToByte(colors[i].a);
    }
}

Color Texture::GetPixel(int x, int y) const {
    RequireReadable();
    // Outside the image the edge pixel answers, as with clamped sampling.
    x = std::clamp(x, 0, _width - 1);
    y = std::clamp(y, 0, _height - 1);
    // Four bytes per pixel, row after row: in an image 4 wide, x 1 and y 2 start at byte (2 * 4 +
    // 1) * 4 = 36.
    const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(_width) + static_cast<std::size_t>(x)) * 4;
    return {_pixels[i] / 255.0f, _pixels[i + 1] / 255.0f, _pixels[i + 2] / 255.0f, _pixels[i + 3] / 255.0f};
}

void Texture::Apply(bool, bool makeNoLongerReadable) {
    RequireReadable();
    _uploaded = _pixels;
    if (makeNoLongerReadable) {
        _readable = false;
        // Clearing alone would keep the capacity; shrink_to_fit asks for the memory back. The
        // uploaded copy stays, but a later Apply throws.
        _pixels.clear();
        _pixels.shrink_to_fit();
    }
}

}  // namespace Engine
