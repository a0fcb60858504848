/* Resource ids of the settings dialog, shared by the resource script and the
 * code. A language library's template uses the same control ids. */
#ifndef QUENLITH_UI_RESOURCE_H
#define QUENLITH_UI_RESOURCE_H

#define IDD_SETTINGS            24900
#define IDC_PITCH_SLIDER        24901
#define IDC_TIMBRE_SLIDER       24902
#define IDC_PITCH_SWITCH        24903
#define IDC_TIMBRE_SWITCH       24904
#define IDC_ADVANCED_SLIDER     24905
#define IDC_ADVANCED_VALUE      24906
#define IDC_ADVANCED_CAPTION    24907
#define IDC_PITCH_CAPTION       24909
#define IDC_TIMBRE_CAPTION      24910

#endif
