#pragma once
// A small Win32 host for the dialog tests: it loads quenlith.dll as a host
// does, owns a top-level window to embed the dialog in, and collects the
// commands posted to that window.

#include <windows.h>

#include <string>
#include <vector>

#include "quenlith/quenlith_host.h"

namespace quenlith::test {

// Folder of the running test program, with a trailing backslash.
std::wstring ProgramFolder();

struct ModuleEntryPoints {
    HMODULE module = nullptr;
    decltype(&::Initialize) initialize = nullptr;
    decltype(&::Free) free = nullptr;
    decltype(&::CreateSettingsWindow) createSettingsWindow = nullptr;
};

// Loads the module at `path` (once per process; later calls return the same).
const ModuleEntryPoints& LoadModule(const std::wstring& path);

class HostWindow {
public:
    HostWindow();
    ~HostWindow();
    HostWindow(const HostWindow&) = delete;
    HostWindow& operator=(const HostWindow&) = delete;
    HWND Handle() const { return window_; }

private:
    HWND window_ = nullptr;
};

// Removes and returns every WM_COMMAND waiting in the queue for `window`.
std::vector<MSG> TakeCommands(HWND window);

// The text of a window as UTF-16.
std::u16string WindowText(HWND window);

}  // namespace quenlith::test
