// The settings dialog of quenlith.dll as a real window inside a host window:
// its template, its initial states, and what a user's slider and switch
// actions write into the instance and post to the host.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/dialog.h"
#include "settings/CSettings.h"
#include "ui/resource.h"
#include "win32_host.h"

using namespace quenlith::test;

namespace {

// As the wParam of a WM_COMMAND this is control id 0 in the low word and notification code 0x0400
// in the high word. Notifications() compares the whole value.
constexpr WPARAM kChange = 0x04000000;

// LoadModule keeps its result in a static, so the path counts on the first call only and the
// returned reference stays valid for the other cases.
const ModuleEntryPoints& Module() { return LoadModule(ProgramFolder() + L"quenlith.dll"); }

struct Parameters {
    int pitch = 0, timbre = 0, adv = 25, pitchOn = 1, timbreOn = 1;
};

// Each case gets its own instance from the module, while the host window is shared by the suite. A
// case fills the instance and creates the dialog with Open(), acts on the real controls, then
// compares the instance, the controls and the commands waiting for the host.
class SettingsWindowTest : public ::testing::Test {
protected:
    // One host window for all cases: without a window manager, Wine waits two
    // seconds for every top-level window it withdraws.
    static void SetUpTestSuite() { hostWindow = new HostWindow; }
    static void TearDownTestSuite() {
        delete hostWindow;
        hostWindow = nullptr;
    }

    // The checks run in this order because a failed ASSERT leaves SetUp at once: the entry points
    // are null when the module did not load, so they must not be called before the first check has
    // passed.
    void SetUp() override {
        ASSERT_NE(Module().module, nullptr) << "quenlith.dll beside the test program";
        ASSERT_NE(host.Handle(), nullptr);
        // The host window outlives a case, so commands left over from an earlier one are dropped
        // here. Otherwise they would be counted in this case.
        TakeCommands(host.Handle());
        ASSERT_EQ(Module().initialize(nullptr, nullptr, 0, &settings), 1);
    }
    // The window goes before the instance, because the dialog works on that instance while it
    // exists. Some cases destroy the window themselves, hence IsWindow, and settings is still null
    // when SetUp stopped early.
    void TearDown() override {
        if (dialog && IsWindow(dialog)) DestroyWindow(dialog);
        if (settings) Module().free(settings);
    }

    // The parameters are written before the window is created, since the dialog takes its initial
    // state from the instance. The dialog stays hidden until Show().
    void Open(const Parameters& p = {}) {
        settings->Pitch = p.pitch;
        settings->Timbre = p.timbre;
        settings->Adv = p.adv;
        settings->PitchOn = p.pitchOn;
        settings->TimbreOn = p.timbreOn;
        dialog = reinterpret_cast<HWND>(Module().createSettingsWindow(host.Handle(), settings));
        ASSERT_NE(dialog, nullptr);
    }
    // Showing is more than cosmetic: the pitch and timbre sliders are set from the instance again
    // each time the dialog is shown. UpdateWindow then paints at once instead of waiting for a
    // message loop, which these cases do not run.
    void Show() {
        ShowWindow(dialog, SW_SHOW);
        UpdateWindow(dialog);
    }
    HWND Item(int id) const { return GetDlgItem(dialog, id); }
    int Position(int id) const { return static_cast<int>(SendMessageW(Item(id), TBM_GETPOS, 0, 0)); }
    int Check(int id) const { return static_cast<int>(SendMessageW(Item(id), BM_GETCHECK, 0, 0)); }
    bool Enabled(int id) const { return IsWindowEnabled(Item(id)) != FALSE; }
    std::u16string Text(int id) const { return WindowText(Item(id)); }

    // What the slider sends its dialog while the user moves it.
    void Scroll(int id, int position, int code) {
        // TBM_SETPOS moves the thumb but sends no WM_HSCROLL, so the message follows by hand. The
        // position is cut to 16 bits in the high word: -50 travels as 0xFFCE.
        SendMessageW(Item(id), TBM_SETPOS, TRUE, position);
        SendMessageW(dialog, WM_HSCROLL, MAKEWPARAM(code, position), reinterpret_cast<LPARAM>(Item(id)));
    }

    // Every command posted to the host must be the change notification.
    std::size_t Notifications() {
        // Taking the commands also removes them, so each call counts just those posted since the
        // previous call.
        const auto commands = TakeCommands(host.Handle());
        for (const MSG& msg : commands) {
            EXPECT_EQ(msg.hwnd, host.Handle());
            EXPECT_EQ(msg.wParam, kChange);
            EXPECT_EQ(msg.lParam, reinterpret_cast<LPARAM>(dialog));
        }
        return commands.size();
    }

    static inline HostWindow* hostWindow = nullptr;
    // Bound when the fixture object is constructed, which the test framework does after
    // SetUpTestSuite, so the pointer is already set.
    const HostWindow& host = *hostWindow;
    CSettings* settings = nullptr;
    HWND dialog = nullptr;
};

TEST_F(SettingsWindowTest, IsAHiddenNamedChildOfTheHostWindow) {
    Open();
    EXPECT_EQ(GetParent(dialog), host.Handle());
    const LONG style = GetWindowLongW(dialog, GWL_STYLE);
    EXPECT_TRUE(style & WS_CHILD);
    EXPECT_FALSE(style & WS_VISIBLE);  // the host shows it
    EXPECT_FALSE(style & WS_CAPTION);
    EXPECT_EQ(WindowText(dialog), u"Pexlor_A1BFEAAB_8377_459F_9E5A_9C29AE613751");
    wchar_t className[64] = {};
    GetClassNameW(dialog, className, 64);
    // This is the system's own dialog class, so keyboard and focus handling come from the standard
    // dialog procedure.
    EXPECT_EQ(std::wstring(className), L"#32770");
    EXPECT_EQ(Notifications(), 0u);
}

TEST_F(SettingsWindowTest, TemplateHasNineControlsInTheirOrderAndPlaces) {
    Open();
    struct Control {
        int id;
        const wchar_t* className;
        const char16_t* text;  // null: set by the dialog, checked elsewhere
        RECT units;            // x, y, width, height in dialog units
        LONG style;            // beyond child and visible
    };
    // TBS_HORZ is zero and cannot be tested for by itself. A vertical slider is caught below as an
    // unexpected bit in the low word.
    const LONG slider = TBS_HORZ | TBS_NOTICKS | WS_TABSTOP;
    const LONG box = BS_AUTOCHECKBOX | BS_LEFTTEXT | WS_TABSTOP;
    const Control expected[] = {
        {IDC_PITCH_SLIDER, L"msctls_trackbar32", nullptr, {61, 0, 130, 18}, slider},
        {IDC_TIMBRE_SLIDER, L"msctls_trackbar32", nullptr, {61, 21, 130, 18}, slider},
        {IDC_PITCH_CAPTION, L"Static", u"Pitch", {0, 5, 56, 8}, SS_RIGHT | WS_GROUP},
        {IDC_TIMBRE_CAPTION, L"Static", u"Timbre", {0, 25, 56, 8}, SS_RIGHT | WS_GROUP},
        {IDC_PITCH_SWITCH, L"Button", nullptr, {196, 5, 36, 8}, box},
        {IDC_TIMBRE_SWITCH, L"Button", nullptr, {196, 26, 36, 8}, box},
        {IDC_ADVANCED_CAPTION, L"Static", u"Advanced Tune", {0, 47, 56, 8}, SS_RIGHT | WS_GROUP},
        {IDC_ADVANCED_SLIDER, L"msctls_trackbar32", nullptr, {61, 43, 130, 18}, slider},
        {IDC_ADVANCED_VALUE, L"Static", nullptr, {196, 47, 36, 10}, SS_LEFT | WS_GROUP},
    };
    // The size follows from the controls: 196 + 36 = 232 is the right edge of the switches, and 43
    // + 18 = 61 the bottom of the advanced slider. MapDialogRect turns these units into pixels
    // using the dialog's font.
    RECT size = {0, 0, 232, 61};
    MapDialogRect(dialog, &size);
    RECT client;
    GetClientRect(dialog, &client);
    EXPECT_EQ(client.right, size.right);
    EXPECT_EQ(client.bottom, size.bottom);

    // The dialog manager creates controls in template order, and the sibling chain keeps that
    // order. Walking it therefore checks the tab order too, which GetDlgItem by id would not show.
    HWND child = GetWindow(dialog, GW_CHILD);
    for (const Control& c : expected) {
        SCOPED_TRACE(c.id);
        ASSERT_NE(child, nullptr);
        EXPECT_EQ(GetDlgCtrlID(child), c.id);
        wchar_t className[64] = {};
        GetClassNameW(child, className, 64);
        // Window class names match regardless of case, so the comparison ignores it as well.
        EXPECT_EQ(lstrcmpiW(className, c.className), 0) << className;
        if (c.text) {
            EXPECT_EQ(WindowText(child), c.text);
        }
        RECT want = c.units;  // each field is converted on its own, as the dialog manager does
        MapDialogRect(dialog, &want);
        RECT got;
        GetWindowRect(child, &got);
        // GetWindowRect answers in screen coordinates. Both corners are moved into the dialog's
        // client area, where the template's positions are measured.
        MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&got), 2);
        EXPECT_EQ(got.left, want.left);
        EXPECT_EQ(got.top, want.top);
        // The table keeps width and height in the right and bottom fields, so they are compared
        // with differences, not with edges.
        EXPECT_EQ(got.right - got.left, want.right);
        EXPECT_EQ(got.bottom - got.top, want.bottom);
        const LONG style = GetWindowLongW(child, GWL_STYLE);
        EXPECT_EQ(style & (WS_CHILD | WS_VISIBLE), WS_CHILD | WS_VISIBLE);
        // The low word holds the bits that belong to the control class. This line refuses any that
        // are not listed, and the next demands those that are. Tab stop and group lie above the
        // low word, so an extra tab stop on a caption would pass both and fail only the third
        // check.
        EXPECT_EQ(style & 0xFFFF & ~c.style, 0) << std::hex << style;
        EXPECT_EQ(style & c.style, c.style) << std::hex << style;
        EXPECT_EQ(style & (WS_TABSTOP | WS_GROUP), c.style & (WS_TABSTOP | WS_GROUP)) << std::hex << style;
        child = GetWindow(child, GW_HWNDNEXT);
    }
    // The chain must end with the table; a tenth control would leave a window here.
    EXPECT_EQ(child, nullptr);
}

TEST_F(SettingsWindowTest, OpensWithTheInstancesValues) {
    struct Case {
        Parameters p;
        int pitchPosition;
        bool pitchOn, timbreOn;
        const char16_t *pitchText, *timbreText, *advText;
    };
    // Labels count 100 as the middle. Above it the value is added, so 40 gives 140 %; below it
    // half the value is, so -50 gives 100 - 25 = 75 %. The third row has its switch off: the
    // slider rests at 0 while the label still shows the stored 40.
    const Case cases[] = {
        {{-50, 0, 25, 1, 1}, -50, true, true, u"75 %", u"100 %", u"25 %"},
        {{100, 0, 25, 1, 1}, 100, true, true, u"200 %", u"100 %", u"25 %"},
        {{40, 0, 25, 0, 1}, 0, false, true, u"140 %", u"100 %", u"25 %"},
        {{0, 30, 70, 1, 0}, 0, true, false, u"100 %", u"130 %", u"70 %"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pitchText);
        Open(c.p);
        Show();
        EXPECT_EQ(SendMessageW(Item(IDC_PITCH_SLIDER), TBM_GETRANGEMIN, 0, 0), -100);
        EXPECT_EQ(SendMessageW(Item(IDC_PITCH_SLIDER), TBM_GETRANGEMAX, 0, 0), 100);
        EXPECT_EQ(SendMessageW(Item(IDC_TIMBRE_SLIDER), TBM_GETRANGEMIN, 0, 0), -100);
        EXPECT_EQ(SendMessageW(Item(IDC_ADVANCED_SLIDER), TBM_GETRANGEMIN, 0, 0), 0);
        EXPECT_EQ(SendMessageW(Item(IDC_ADVANCED_SLIDER), TBM_GETRANGEMAX, 0, 0), 100);
        EXPECT_EQ(Position(IDC_PITCH_SLIDER), c.pitchPosition);
        // A switched-off timbre slider is shown at the middle, but the advanced slider, disabled
        // by the same switch, keeps its stored position.
        EXPECT_EQ(Position(IDC_TIMBRE_SLIDER), c.timbreOn ? c.p.timbre : 0);
        EXPECT_EQ(Position(IDC_ADVANCED_SLIDER), c.p.adv);
        EXPECT_EQ(Enabled(IDC_PITCH_SLIDER), c.pitchOn);
        EXPECT_EQ(Enabled(IDC_TIMBRE_SLIDER), c.timbreOn);
        EXPECT_EQ(Enabled(IDC_ADVANCED_SLIDER), c.timbreOn);
        EXPECT_EQ(Check(IDC_PITCH_SWITCH), c.pitchOn ? BST_CHECKED : BST_UNCHECKED);
        EXPECT_EQ(Check(IDC_TIMBRE_SWITCH), c.timbreOn ? BST_CHECKED : BST_UNCHECKED);
        EXPECT_EQ(Text(IDC_PITCH_SWITCH), c.pitchText);
        EXPECT_EQ(Text(IDC_TIMBRE_SWITCH), c.timbreText);
        EXPECT_EQ(Text(IDC_ADVANCED_VALUE), c.advText);
        EXPECT_EQ(settings->Pitch, c.p.pitch);  // the instance keeps its values
        EXPECT_EQ(Notifications(), 0u);
        // The next round overwrites the handle, and TearDown would then destroy just the last
        // window.
        DestroyWindow(dialog);
    }
}

TEST_F(SettingsWindowTest, DragMessagesUpdateTheInstanceAndNotifyOnlyOnRelease) {
    Open();
    Show();
    for (int to = 10; to <= 60; to += 10) {
        // Tracking codes write the value and the label at once but post nothing, so the host hears
        // of a drag when it ends.
        Scroll(IDC_PITCH_SLIDER, to, SB_THUMBTRACK);
        EXPECT_EQ(settings->Pitch, to);
    }
    EXPECT_EQ(Text(IDC_PITCH_SWITCH), u"160 %");
    EXPECT_EQ(Notifications(), 0u);
    Scroll(IDC_PITCH_SLIDER, 60, SB_THUMBPOSITION);
    Scroll(IDC_PITCH_SLIDER, 60, SB_ENDSCROLL);
    EXPECT_EQ(settings->Pitch, 60);
    // The final position and the end of the scroll each post one notification, although the value
    // is 60 both times.
    EXPECT_EQ(Notifications(), 2u);

    Scroll(IDC_TIMBRE_SLIDER, -50, SB_LINERIGHT);
    EXPECT_EQ(settings->Timbre, -50);
    EXPECT_EQ(Text(IDC_TIMBRE_SWITCH), u"75 %");
    Scroll(IDC_ADVANCED_SLIDER, 80, SB_PAGERIGHT);
    EXPECT_EQ(settings->Adv, 80);
    EXPECT_EQ(Text(IDC_ADVANCED_VALUE), u"80 %");
    // Line and page steps notify immediately, one each, without waiting for an end-of-scroll code.
    EXPECT_EQ(Notifications(), 2u);
}

// Records the scroll codes that sliders send to their dialog on this thread.
class ScrollRecorder {
public:
    ScrollRecorder() {
        active_ = this;
        // A WH_CALLWNDPROC hook sees sent messages before the window procedure does, so the dialog
        // needs no change to be observed. It is limited to this thread, and a procedure in this
        // process needs no module handle.
        hook_ = SetWindowsHookExW(WH_CALLWNDPROC, &Record, nullptr, GetCurrentThreadId());
    }
    ~ScrollRecorder() {
        UnhookWindowsHookEx(hook_);
        active_ = nullptr;
    }
    // Hands over the codes and leaves the list empty, so each call covers the span since the
    // previous one.
    std::vector<int> Take() { return std::move(codes_); }

private:
    static LRESULT CALLBACK Record(int code, WPARAM wParam, LPARAM lParam) {
        const auto* message = reinterpret_cast<const CWPSTRUCT*>(lParam);
        // A sent message arrives as a CWPSTRUCT, and the low word of its wParam is the scroll
        // code. Whatever the message is, it is passed on along the hook chain.
        if (code == HC_ACTION && message->message == WM_HSCROLL && active_)
            active_->codes_.push_back(LOWORD(message->wParam));
        return CallNextHookEx(nullptr, code, wParam, lParam);
    }
    // The hook procedure gets no user pointer and finds its recorder here, so only one recorder
    // may exist at a time.
    static inline ScrollRecorder* active_ = nullptr;
    HHOOK hook_;
    std::vector<int> codes_;
};

// The slider itself turns mouse and keyboard input into these messages.
TEST_F(SettingsWindowTest, MouseDragAndKeyPressOnTheSlider) {
    Open();
    Show();
    ScrollRecorder recorder;
    const HWND slider = Item(IDC_PITCH_SLIDER);
    RECT thumb;
    SendMessageW(slider, TBM_GETTHUMBRECT, 0, reinterpret_cast<LPARAM>(&thumb));
    RECT channel;
    SendMessageW(slider, TBM_GETCHANNELRECT, 0, reinterpret_cast<LPARAM>(&channel));
    // Pressing on the centre of the thumb grabs it; a press elsewhere on the channel would page
    // instead of starting a drag.
    const int y = (thumb.top + thumb.bottom) / 2;
    int x = (thumb.left + thumb.right) / 2;
    SendMessageW(slider, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
    const int end = channel.right - 1;
    std::vector<int> seen;
    for (int step = 1; step <= 4; ++step) {
        // Divides what is left by the moves still to come, so the fourth move lands exactly on the
        // end despite integer division. A distance of 10 is covered as 2, 2, 3 and 3.
        x += (end - x) / (5 - step);
        SendMessageW(slider, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(x, y));
        seen.push_back(settings->Pitch);
    }
    EXPECT_EQ(Notifications(), 0u) << "while dragging";
    EXPECT_EQ(recorder.Take(), std::vector<int>(4, SB_THUMBTRACK));
    SendMessageW(slider, WM_LBUTTONUP, 0, MAKELPARAM(x, y));
    const std::vector<int> release = recorder.Take();
    EXPECT_GT(settings->Pitch, 0);
    EXPECT_EQ(settings->Pitch, Position(IDC_PITCH_SLIDER));
    // Neighbouring moves may give the same value, so equality is allowed here; the next check
    // demands progress over the whole drag.
    for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_GE(seen[i], seen[i - 1]);
    EXPECT_GT(seen.back(), seen.front());  // the instance followed the drag
    // The drag went right of the middle, so the value is positive and the label is simply value +
    // 100.
    const std::string label = std::to_string(settings->Pitch + 100) + " %";
    EXPECT_EQ(Text(IDC_PITCH_SWITCH), std::u16string(label.begin(), label.end()));
    EXPECT_EQ(Notifications(), release.size()) << "one for each code the release sent";
    EXPECT_EQ(release.front(), SB_THUMBPOSITION);
    EXPECT_EQ(release.back(), SB_ENDSCROLL);

    SetFocus(Item(IDC_ADVANCED_SLIDER));
    // The right arrow moves one step, from the default 25 to 26, and releasing the key ends the
    // scroll. Each of the two codes posts a notification.
    SendMessageW(Item(IDC_ADVANCED_SLIDER), WM_KEYDOWN, VK_RIGHT, 0);
    SendMessageW(Item(IDC_ADVANCED_SLIDER), WM_KEYUP, VK_RIGHT, 0);
    EXPECT_EQ(settings->Adv, 26);
    EXPECT_EQ(Text(IDC_ADVANCED_VALUE), u"26 %");
    EXPECT_EQ(recorder.Take(), (std::vector<int>{SB_LINERIGHT, SB_ENDSCROLL}));
    EXPECT_EQ(Notifications(), 2u) << "the step and the end of the scroll";
}

TEST_F(SettingsWindowTest, SwitchClicksWriteTheInstanceAndEnableSliders) {
    Open({-30, 10, 25, 1, 0});
    Show();
    // BM_CLICK acts like a mouse click: the check box toggles itself and then tells the dialog.
    SendMessageW(Item(IDC_PITCH_SWITCH), BM_CLICK, 0, 0);
    EXPECT_EQ(settings->PitchOn, 0);
    EXPECT_EQ(settings->Pitch, -30);
    EXPECT_FALSE(Enabled(IDC_PITCH_SLIDER));
    EXPECT_EQ(Notifications(), 1u);

    EXPECT_FALSE(Enabled(IDC_TIMBRE_SLIDER));
    EXPECT_FALSE(Enabled(IDC_ADVANCED_SLIDER));
    // The timbre switch governs two sliders, its own and the advanced one, yet the click posts a
    // single notification.
    SendMessageW(Item(IDC_TIMBRE_SWITCH), BM_CLICK, 0, 0);
    EXPECT_EQ(settings->TimbreOn, 1);
    EXPECT_TRUE(Enabled(IDC_TIMBRE_SLIDER));
    EXPECT_TRUE(Enabled(IDC_ADVANCED_SLIDER));
    EXPECT_EQ(Notifications(), 1u);
}

TEST_F(SettingsWindowTest, ShowingAgainRefreshesTheSliders) {
    Open();
    Show();
    ShowWindow(dialog, SW_HIDE);
    // Written directly into the instance while the dialog is hidden, so nothing reaches the
    // controls before the next Show().
    settings->Pitch = 35;
    settings->TimbreOn = 0;
    settings->Adv = 90;
    Show();
    EXPECT_EQ(Position(IDC_PITCH_SLIDER), 35);
    EXPECT_EQ(Position(IDC_TIMBRE_SLIDER), 0);
    EXPECT_FALSE(Enabled(IDC_TIMBRE_SLIDER));
    EXPECT_EQ(Position(IDC_ADVANCED_SLIDER), 25);  // not refreshed on show
    // Labels are not refreshed on show either: a pitch of 35 would read 135 %.
    EXPECT_EQ(Text(IDC_PITCH_SWITCH), u"100 %");
    EXPECT_EQ(Notifications(), 0u);
}

TEST_F(SettingsWindowTest, DestroyingTheWindowLeavesTheInstanceUnchanged) {
    // With pitch off its slider stands at 0 while the instance holds -20, so writing positions
    // back on closing would show up below.
    Open({-20, 33, 61, 0, 1});
    Show();
    DestroyWindow(dialog);
    EXPECT_FALSE(IsWindow(dialog));
    EXPECT_EQ(settings->Pitch, -20);
    EXPECT_EQ(settings->Timbre, 33);
    EXPECT_EQ(settings->Adv, 61);
    EXPECT_EQ(settings->PitchOn, 0);
    EXPECT_EQ(settings->TimbreOn, 1);
    EXPECT_EQ(Notifications(), 0u);
}

TEST_F(SettingsWindowTest, WithoutAParentNoWindowIsCreated) {
    // The dialog handle stays null here, leaving TearDown just the instance to free.
    EXPECT_EQ(Module().createSettingsWindow(nullptr, settings), 0);
}

// A host's own dialog, built from a template in memory as a host's dialog
// is: one push button, and room for the settings window below it.
class HostDialog {
public:
    static constexpr int kButton = 100;

    HostDialog() {
        std::vector<WORD> t;
        // The template is a run of 16-bit words, so a DWORD goes in low word first.
        auto dword = [&](DWORD v) {
            t.push_back(LOWORD(v));
            t.push_back(HIWORD(v));
        };
        auto text = [&](const wchar_t* s) {
            for (; *s; ++s) t.push_back(static_cast<WORD>(*s));
            t.push_back(0);
        };
        // DS_SETFONT obliges the template to carry a point size and a face name right after the
        // title.
        dword(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_SETFONT | DS_MODALFRAME);  // DLGTEMPLATE
        dword(0);
        t.insert(t.end(), {1, 10, 10, 260, 110});  // one item, x, y, cx, cy
        t.insert(t.end(), {0, 0});                  // no menu, the standard class
        text(L"Host dialog");
        t.push_back(8);
        text(L"MS Shell Dlg");
        // The header comes to 37 words with this title and font, so one word of padding is added.
        // Changing either text may change that, which is why it is computed.
        if (t.size() % 2) t.push_back(0);  // items start on a DWORD
        dword(WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON);  // DLGITEMTEMPLATE
        dword(0);
        t.insert(t.end(), {4, 4, 60, 14, static_cast<WORD>(kButton)});
        t.insert(t.end(), {0xFFFF, 0x0080});  // the button class
        text(L"Host button");
        t.push_back(0);  // no creation data
        window_ = CreateDialogIndirectParamW(GetModuleHandleW(nullptr), reinterpret_cast<LPCDLGTEMPLATEW>(t.data()),
                                             nullptr, &Procedure, 0);
    }
    ~HostDialog() {
        if (window_) DestroyWindow(window_);
    }
    HostDialog(const HostDialog&) = delete;
    HostDialog& operator=(const HostDialog&) = delete;

    HWND Handle() const { return window_; }
    HWND Button() const { return GetDlgItem(window_, kButton); }

private:
    // True on WM_INITDIALOG lets the system set the initial focus; false for the rest leaves the
    // message to the default dialog handling.
    static INT_PTR CALLBACK Procedure(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG; }
    HWND window_ = nullptr;
};

// Inside a host's dialog the settings window's controls are part of the
// host's keyboard navigation: Tab from the host's button goes through every
// control with a tab stop, in template order, and back to the button.
TEST_F(SettingsWindowTest, TabFromAHostControlReachesTheControls) {
    HostDialog hostDialog;
    ASSERT_NE(hostDialog.Handle(), nullptr);
    dialog = reinterpret_cast<HWND>(Module().createSettingsWindow(hostDialog.Handle(), settings));
    ASSERT_NE(dialog, nullptr);
    // This style makes the dialog manager look for tab stops inside the child dialog instead of
    // treating it as a single control.
    EXPECT_TRUE(GetWindowLongW(dialog, GWL_EXSTYLE) & WS_EX_CONTROLPARENT);
    SetWindowPos(dialog, nullptr, 0, 30, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    ShowWindow(dialog, SW_SHOW);
    ShowWindow(hostDialog.Handle(), SW_SHOW);
    UpdateWindow(hostDialog.Handle());

    // Open() is not used here, so the instance has the values initialize gave it. The cycle needs
    // both switches on, because Tab passes over disabled sliders.
    const HWND cycle[] = {Item(IDC_PITCH_SLIDER), Item(IDC_TIMBRE_SLIDER), Item(IDC_PITCH_SWITCH),
                          Item(IDC_TIMBRE_SWITCH), Item(IDC_ADVANCED_SLIDER), hostDialog.Button()};
    // The order the dialog manager computes...
    HWND from = hostDialog.Button();
    for (HWND next : cycle) {
        EXPECT_EQ(GetNextDlgTabItem(hostDialog.Handle(), from, FALSE), next) << GetDlgCtrlID(next);
        from = next;
    }
    // ... and the focus that Tab keys passed through IsDialogMessage move.
    SetFocus(hostDialog.Button());
    ASSERT_EQ(GetFocus(), hostDialog.Button());
    for (HWND next : cycle) {
        for (UINT message : {WM_KEYDOWN, WM_KEYUP}) {
            MSG key = {};
            // The key goes to whichever control has the focus now, and that changes after each key
            // press.
            key.hwnd = GetFocus();
            key.message = message;
            key.wParam = VK_TAB;
            key.lParam = message == WM_KEYDOWN ? 0x000F0001 : static_cast<LPARAM>(0xC00F0001u);
            EXPECT_TRUE(IsDialogMessageW(hostDialog.Handle(), &key));
        }
        EXPECT_EQ(GetFocus(), next) << GetDlgCtrlID(next);
    }
    DestroyWindow(dialog);
}

// The window layer owns the dialog object and destroys it with the window,
// or at once when no window results.
class CountedEvents : public quenlith::platform::DialogEvents {
public:
    // The counter is held by reference and must outlive the object, whose destructor still writes
    // to it.
    explicit CountedEvents(int& alive) : alive_(alive) { ++alive_; }
    ~CountedEvents() override { --alive_; }
    bool OnInitDialog(quenlith::platform::DialogControls&) override { return true; }
    void OnHScroll(int, int) override {}
    bool OnCommand(int, int) override { return false; }
    void OnShowWindow(bool) override {}

private:
    int& alive_;
};

TEST_F(SettingsWindowTest, DialogObjectLivesExactlyAsLongAsItsWindow) {
    int alive = 0;
    const HWND window = static_cast<HWND>(quenlith::platform::CreateChildDialog(
        Module().module, IDD_SETTINGS, host.Handle(), std::make_unique<CountedEvents>(alive)));
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(alive, 1);
    DestroyWindow(window);
    EXPECT_EQ(alive, 0);

    // No such template, and no parent: no window, and the object is released.
    EXPECT_EQ(quenlith::platform::CreateChildDialog(Module().module, 1, host.Handle(),
                                                    std::make_unique<CountedEvents>(alive)),
              nullptr);
    EXPECT_EQ(alive, 0);
    EXPECT_EQ(quenlith::platform::CreateChildDialog(Module().module, IDD_SETTINGS, nullptr,
                                                    std::make_unique<CountedEvents>(alive)),
              nullptr);
    EXPECT_EQ(alive, 0);
}

}  // namespace
