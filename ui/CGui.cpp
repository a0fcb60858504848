/*
 * Turns dialog events into writes to the effect instance, and instance values into slider
 * positions, switch states and label texts. OnInitDialog has to run before the other handlers,
 * since it stores the controls pointer they use without a check. A slider or switch event reads
 * its control, stores the value through settings_, updates what depends on it and then notifies
 * the parent, so the instance already holds the new value when the notification is posted.
 */
#include "ui/CGui.h"

#include <string>

#include "platform/text.h"
#include "settings/CSettings.h"
#include "ui/resource.h"

using quenlith::platform::DialogControls;

CGui::CGui(CSettings* settings) : settings_(settings) {}

CGui::~CGui() = default;

bool CGui::OnInitDialog(DialogControls& controls) {
    controls_ = &controls;
    controls_->SetWindowName(kWindowName);

    controls_->SetSliderRange(IDC_PITCH_SLIDER, -100, 100);
    controls_->SetSliderRange(IDC_TIMBRE_SLIDER, -100, 100);
    RefreshSliders();

    // Advanced Tune has no switch of its own and follows the timbre switch. Its slider shows the
    // stored value even while disabled, unlike the other two, which go to 0.
    controls_->EnableControl(IDC_ADVANCED_SLIDER, settings_->TimbreOn != 0);
    controls_->SetSliderRange(IDC_ADVANCED_SLIDER, 0, 100);
    controls_->SetSliderPosition(IDC_ADVANCED_SLIDER, settings_->Adv);

    // A two-state box shows any non-zero switch value as checked.
    controls_->SetCheckState(IDC_PITCH_SWITCH, settings_->PitchOn != 0 ? 1 : 0);
    // The label comes from the instance, not the slider: with the switch off the slider sits at 0
    // while the text still gives the stored pitch.
    controls_->SetControlText(IDC_PITCH_SWITCH, FormatValueLabel(IDC_PITCH_SLIDER));
    controls_->SetCheckState(IDC_TIMBRE_SWITCH, settings_->TimbreOn != 0 ? 1 : 0);
    controls_->SetControlText(IDC_TIMBRE_SWITCH, FormatValueLabel(IDC_TIMBRE_SLIDER));
    controls_->SetControlText(IDC_ADVANCED_VALUE, FormatValueLabel(IDC_ADVANCED_SLIDER));
    return true;
}

// The reference is to the one shared label_, so the next call for a known slider overwrites the
// text. Adv at 40 gives "40 %".
const std::u16string& CGui::FormatValueLabel(int sliderId) {
    int value = 0;
    switch (sliderId) {
    case IDC_PITCH_SLIDER: value = ParameterToPercent(settings_->Pitch); break;
    case IDC_TIMBRE_SLIDER: value = ParameterToPercent(settings_->Timbre); break;
    case IDC_ADVANCED_SLIDER: value = settings_->Adv; break;
    default: return label_;
    }
    label_ = quenlith::platform::ToU16(std::to_string(value) + " %");
    return label_;
}

void CGui::RefreshSliders() {
    const bool pitchOn = settings_->PitchOn != 0;
    controls_->SetSliderPosition(IDC_PITCH_SLIDER, pitchOn ? settings_->Pitch : 0);
    controls_->EnableControl(IDC_PITCH_SLIDER, pitchOn);
    const bool timbreOn = settings_->TimbreOn != 0;
    controls_->SetSliderPosition(IDC_TIMBRE_SLIDER, timbreOn ? settings_->Timbre : 0);
    controls_->EnableControl(IDC_TIMBRE_SLIDER, timbreOn);
}

void CGui::NotifyParent() { controls_->PostCommandToParent(kChangeNotification); }

void CGui::OnHScroll(int code, int controlId) {
    switch (controlId) {
    case IDC_PITCH_SLIDER: OnPitchChanged(); break;
    case IDC_TIMBRE_SLIDER: OnTimbreChanged(); break;
    case IDC_ADVANCED_SLIDER: OnAdvancedTuneChanged(); break;
    default: break;
    }
    // While a thumb is dragged the instance and the label follow every step,
    // but the parent hears of the change only when the drag ends.
    if (code != quenlith::platform::kScrollThumbTrack) NotifyParent();
}

// Stores before formatting, because FormatValueLabel reads the instance; the other way round the
// label would lag one step behind.
void CGui::OnPitchChanged() {
    settings_->Pitch = controls_->SliderPosition(IDC_PITCH_SLIDER);
    controls_->SetControlText(IDC_PITCH_SWITCH, FormatValueLabel(IDC_PITCH_SLIDER));
}

void CGui::OnTimbreChanged() {
    settings_->Timbre = controls_->SliderPosition(IDC_TIMBRE_SLIDER);
    controls_->SetControlText(IDC_TIMBRE_SWITCH, FormatValueLabel(IDC_TIMBRE_SLIDER));
}

void CGui::OnAdvancedTuneChanged() {
    settings_->Adv = controls_->SliderPosition(IDC_ADVANCED_SLIDER);
    controls_->SetControlText(IDC_ADVANCED_VALUE, FormatValueLabel(IDC_ADVANCED_SLIDER));
}

bool CGui::OnCommand(int notification, int controlId) {
    if (notification != quenlith::platform::kButtonClicked) return false;
    switch (controlId) {
    case IDC_PITCH_SWITCH: OnPitchSwitch(); return true;
    case IDC_TIMBRE_SWITCH: OnTimbreSwitch(); return true;
    default: return false;
    }
}

// Only the switch value is written; Pitch keeps its value while switched off.
void CGui::OnPitchSwitch() {
    settings_->PitchOn = controls_->CheckState(IDC_PITCH_SWITCH);
    controls_->EnableControl(IDC_PITCH_SLIDER, settings_->PitchOn != 0);
    NotifyParent();
}

void CGui::OnTimbreSwitch() {
    settings_->TimbreOn = controls_->CheckState(IDC_TIMBRE_SWITCH);
    const bool timbreOn = settings_->TimbreOn != 0;
    controls_->EnableControl(IDC_TIMBRE_SLIDER, timbreOn);
    controls_->EnableControl(IDC_ADVANCED_SLIDER, timbreOn);
    NotifyParent();
}

// Picks up pitch and timbre values that changed in the instance while the dialog was hidden.
void CGui::OnShowWindow(bool show) {
    if (show) RefreshSliders();
}
