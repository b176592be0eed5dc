/*
 * Turns the running UI components into one line of text and prints it when it changes. Render
 * walks the live components once and joins what each one draws. Present compares that line with
 * _last, the only state kept between frames.
 */
#include "Engine/UI/TerminalView.h"

#include "Engine/Core/Application.h"
#include "Engine/Objects/Entity.h"
#include "Engine/UI/Button.h"
#include "Engine/UI/Slider.h"
#include "Engine/UI/Text.h"

#include <cmath>
#include <ostream>

namespace Engine::UI {

namespace {

std::string DrawSlider(const Slider& slider) {
    const float normalized = slider.NormalizedValue();
    // Rounding down keeps a nearly full bar from looking complete: 0.999 gives 19 of 20 cells and
    // 99%.
    const int cells = static_cast<int>(std::floor(normalized * TerminalView::BarCells));
    const int percent = static_cast<int>(std::floor(normalized * 100.0f));
    std::string out = "[";
    out.append(static_cast<std::size_t>(cells), '#');
    out.append(static_cast<std::size_t>(TerminalView::BarCells - cells), '-');
    out += "] " + std::to_string(percent) + "%";
    return out;
}

std::string DrawButton(const Button& button) {
    // A button without a Text gets an empty label and still shows, as its brackets around two
    // spaces.
    const Text* caption = button.Entity()->GetComponent<Text>();
    const std::string label = caption ? caption->Value() : std::string();
    return button.Interactable() ? "[ " + label + " ]" : "( " + label + " )";
}

}  // namespace

std::string TerminalView::Render() {
    std::string out;
    auto add = [&out](const std::string& part) {
        if (part.empty()) return;
        if (!out.empty()) out += "  ";
        out += part;
    };
    for (Component* component : Internal::LiveComponents()) {
        if (!component || !component->IsRunning()) continue;
        if (const auto* slider = dynamic_cast<const Slider*>(component)) {
            add(DrawSlider(*slider));
        } else if (const auto* button = dynamic_cast<const Button*>(component)) {
            add(DrawButton(*button));
        } else if (const auto* text = dynamic_cast<const Text*>(component)) {
            // DrawButton has this text as its caption already, so drawing it here would show it
            // twice.
            if (!text->Entity()->GetComponent<Button>()) add(text->Value());
        }
    }
    return out;
}

bool TerminalView::Present() {
    if (Application::IsBatchMode()) return false;
    std::string text = Render();
    if (text == _last) return false;
    // The move leaves text unspecified, so the lines below read _last.
    _last = std::move(text);
    if (_last.empty()) return false;
    _out << _last << '\n';
    _out.flush();
    return true;
}

}  // namespace Engine::UI
