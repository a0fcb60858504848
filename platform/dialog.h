#pragma once
// A small dialog layer: a modeless dialog built from a template resource as a
// child of a host window. What the dialog does is written against two
// interfaces, so that it can run against fake controls in tests: the dialog's
// events (DialogEvents, implemented by the dialog's logic) and access to its
// controls (DialogControls, implemented by the window layer).
//
// Windows: CreateDialogParamW with the common controls. POSIX: there is no
// window system for this host interface; no dialog is ever created.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/module_state.h"

namespace quenlith::platform {

using WindowHandle = void*;  // HWND on Windows

// Scroll and button notification codes, as the window system sends them.
constexpr int kScrollThumbTrack = 5;  // SB_THUMBTRACK: the thumb is being dragged
constexpr int kButtonClicked = 0;     // BN_CLICKED

class DialogControls {
public:
    virtual ~DialogControls() = default;

    // Slider (trackbar) range and position; both redraw the slider.
    virtual void SetSliderRange(int id, int minimum, int maximum) = 0;
    virtual int SliderPosition(int id) const = 0;
    virtual void SetSliderPosition(int id, int position) = 0;

    // Check box state: 0 unchecked, 1 checked.
    virtual int CheckState(int id) const = 0;
    virtual void SetCheckState(int id, int state) = 0;

    virtual void EnableControl(int id, bool enabled) = 0;
    virtual void SetControlText(int id, const std::u16string& text) = 0;

    // The dialog window's own text (its window name).
    virtual void SetWindowName(const std::u16string& text) = 0;

    // Posts (does not send) WM_COMMAND with `wParam` to the dialog's parent,
    // with the dialog's own window handle as lParam.
    virtual void PostCommandToParent(uint32_t wParam) = 0;
};

class DialogEvents {
public:
    virtual ~DialogEvents() = default;

    // The controls exist; `controls` stays valid until the events object is
    // destroyed. Returns true to let the system set the focus.
    virtual bool OnInitDialog(DialogControls& controls) = 0;
    // WM_HSCROLL from a slider: the scroll code and the slider's control id
    // (0 when the message came from no control).
    virtual void OnHScroll(int code, int controlId) = 0;
    // WM_COMMAND from a control; returns whether it was handled.
    virtual bool OnCommand(int notification, int controlId) = 0;
    // WM_SHOWWINDOW: the window is being shown (true) or hidden.
    virtual void OnShowWindow(bool show) = 0;
};

// Creates the dialog of template `templateId` in `resources` as a child of
// `parent` and returns its window handle, or null. The window owns `events`
// from then on and destroys it when the window is destroyed; when no window
// results, `events` is destroyed before the call returns.
WindowHandle CreateChildDialog(ModuleHandle resources, int templateId, WindowHandle parent,
                               std::unique_ptr<DialogEvents> events);

}  // namespace quenlith::platform
