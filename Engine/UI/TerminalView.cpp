/*
 * Builds one text line from the live UI components and writes it to the borrowed stream. Render
 * depends on no view state; Present compares its result with _last and decides whether to write.
 * In place, Present, WriteLine and Finish each hold the status line's mutex while they write and
 * update its shown flag, which tells the next call whether a line has to be erased or ended first.
 */
#include "Engine/UI/TerminalView.h"

#include "Engine/Core/Application.h"
#include "Engine/Log/Internal/TerminalStatusLine.h"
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
    // NormalizedValue stays within 0..1, so the '-' count below cannot go negative. At 0.99 the
    // bar has floor(19.8) = 19 cells and reads 99%.
    const int cells = static_cast<int>(std::floor(normalized * TerminalView::BarCells));
    const int percent = static_cast<int>(std::floor(normalized * 100.0f));
    std::string out = "[";
    out.append(static_cast<std::size_t>(cells), '#');
    out.append(static_cast<std::size_t>(TerminalView::BarCells - cells), '-');
    out += "] " + std::to_string(percent) + "%";
    return out;
}

std::string DrawButton(const Button& button) {
    const Text* caption = button.Entity()->GetComponent<Text>();
    const std::string label = caption ? caption->Value() : std::string();
    // The flag alone is enough here, because Render has already skipped components that are not
    // running.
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
            // DrawButton already shows this text as the caption; adding it here would print it
            // twice.
            if (!text->Entity()->GetComponent<Button>()) add(text->Value());
        }
    }
    return out;
}

namespace {

constexpr const char* EraseLine = "\r\x1b[K";

}  // namespace

TerminalView::~TerminalView() { Finish(); }

bool TerminalView::Present() {
    if (Application::IsBatchMode()) return false;
    std::string text = Render();
    if (_mode == Mode::LineByLine) {
        if (text == _last) return false;
        _last = std::move(text);
        // _last is already updated, so the sequence "A", "", "A" writes A twice.
        if (_last.empty()) return false;
        _out << _last << '\n';
        _out.flush();
        return true;
    }
    using Line = Internal::TerminalStatusLine;
    std::lock_guard lock(Line::Mutex());
    const bool cleared = Line::TakeCleared();
    if (text == _last && !(cleared && !text.empty())) return false;
    _last = std::move(text);
    // Nothing to draw and no line on screen to erase.
    if (_last.empty() && !Line::Shown()) return false;
    // Erasing to the end of the line removes what a longer earlier line left behind.
    _out << "\r" << _last << "\x1b[K";
    _out.flush();
    Line::SetShown(!_last.empty());
    return !_last.empty();
}

void TerminalView::WriteLine(const std::string& text) {
    if (_mode == Mode::LineByLine) {
        _out << text << '\n';
        _out.flush();
        return;
    }
    using Line = Internal::TerminalStatusLine;
    std::lock_guard lock(Line::Mutex());
    // Without the erase, a text shorter than the bar would leave the bar's tail behind it.
    if (Line::Shown()) _out << EraseLine;
    _out << text << '\n';
    _out.flush();
    // Drawn again by the next Present.
    if (Line::Shown()) _last.clear();
    Line::SetShown(false);
}

// Does nothing unless a line is shown, so the destructor adds no second line break after an
// explicit call.
void TerminalView::Finish() {
    if (_mode != Mode::InPlace) return;
    using Line = Internal::TerminalStatusLine;
    std::lock_guard lock(Line::Mutex());
    if (!Line::Shown()) return;
    _out << '\n';
    _out.flush();
    Line::SetShown(false);
}

}  // namespace Engine::UI
