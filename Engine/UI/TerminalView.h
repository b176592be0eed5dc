// Engine::UI::TerminalView: draws the visible UI for a player without a screen as one compact text
// line: sliders as progress bars, texts, and buttons with their captions, in creation order.
// Present writes the line only when it differs from the last one drawn, and never in batch mode,
// so a headless server prints nothing. Line by line, every change is a new line (for pipes, files
// and logs); in place, on a terminal, the one line is redrawn where it stands and engine log
// messages are written above it. The player owns one view and presents it after each frame; the
// stream is borrowed and must outlive the view. Main thread only.
#pragma once

#include <iosfwd>
#include <string>

namespace Engine::UI {

class TerminalView {
public:
    static constexpr int BarCells = 20;

    enum class Mode { LineByLine, InPlace };

    explicit TerminalView(std::ostream& out, Mode mode = Mode::LineByLine) : _out(out), _mode(mode) {}
    TerminalView(const TerminalView&) = delete;
    TerminalView& operator=(const TerminalView&) = delete;
    // Finish().
    ~TerminalView();

    // The visible UI as text, "" when nothing is visible. Only active objects and enabled widgets
    // count; a Text on a button's object is drawn as the button's caption, "[ caption ]" while the
    // button is interactable and "( caption )" while it is not. A slider shows as
    // "[#####---------------] 25%" (cells and percent rounded down, so 100% means full); empty
    // texts are left out; parts are separated by two spaces.
    static std::string Render();

    // Writes Render() and a line break and flushes, when it differs from the text drawn last and
    // is not empty. Returns whether it wrote. An empty rendering writes nothing but is remembered,
    // so the same screen coming back is drawn again. In place: a carriage return, the text and an
    // erase to the end of the line, no line break; an empty rendering erases the line; a line the
    // log cleared is drawn again even when unchanged.
    bool Present();
    // Writes one line of other output (text and a line break) above the in-place line, which the
    // next Present draws again; line by line it is simply written.
    void WriteLine(const std::string& text);
    // Ends an in-place line with a line break, so what follows starts on a line of its own.
    void Finish();

private:
    std::ostream& _out;
    Mode _mode;
    std::string _last;
};

}  // namespace Engine::UI
