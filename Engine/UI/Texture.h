// Engine::Texture: an engine-owned image of 32-bit RGBA pixels without mipmaps. Pixels are set on
// the CPU-side copy and reach the "GPU" copy with Apply; Apply(…, true) releases the CPU copy, after
// which the texture can no longer be read or written from code. Created with Create, destroyed with
// Engine::Destroy / DestroyNow; the pointer is borrowed. Main thread only.
#pragma once

#include "Engine/Objects/Object.h"

#include <cstdint>
#include <span>
#include <vector>

namespace Engine {

// A colour with float channels in 0..1.
struct Color {
    float r = 0, g = 0, b = 0, a = 0;
    friend bool operator==(const Color&, const Color&) = default;
};

enum class TextureFormat { RGBA32 };

class Texture final : public Object {
public:
    // Throws ArgumentOutOfRangeException for a width or height below 1.
    static Texture* Create(int width, int height, TextureFormat format = TextureFormat::RGBA32);

    int Width() const noexcept { return _width; }
    int Height() const noexcept { return _height; }
    TextureFormat Format() const noexcept { return _format; }
    int MipmapCount() const noexcept { return 1; }
    bool IsReadable() const noexcept { return _readable; }

    // Row by row from the bottom-left; exactly Width() * Height() colours (ArgumentException
    // otherwise). Not readable: InvalidOperationException.
    void SetPixels(std::span<const Color> colors);
    Color GetPixel(int x, int y) const;
    // Uploads the CPU copy; without a mip chain updateMipmaps has nothing to update.
    void Apply(bool updateMipmaps = true, bool makeNoLongerReadable = false);

    // The uploaded RGBA bytes (4 per pixel), empty before the first Apply.
    const std::vector<std::uint8_t>& UploadedData() const noexcept { return _uploaded; }

private:
    Texture(int width, int height, TextureFormat format);
    void RequireReadable() const;

    int _width;
    int _height;
    TextureFormat _format;
    bool _readable = true;
    std::vector<std::uint8_t> _pixels;    // CPU copy
    std::vector<std::uint8_t> _uploaded;  // GPU copy
};

}  // namespace Engine
