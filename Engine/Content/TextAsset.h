// Engine::TextAsset: a text loaded through the content catalogs (LoadTextAssetAsync).
// Immutable; shared by the handle that loaded it and whoever keeps the result.
#pragma once

#include <string>
#include <string_view>

namespace Engine {

class TextAsset {
public:
    static constexpr std::string_view ContentTypeName = "TextAsset";

    TextAsset(std::string name, std::string text) : _name(std::move(name)), _text(std::move(text)) {}
    const std::string& Name() const noexcept { return _name; }
    const std::string& Text() const noexcept { return _text; }

private:
    std::string _name;
    std::string _text;
};

}  // namespace Engine
