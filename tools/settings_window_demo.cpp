// Opens the settings dialog inside a host window of its own, as a host does,
// and keeps it on screen for a while (for screenshots and a look by hand).
// Windows only: the dialog needs the window system.
//
// Usage: quenlith_settings_demo [seconds]
// Prints "window X Y WIDTH HEIGHT" (the host window on the screen) once the
// dialog is shown, then runs the message loop until the time is up or the
// window is closed.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "quenlith/quenlith_host.h"
#include "settings/CSettings.h"
#include "tools/module_loader.h"

namespace {

LRESULT CALLBACK HostProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
    quenlith::host::ModuleLibrary module;
    if (!module.Open(quenlith::host::ExecutableFolder() + quenlith::host::kModuleFileName)) {
        std::fprintf(stderr, "%s\n", module.Error().c_str());
        return 1;
    }
    const auto initialize = module.Symbol<decltype(&Initialize)>("Initialize");
    const auto release = module.Symbol<decltype(&Free)>("Free");
    const auto createWindow = module.Symbol<decltype(&CreateSettingsWindow)>("CreateSettingsWindow");
    if (!initialize || !release || !createWindow) {
        std::fprintf(stderr, "the module lacks an entry point\n");
        return 1;
    }

    WNDCLASSW wc = {};
    wc.lpfnWndProc = HostProcedure;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = L"QuenlithDemoHost";
    RegisterClassW(&wc);
    const HWND host = CreateWindowExW(0, wc.lpszClassName, L"Quenlith", WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU,
                                      40, 40, 100, 100, nullptr, nullptr, wc.hInstance, nullptr);

    CSettings* settings = nullptr;
    initialize(nullptr, nullptr, 0, &settings);
    settings->Pitch = -50;
    settings->Timbre = 30;
    settings->Adv = 40;
    const HWND dialog = reinterpret_cast<HWND>(createWindow(host, settings));
    if (!dialog) {
        std::fprintf(stderr, "no settings window\n");
        return 1;
    }

    // Size the host window around the dialog, with a margin.
    RECT inner;
    GetWindowRect(dialog, &inner);
    const int margin = 8;
    SetWindowPos(dialog, nullptr, margin, margin, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    RECT outer = {0, 0, inner.right - inner.left + 2 * margin, inner.bottom - inner.top + 2 * margin};
    AdjustWindowRectEx(&outer, WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU, FALSE, 0);
    SetWindowPos(host, nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
                 SWP_NOMOVE | SWP_NOZORDER);
    ShowWindow(host, SW_SHOW);
    ShowWindow(dialog, SW_SHOW);
    SetForegroundWindow(host);
    UpdateWindow(host);

    RECT shown;
    GetWindowRect(host, &shown);
    std::printf("window %ld %ld %ld %ld\n", shown.left, shown.top, shown.right - shown.left,
                shown.bottom - shown.top);
    std::fflush(stdout);

    SetTimer(host, 1, static_cast<UINT>(seconds) * 1000u, nullptr);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (msg.message == WM_TIMER && msg.hwnd == host) {
            DestroyWindow(host);
            continue;
        }
        // Tab and the arrow keys move between the dialog's controls, as in a
        // host's own dialog.
        if (IsDialogMessageW(host, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    release(settings);
    return 0;
}
