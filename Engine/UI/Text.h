// Engine::UI::Text: a label showing one UTF-8 text. A Text on the same object as a Button is that
// button's caption. Hidden by switching its object off. Main thread only.
#pragma once

#include "Engine/Objects/Component.h"

#include <string>
#include <utility>

namespace Engine::UI {

class Text : public Component {
public:
    Text() = default;
    explicit Text(std::string value) : _value(std::move(value)) {}

    const std::string& Value() const noexcept { return _value; }
    void SetValue(std::string value) { _value = std::move(value); }

private:
    std::string _value;
};

}  // namespace Engine::UI
