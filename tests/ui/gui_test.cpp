// The settings dialog's logic against fake controls: what each handler writes
// into the instance, shows and tells the parent.
#include "ui/CGui.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "quenlith/quenlith_host.h"
#include "settings/CSettings.h"
#include "ui/resource.h"

using quenlith::platform::DialogControls;

namespace {

constexpr int kLineRight = 1, kThumbPosition = 4, kThumbTrack = 5, kEndScroll = 8;

// Setters record their last value per control id and getters read the same maps back, so a test
// can look at a control or move it. The getters use at(), which throws for an id that has no entry
// yet; the tests' own operator[] adds a zero or empty entry instead.
class FakeControls : public DialogControls {
public:
    std::map<int, std::pair<int, int>> range;
    std::map<int, int> position;
    std::map<int, int> check;
    std::map<int, bool> enabled;
    std::map<int, std::u16string> text;
    std::u16string windowName;
    // The wParam of each command in the order posted, so a test can check how many notifications
    // went out as well as their value.
    std::vector<uint32_t> posted;

    void SetSliderRange(int id, int minimum, int maximum) override { range[id] = {minimum, maximum}; }
    int SliderPosition(int id) const override { return position.at(id); }
    void SetSliderPosition(int id, int value) override { position[id] = value; }
    int CheckState(int id) const override { return check.at(id); }
    void SetCheckState(int id, int state) override { check[id] = state; }
    void EnableControl(int id, bool on) override { enabled[id] = on; }
    void SetControlText(int id, const std::u16string& value) override { text[id] = value; }
    void SetWindowName(const std::u16string& value) override { windowName = value; }
    void PostCommandToParent(uint32_t wParam) override { posted.push_back(wParam); }
};

// The defaults are a neutral dialog: both sliders in the middle and both stages on, so Open({})
// starts with both percent labels at 100 %.
struct Parameters {
    int pitch = 0, timbre = 0, adv = 25, pitchOn = 1, timbreOn = 1;
};

// The dialog gets the address of `settings`, so a test can read what a handler wrote there or
// change a value behind its back.
class GuiTest : public ::testing::Test {
protected:
    // The values have to be in the instance before OnInitDialog, which takes the first positions,
    // check marks and labels from it.
    void Open(const Parameters& p) {
        settings.Pitch = p.pitch;
        settings.Timbre = p.timbre;
        settings.Adv = p.adv;
        settings.PitchOn = p.pitchOn;
        settings.TimbreOn = p.timbreOn;
        EXPECT_TRUE(gui.OnInitDialog(controls));
    }
    // What a user's slider movement produces: the new position, then the
    // scroll message.
    void Slide(int id, int to, int code) {
        // The position is stored before the message because OnHScroll receives only the code and
        // the id and has to read the new value from the control.
        controls.position[id] = to;
        gui.OnHScroll(code, id);
    }
    void Click(int id) {
        // The check mark flips before the command arrives, as with an automatic Win32 check box,
        // so the handler reads the new state and not the old one.
        controls.check[id] = controls.check[id] ? 0 : 1;
        EXPECT_TRUE(gui.OnCommand(quenlith::platform::kButtonClicked, id));
    }

    CSettings settings;
    FakeControls controls;
    // Declared after `settings`, so it is built after the instance it points to and destroyed
    // before it.
    CGui gui{&settings};
};

TEST_F(GuiTest, OpeningShowsTheInstance) {
    struct Case {
        Parameters p;
        int pitchPosition, timbrePosition;
        bool pitchEnabled, timbreEnabled;
        const char16_t *pitchText, *timbreText, *advText;
    };
    // Labels follow 100 + V from 0 up and 100 + V/2 below: 40 gives 140 %, -50 gives 75 %, and -1
    // gives 99.5, cut to 99 %. A stage that is off shows its slider at 0, yet its label still
    // tells the stored value, as in the third row with 140 %.
    const Case cases[] = {
        {{-50, 0, 25, 1, 1}, -50, 0, true, true, u"75 %", u"100 %", u"25 %"},
        {{100, -100, 0, 1, 1}, 100, -100, true, true, u"200 %", u"50 %", u"0 %"},
        {{40, 0, 100, 0, 1}, 0, 0, false, true, u"140 %", u"100 %", u"100 %"},
        {{0, -1, 60, 1, 0}, 0, 0, true, false, u"100 %", u"99 %", u"60 %"},
        {{-100, 30, 25, 2, -1}, -100, 30, true, true, u"50 %", u"130 %", u"25 %"},  // any non-zero is on
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pitchText);
        FakeControls fresh;
        // Assigned into the same object, which keeps its address: OnHScroll and OnCommand take no
        // controls argument, so the dialog goes on using the one given to OnInitDialog.
        controls = fresh;
        Open(c.p);
        EXPECT_EQ(controls.windowName, u"Pexlor_A1BFEAAB_8377_459F_9E5A_9C29AE613751");
        EXPECT_EQ(controls.range[IDC_PITCH_SLIDER], std::make_pair(-100, 100));
        EXPECT_EQ(controls.range[IDC_TIMBRE_SLIDER], std::make_pair(-100, 100));
        EXPECT_EQ(controls.range[IDC_ADVANCED_SLIDER], std::make_pair(0, 100));
        EXPECT_EQ(controls.position[IDC_PITCH_SLIDER], c.pitchPosition);
        EXPECT_EQ(controls.position[IDC_TIMBRE_SLIDER], c.timbrePosition);
        // Unlike the other two, this slider keeps its stored position when its stage is off: the
        // fourth row has timbre off and still expects 60.
        EXPECT_EQ(controls.position[IDC_ADVANCED_SLIDER], c.p.adv);
        EXPECT_EQ(controls.enabled[IDC_PITCH_SLIDER], c.pitchEnabled);
        EXPECT_EQ(controls.enabled[IDC_TIMBRE_SLIDER], c.timbreEnabled);
        // Advanced tune belongs to the formant stage, so it is enabled by the timbre switch and
        // has none of its own.
        EXPECT_EQ(controls.enabled[IDC_ADVANCED_SLIDER], c.timbreEnabled);
        EXPECT_EQ(controls.check[IDC_PITCH_SWITCH], c.pitchEnabled ? 1 : 0);
        EXPECT_EQ(controls.check[IDC_TIMBRE_SWITCH], c.timbreEnabled ? 1 : 0);
        EXPECT_EQ(controls.text[IDC_PITCH_SWITCH], c.pitchText);
        EXPECT_EQ(controls.text[IDC_TIMBRE_SWITCH], c.timbreText);
        EXPECT_EQ(controls.text[IDC_ADVANCED_VALUE], c.advText);
        EXPECT_TRUE(controls.posted.empty());
        // Opening changes nothing in the instance.
        EXPECT_EQ(settings.Pitch, c.p.pitch);
        // The row with PitchOn 2 and TimbreOn -1 shows check marks of 1, but the instance must
        // keep 2 and -1.
        EXPECT_EQ(settings.PitchOn, c.p.pitchOn);
        EXPECT_EQ(settings.TimbreOn, c.p.timbreOn);
    }
}

TEST_F(GuiTest, DraggingFollowsEveryStepAndNotifiesOnlyOnRelease) {
    Open({});
    for (int to = 10; to <= 60; to += 10) {
        Slide(IDC_PITCH_SLIDER, to, kThumbTrack);
        EXPECT_EQ(settings.Pitch, to);
        // Builds the expected label from the tens digit: 30 gives "1", "3" and "0 %", which is
        // "130 %".
        EXPECT_EQ(controls.text[IDC_PITCH_SWITCH], std::u16string(u"1") + char16_t(u'0' + to / 10) + u"0 %");
    }
    EXPECT_TRUE(controls.posted.empty());
    Slide(IDC_PITCH_SLIDER, 60, kThumbPosition);
    Slide(IDC_PITCH_SLIDER, 60, kEndScroll);
    EXPECT_EQ(settings.Pitch, 60);
    EXPECT_EQ(controls.text[IDC_PITCH_SWITCH], u"160 %");
    // One command for the thumb position and one for the end of the scroll; the six tracking steps
    // before them added none.
    EXPECT_EQ(controls.posted, (std::vector<uint32_t>{0x04000000, 0x04000000}));
}

TEST_F(GuiTest, EveryScrollCodeButThumbTrackNotifies) {
    Open({});
    for (int code = 0; code <= 8; ++code) {
        controls.posted.clear();
        // Code 0 moves the slider to 0, where it already stands, so this also pins that a
        // notification does not depend on the value having changed.
        Slide(IDC_TIMBRE_SLIDER, -code, code);
        EXPECT_EQ(controls.posted.size(), code == kThumbTrack ? 0u : 1u) << code;
    }
}

TEST_F(GuiTest, EachSliderWritesItsParameterAndLabel) {
    Open({});
    Slide(IDC_TIMBRE_SLIDER, -50, kLineRight);
    EXPECT_EQ(settings.Timbre, -50);
    EXPECT_EQ(controls.text[IDC_TIMBRE_SWITCH], u"75 %");
    Slide(IDC_ADVANCED_SLIDER, 73, kLineRight);
    EXPECT_EQ(settings.Adv, 73);
    EXPECT_EQ(controls.text[IDC_ADVANCED_VALUE], u"73 %");
    // An odd negative value shows the rounding: 99.5 is cut to 99.
    Slide(IDC_PITCH_SLIDER, -1, kLineRight);
    EXPECT_EQ(settings.Pitch, -1);
    EXPECT_EQ(controls.text[IDC_PITCH_SWITCH], u"99 %");
    // The other parameters and labels are left alone.
    EXPECT_EQ(settings.Timbre, -50);
    EXPECT_EQ(settings.Adv, 73);
    EXPECT_EQ(controls.text[IDC_TIMBRE_SWITCH], u"75 %");
    // Three slides with a code other than thumb tracking, hence one command for each.
    EXPECT_EQ(controls.posted.size(), 3u);
}

TEST_F(GuiTest, PitchSwitchDisablesItsSliderAndKeepsTheValue) {
    Open({-30, 0, 25, 1, 1});
    Click(IDC_PITCH_SWITCH);
    EXPECT_EQ(settings.PitchOn, 0);
    EXPECT_EQ(settings.Pitch, -30);
    EXPECT_FALSE(controls.enabled[IDC_PITCH_SLIDER]);
    EXPECT_EQ(controls.position[IDC_PITCH_SLIDER], -30);  // moves only at the next show
    EXPECT_TRUE(controls.enabled[IDC_TIMBRE_SLIDER]);
    EXPECT_TRUE(controls.enabled[IDC_ADVANCED_SLIDER]);
    // A click tells the parent at once, with the same command value as a slider.
    EXPECT_EQ(controls.posted, std::vector<uint32_t>{0x04000000});
    Click(IDC_PITCH_SWITCH);
    EXPECT_EQ(settings.PitchOn, 1);
    EXPECT_TRUE(controls.enabled[IDC_PITCH_SLIDER]);
    EXPECT_EQ(controls.posted.size(), 2u);
}

TEST_F(GuiTest, TimbreSwitchEnablesTimbreAndAdvancedTuneTogether) {
    // Opened with timbre off, so the first click turns the stage on and the second one off again.
    Open({0, 20, 25, 1, 0});
    EXPECT_FALSE(controls.enabled[IDC_TIMBRE_SLIDER]);
    EXPECT_FALSE(controls.enabled[IDC_ADVANCED_SLIDER]);
    Click(IDC_TIMBRE_SWITCH);
    EXPECT_EQ(settings.TimbreOn, 1);
    EXPECT_TRUE(controls.enabled[IDC_TIMBRE_SLIDER]);
    EXPECT_TRUE(controls.enabled[IDC_ADVANCED_SLIDER]);
    EXPECT_TRUE(controls.enabled[IDC_PITCH_SLIDER]);
    EXPECT_EQ(controls.posted, std::vector<uint32_t>{0x04000000});
    Click(IDC_TIMBRE_SWITCH);
    EXPECT_EQ(settings.TimbreOn, 0);
    EXPECT_FALSE(controls.enabled[IDC_TIMBRE_SLIDER]);
    EXPECT_FALSE(controls.enabled[IDC_ADVANCED_SLIDER]);
}

TEST_F(GuiTest, OtherCommandsAreNotHandled) {
    Open({});
    constexpr int kButtonSetFocus = 6;
    // The right control with another notification code must not toggle anything; the next two
    // checks use the right code with ids that are not switches.
    EXPECT_FALSE(gui.OnCommand(kButtonSetFocus, IDC_PITCH_SWITCH));
    EXPECT_FALSE(gui.OnCommand(quenlith::platform::kButtonClicked, IDC_PITCH_CAPTION));
    EXPECT_FALSE(gui.OnCommand(quenlith::platform::kButtonClicked, 1));
    EXPECT_EQ(settings.PitchOn, 1);
    EXPECT_TRUE(controls.posted.empty());
}

TEST_F(GuiTest, ShowingRefreshesOnlyTheSliders) {
    Open({});
    // The instance changes behind the dialog's back (a preset load).
    settings.Pitch = 80;
    settings.PitchOn = 0;
    settings.Timbre = -40;
    settings.Adv = 90;
    // Hiding refreshes nothing, so the slider is still enabled although PitchOn is already 0.
    gui.OnShowWindow(false);
    EXPECT_EQ(controls.position[IDC_PITCH_SLIDER], 0);
    EXPECT_TRUE(controls.enabled[IDC_PITCH_SLIDER]);
    gui.OnShowWindow(true);
    // The slider shows 0 and not the new 80, because the pitch stage is now off.
    EXPECT_EQ(controls.position[IDC_PITCH_SLIDER], 0);
    EXPECT_FALSE(controls.enabled[IDC_PITCH_SLIDER]);
    EXPECT_EQ(controls.position[IDC_TIMBRE_SLIDER], -40);
    // The advanced slider stays at 25, its value from opening, although the instance now holds 90.
    EXPECT_EQ(controls.position[IDC_ADVANCED_SLIDER], 25);
    // Check marks and labels also date from opening: showing the window leaves them as they were.
    EXPECT_EQ(controls.check[IDC_PITCH_SWITCH], 1);
    EXPECT_EQ(controls.text[IDC_PITCH_SWITCH], u"100 %");
    EXPECT_EQ(controls.text[IDC_ADVANCED_VALUE], u"25 %");
    EXPECT_TRUE(controls.posted.empty());
    EXPECT_EQ(settings.Pitch, 80);  // the instance keeps its value
}

TEST_F(GuiTest, ValueLabelOfAnotherIdIsTheLastLabel) {
    Open({-100, 0, 42, 1, 1});
    EXPECT_EQ(gui.FormatValueLabel(IDC_PITCH_SLIDER), u"50 %");
    // The switch carries the percent label as its own text, so its id gives the same label as the
    // slider's.
    EXPECT_EQ(gui.FormatValueLabel(IDC_PITCH_SWITCH), u"50 %");
    EXPECT_EQ(gui.FormatValueLabel(IDC_ADVANCED_SLIDER), u"42 %");
    // An id that matches no pitch or timbre control ends at the advanced label, so even 0 returns
    // a text and not an empty string.
    EXPECT_EQ(gui.FormatValueLabel(0), u"42 %");
}

#if !defined(_WIN32)
// A POSIX build has no window system for this host interface.
TEST(CreateSettingsWindow, ReturnsNoWindowOnPosix) {
    CSettings* settings = nullptr;
    // ASSERT and not EXPECT: the lines below dereference `settings`, which is only set when
    // Initialize returns 1.
    ASSERT_EQ(Initialize(nullptr, nullptr, 0, &settings), 1);
    int parentStandIn = 0;
    // The parent is a real address, so the 0 cannot be blamed on a null parent.
    EXPECT_EQ(CreateSettingsWindow(&parentStandIn, settings), 0);
    EXPECT_EQ(settings->Pitch, 0);
    Free(settings);
}
#endif

}  // namespace
