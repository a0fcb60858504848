#pragma once
// The settings dialog: three sliders (pitch, timbre, Advanced Tune), the pitch
// and timbre switches, whose texts show the pitch and timbre values, and the
// Advanced Tune value. Every change is written straight into the effect
// instance and posted to the parent window as a command; the dialog never
// touches a running stream.
//
// This class is the dialog's logic only. The window layer (platform/dialog.h)
// creates the window, routes its messages here and destroys this object with
// the window.

#include <cstdint>
#include <string>

#include "platform/dialog.h"

class CSettings;

class CGui final : public quenlith::platform::DialogEvents {
public:
    // The dialog's window text. The dialog has no caption, so it is never
    // shown; it names the window for the host.
    static constexpr char16_t kWindowName[] = u"Pexlor_A1BFEAAB_8377_459F_9E5A_9C29AE613751";
    // wParam of the change notification: code 0x0400 in the high word, id 0.
    static constexpr uint32_t kChangeNotification = 0x04000000;

    // `settings` must outlive the dialog's window.
    explicit CGui(CSettings* settings);
    ~CGui() override;

    bool OnInitDialog(quenlith::platform::DialogControls& controls) override;
    void OnHScroll(int code, int controlId) override;
    bool OnCommand(int notification, int controlId) override;
    void OnShowWindow(bool show) override;

    // The value label of a slider, "%i %%" of its value in percent (Advanced
    // Tune as its own value). Any other id gives the last label unchanged.
    const std::u16string& FormatValueLabel(int sliderId);

    // Slider positions and enabling from the instance: a slider whose switch
    // is off sits in the middle, disabled, while the instance keeps its value.
    void RefreshSliders();

    void NotifyParent();

private:
    void OnPitchChanged();
    void OnTimbreChanged();
    void OnAdvancedTuneChanged();
    void OnPitchSwitch();
    void OnTimbreSwitch();

    CSettings* settings_;
    quenlith::platform::DialogControls* controls_ = nullptr;
    std::u16string label_;
};
