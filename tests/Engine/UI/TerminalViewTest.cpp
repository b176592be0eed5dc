/*
 * Checks the one-line text picture that TerminalView makes of the visible widgets. Render takes no
 * arguments and finds the widgets among the live objects, while Present writes the picture to its
 * stream only when it has changed. The tests therefore rely on no widgets being left from an
 * earlier one.
 */
#include "Engine/UI/TerminalView.h"

#include "Engine/Core/Application.h"
#include "Engine/Objects/Entity.h"
#include "Engine/UI/Button.h"
#include "Engine/UI/Slider.h"
#include "Engine/UI/Text.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

using Engine::Entity;
using Engine::UI::Button;
using Engine::UI::Slider;
using Engine::UI::TerminalView;
using UiText = Engine::UI::Text;

// A boot-like screen: bar, status label, hidden fatal label, button with its caption.
struct Screen {
    // Members are initialised in declaration order, which is the creation order that Render
    // follows, so moving one changes the expected lines.
    Slider* bar = Entity::Create("Bar")->AddComponent<Slider>();
    UiText* status = Entity::Create("Status")->AddComponent<UiText>("检查更新中...");
    UiText* fatal = Entity::Create("Fatal")->AddComponent<UiText>("请更新到最新版本");
    Button* button = Entity::Create("Action")->AddComponent<Button>();
    // The caption sits on the button's own entity, so it is drawn inside the brackets and not as a
    // separate label.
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
    // The bar has 20 cells of 5% each, and cells and percentage both round down: 0.999 gives 19.98
    // cells, drawn as 19, and 99.9%, shown as 99%.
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
    // An empty label drops out together with its separator, and a button that takes no input gets
    // round brackets.
    screen.status->SetValue("");
    screen.button->SetInteractable(false);
    EXPECT_EQ(TerminalView::Render(), "[####################] 100%  请更新到最新版本  ( 下载整包 )");

    screen.button->Entity()->SetActive(false);
    // Disabling the component hides the bar although its entity stays active.
    screen.bar->SetEnabled(false);
    EXPECT_EQ(TerminalView::Render(), "请更新到最新版本");
}

TEST(TerminalView, WritesOnlyWhenTheScreenChanges) {
    std::ostringstream out;
    TerminalView view(out);
    EXPECT_FALSE(view.Present());  // nothing visible yet
    Screen screen;

    EXPECT_TRUE(view.Present());
    screen.bar->SetValue(0.004f);  // below one percent and one cell: same picture
    EXPECT_FALSE(view.Present());
    screen.bar->SetValue(0.05f);
    EXPECT_TRUE(view.Present());
    EXPECT_EQ(out.str(),
              "[--------------------] 0%  检查更新中...  [ 下载整包 ]\n"
              "[#-------------------] 5%  检查更新中...  [ 下载整包 ]\n");

    // A screen that goes blank and comes back is drawn again.
    for (auto* object : {screen.bar->Entity(), screen.status->Entity(), screen.button->Entity()})
        object->SetActive(false);
    // The blank picture is not written but must be remembered; otherwise the returning picture
    // would equal the last written one and be skipped.
    EXPECT_FALSE(view.Present());
    for (auto* object : {screen.bar->Entity(), screen.status->Entity(), screen.button->Entity()})
        object->SetActive(true);
    EXPECT_TRUE(view.Present());
}

TEST(TerminalView, DrawsNothingInBatchMode) {
    Engine::Application::SetBatchMode(true);
    std::ostringstream out;
    TerminalView view(out);
    Screen screen;
    // The screen has visible widgets, so batch mode alone accounts for the missing output.
    EXPECT_FALSE(view.Present());
    EXPECT_EQ(out.str(), "");
}

}  // namespace
