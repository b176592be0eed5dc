/*
 * Checks how a scene of UI widgets becomes one line of terminal text, and when that line is
 * written. Render builds the text from the live widgets, while Present compares it with what the
 * view last drew and returns true only when it draws. The default mode adds a line per change;
 * InPlace rewrites a single line and shares its state with the logger, which erases the line
 * before printing a message. Views write to a string stream, so the tests can compare exact bytes,
 * control sequences included.
 */
#include "Engine/UI/TerminalView.h"

#include "Engine/Core/Application.h"
#include "Engine/Log/Log.h"
#include "Engine/Log/Internal/TerminalStatusLine.h"
#include "Engine/Objects/Entity.h"
#include "Engine/UI/Button.h"
#include "Engine/UI/Slider.h"
#include "Engine/UI/Text.h"

#include <gtest/gtest.h>

#include <sstream>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using Engine::Entity;
using Engine::UI::Button;
using Engine::UI::Slider;
using Engine::UI::TerminalView;
using UiText = Engine::UI::Text;

// A boot-like screen: bar, status label, hidden fatal label, button with its caption.
struct Screen {
    // Members are initialised in the order declared, so this order is also the creation order that
    // the drawn line follows.
    Slider* bar = Entity::Create("Bar")->AddComponent<Slider>();
    UiText* status = Entity::Create("Status")->AddComponent<UiText>("检查更新中...");
    UiText* fatal = Entity::Create("Fatal")->AddComponent<UiText>("请更新到最新版本");
    Button* button = Entity::Create("Action")->AddComponent<Button>();
    // Sits on the button's own entity, which is why it is drawn inside the brackets and not as a
    // label of its own.
    UiText* caption = button->Entity()->AddComponent<UiText>("下载整包");

    Screen() { fatal->Entity()->SetActive(false); }
};

TEST(TerminalView, DrawsVisibleWidgetsInCreationOrder) {
    Screen screen;
    struct Case {
        const char* name;
        float value;
        const char* expected;
    };
    // The bar has 20 cells, and both cells and percent round down: 0.25 gives 5 cells, while 0.999
    // gives 19.98 cells and 99.9%, drawn as 19 and 99%. A full bar thus appears only at 1.
    const Case cases[] = {
        {"empty", 0.0f, "[--------------------] 0%  检查更新中...  [ 下载整包 ]"},
        {"quarter", 0.25f, "[#####---------------] 25%  检查更新中...  [ 下载整包 ]"},
        {"rounds down", 0.999f, "[###################-] 99%  检查更新中...  [ 下载整包 ]"},
        {"full", 1.0f, "[####################] 100%  检查更新中...  [ 下载整包 ]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        screen.bar->SetValue(c.value);
        EXPECT_EQ(TerminalView::Render(), c.expected);
    }

    screen.fatal->Entity()->SetActive(true);
    // An empty label takes up no room, not even its separating spaces. The bar still stands at 1
    // from the last case.
    screen.status->SetValue("");
    screen.button->SetInteractable(false);
    EXPECT_EQ(TerminalView::Render(), "[####################] 100%  请更新到最新版本  ( 下载整包 )");

    // Two ways to hide a widget: deactivating the entity removes the button with its caption,
    // while disabling the component removes just the bar.
    screen.button->Entity()->SetActive(false);
    screen.bar->SetEnabled(false);
    EXPECT_EQ(TerminalView::Render(), "请更新到最新版本");
}

// Needs a start with no live widgets, since Render takes no arguments and finds them by itself.
TEST(TerminalView, WritesOnlyWhenTheScreenChanges) {
    std::ostringstream out;
    TerminalView view(out);
    EXPECT_FALSE(view.Present());  // nothing visible yet
    Screen screen;

    EXPECT_TRUE(view.Present());
    screen.bar->SetValue(0.004f);  // below one percent and one cell: same picture
    EXPECT_FALSE(view.Present());
    // 0.05 of 20 cells is exactly one cell, so both the bar and the percentage change.
    screen.bar->SetValue(0.05f);
    EXPECT_TRUE(view.Present());
    EXPECT_EQ(out.str(),
              "[--------------------] 0%  检查更新中...  [ 下载整包 ]\n"
              "[#-------------------] 5%  检查更新中...  [ 下载整包 ]\n");

    // A screen that goes blank and comes back is drawn again.
    for (auto* object : {screen.bar->Entity(), screen.status->Entity(), screen.button->Entity()})
        object->SetActive(false);
    // Going blank counts as no drawing, yet the view must forget its last line, or the same
    // picture below would be taken as unchanged.
    EXPECT_FALSE(view.Present());
    for (auto* object : {screen.bar->Entity(), screen.status->Entity(), screen.button->Entity()})
        object->SetActive(true);
    EXPECT_TRUE(view.Present());
}

TEST(TerminalView, InPlaceRedrawsOneLineAndEndsItOnFinish) {
    std::ostringstream out;
    Screen screen;
    {
        // The inner scope ends the view before the output is compared, because its destructor
        // writes the closing newline.
        TerminalView view(out, TerminalView::Mode::InPlace);
        EXPECT_TRUE(view.Present());
        EXPECT_FALSE(view.Present());
        screen.bar->SetValue(0.5f);
        screen.status->SetValue("进入游戏中");
        EXPECT_TRUE(view.Present());
        // Other output goes above the line, which the next frame draws again unchanged.
        view.WriteLine("OpenURL: https://example.invalid/a.apk");
        EXPECT_TRUE(view.Present());
        // Blank: the line is erased, not left standing.
        for (auto* object : {screen.bar->Entity(), screen.status->Entity(), screen.button->Entity()})
            object->SetActive(false);
        // Returns false although bytes are written: the old line is erased, but no new one is
        // drawn.
        EXPECT_FALSE(view.Present());
        screen.status->Entity()->SetActive(true);
        EXPECT_TRUE(view.Present());
    }  // the view's end closes the line
    // "\r" goes back to the first column and "\x1b[K" clears to the end of the line, so a shorter
    // text leaves no remains of a longer one.
    EXPECT_EQ(out.str(),
              "\r[--------------------] 0%  检查更新中...  [ 下载整包 ]\x1b[K"
              "\r[##########----------] 50%  进入游戏中  [ 下载整包 ]\x1b[K"
              "\r\x1b[KOpenURL: https://example.invalid/a.apk\n"
              "\r[##########----------] 50%  进入游戏中  [ 下载整包 ]\x1b[K"
              "\r\x1b[K"
              "\r进入游戏中\x1b[K"
              "\n");
    EXPECT_FALSE(Engine::Internal::TerminalStatusLine::Shown());
}

// stderr on a pseudo-terminal, as under `make run`: a log message first erases the status line.
TEST(TerminalView, InPlaceLineIsErasedBeforeALogMessageOnTheTerminalAndDrawnAgain) {
    // The master side reads what is written to the terminal side. O_NOCTTY keeps the pair from
    // becoming the controlling terminal of the test process.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    termios raw{};
    ASSERT_EQ(::tcgetattr(terminal, &raw), 0);
    ::cfmakeraw(&raw);  // bytes as written, no "\r\n" for "\n"
    ASSERT_EQ(::tcsetattr(terminal, TCSANOW, &raw), 0);
    // Sends text still buffered to the real stderr, so it can't end up among the captured bytes.
    std::fflush(stderr);
    const int savedStderr = ::dup(STDERR_FILENO);
    ASSERT_EQ(::dup2(terminal, STDERR_FILENO), STDERR_FILENO);

    std::ostringstream out;
    Screen screen;
    TerminalView view(out, TerminalView::Mode::InPlace);
    // The result is kept and checked only after stderr is restored. The line itself goes to the
    // string stream, so the pseudo-terminal receives only the erase sequence and the message.
    const bool drawn = view.Present();
    Engine::Log::Info("[Test] a message");
    std::fflush(stderr);
    ::dup2(savedStderr, STDERR_FILENO);
    ::close(savedStderr);

    // The terminal hands the bytes to the master side asynchronously and may split them: read
    // until the expected bytes are in or nothing more comes.
    const std::string expected = "\r\x1b[K[Test] a message\n";
    std::string written;
    pollfd ready{master, POLLIN, 0};
    // Each wait lasts at most 2000 ms, so a missing message ends the loop and fails the comparison
    // below instead of hanging.
    while (written.size() < expected.size() && ::poll(&ready, 1, 2000) == 1) {
        char chunk[256];
        const ssize_t n = ::read(master, chunk, sizeof chunk);
        // Leaves before a negative result could be cast to a huge unsigned length.
        if (n <= 0) break;
        written.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(terminal);
    ::close(master);

    EXPECT_TRUE(drawn);
    EXPECT_EQ(written, expected);
    const std::string line = "\r[--------------------] 0%  检查更新中...  [ 下载整包 ]\x1b[K";
    EXPECT_TRUE(view.Present()) << "an unchanged line the log erased is drawn again";
    // The same line twice with nothing between, as the erase went through stderr.
    EXPECT_EQ(out.str(), line + line);
}

TEST(TerminalView, DrawsNothingInBatchMode) {
    // Set before the view is built; the screen has visible widgets, so only batch mode can explain
    // the silence.
    Engine::Application::SetBatchMode(true);
    std::ostringstream out;
    TerminalView view(out);
    Screen screen;
    EXPECT_FALSE(view.Present());
    EXPECT_EQ(out.str(), "");
}

}  // namespace
