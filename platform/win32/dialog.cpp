// The dialog layer on Win32: a dialog procedure that hands the messages the
// dialog needs to its DialogEvents, and control access through messages sent
// to the controls.
#include "platform/dialog.h"

#include <windows.h>
#include <commctrl.h>

namespace quenlith::platform {
namespace {

const wchar_t* W(const std::u16string& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }

class Win32Controls final : public DialogControls {
public:
    HWND dialog = nullptr;

    void SetSliderRange(int id, int minimum, int maximum) override {
        SendDlgItemMessageW(dialog, id, TBM_SETRANGEMIN, FALSE, minimum);
        SendDlgItemMessageW(dialog, id, TBM_SETRANGEMAX, TRUE, maximum);
    }
    int SliderPosition(int id) const override {
        return static_cast<int>(SendDlgItemMessageW(dialog, id, TBM_GETPOS, 0, 0));
    }
    void SetSliderPosition(int id, int position) override {
        SendDlgItemMessageW(dialog, id, TBM_SETPOS, TRUE, position);
    }
    int CheckState(int id) const override {
        return static_cast<int>(SendDlgItemMessageW(dialog, id, BM_GETCHECK, 0, 0));
    }
    void SetCheckState(int id, int state) override {
        SendDlgItemMessageW(dialog, id, BM_SETCHECK, static_cast<WPARAM>(state), 0);
    }
    void EnableControl(int id, bool enabled) override {
        if (HWND control = GetDlgItem(dialog, id)) EnableWindow(control, enabled ? TRUE : FALSE);
    }
    void SetControlText(int id, const std::u16string& text) override { SetDlgItemTextW(dialog, id, W(text)); }
    void SetWindowName(const std::u16string& text) override { SetWindowTextW(dialog, W(text)); }
    void PostCommandToParent(uint32_t wParam) override {
        PostMessageW(GetParent(dialog), WM_COMMAND, wParam, reinterpret_cast<LPARAM>(dialog));
    }
};

// Everything a dialog window owns. The window takes it over at WM_INITDIALOG
// and deletes it at WM_NCDESTROY, its last message.
struct DialogSite {
    std::unique_ptr<DialogEvents> events;
    Win32Controls controls;
    bool* takenOver = nullptr;  // tells CreateChildDialog that the window owns the site
};

INT_PTR HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* site = reinterpret_cast<DialogSite*>(GetWindowLongPtrW(window, DWLP_USER));
    if (message == WM_INITDIALOG) {
        site = reinterpret_cast<DialogSite*>(lParam);
        SetWindowLongPtrW(window, DWLP_USER, reinterpret_cast<LONG_PTR>(site));
        *site->takenOver = true;
        site->takenOver = nullptr;
        site->controls.dialog = window;
        return site->events->OnInitDialog(site->controls) ? TRUE : FALSE;
    }
    if (!site) return FALSE;
    switch (message) {
    case WM_HSCROLL: {
        const HWND control = reinterpret_cast<HWND>(lParam);
        site->events->OnHScroll(LOWORD(wParam), control ? GetDlgCtrlID(control) : 0);
        return TRUE;
    }
    case WM_COMMAND:
        return site->events->OnCommand(HIWORD(wParam), LOWORD(wParam)) ? TRUE : FALSE;
    case WM_SHOWWINDOW:
        site->events->OnShowWindow(wParam != 0);
        return FALSE;  // the default processing runs as well
    case WM_NCDESTROY:
        SetWindowLongPtrW(window, DWLP_USER, 0);
        delete site;
        return FALSE;
    default:
        return FALSE;
    }
}

INT_PTR CALLBACK DialogProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // The window system calls in from the host's message loop, outside every
    // entry point: make the module's state current here too, and let no
    // exception unwind into the window system.
    ModuleStateScope scope;
    try {
        return HandleMessage(window, message, wParam, lParam);
    } catch (...) {
        return FALSE;
    }
}

}  // namespace

WindowHandle CreateChildDialog(ModuleHandle resources, int templateId, WindowHandle parent,
                               std::unique_ptr<DialogEvents> events) {
    INITCOMMONCONTROLSEX classes{sizeof(INITCOMMONCONTROLSEX), ICC_BAR_CLASSES};
    InitCommonControlsEx(&classes);

    bool takenOver = false;
    auto site = std::make_unique<DialogSite>();
    site->events = std::move(events);
    site->takenOver = &takenOver;
    const HWND window = CreateDialogParamW(static_cast<HINSTANCE>(resources), MAKEINTRESOURCEW(templateId),
                                           static_cast<HWND>(parent), &DialogProcedure,
                                           reinterpret_cast<LPARAM>(site.get()));
    // Once the window has taken the site over it deletes it itself, even when
    // it was destroyed again before creation returned.
    if (takenOver) site.release();
    return window;
}

}  // namespace quenlith::platform
