/*
 * Gives the dialog tests their surroundings: the module's entry points, a visible top-level window
 * to embed in, and access to what reaches that window. The module and the window class are set up
 * once per process through function statics. Posted commands stay in the thread's queue until
 * TakeCommands removes them, so a test decides when to count.
 */
#include "win32_host.h"

namespace quenlith::test {

std::wstring ProgramFolder() {
    wchar_t path[MAX_PATH] = {};
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring full(path, n);
    // The + 1 keeps the backslash, so a file name can be appended directly.
    return full.substr(0, full.find_last_of(L'\\') + 1);
}

const ModuleEntryPoints& LoadModule(const std::wstring& path) {
    // A failed load is kept as well: module and entry points stay null, and later calls do not try
    // again.
    static ModuleEntryPoints entries = [&] {
        ModuleEntryPoints e;
        e.module = LoadLibraryW(path.c_str());
        if (e.module) {
            e.initialize = reinterpret_cast<decltype(e.initialize)>(reinterpret_cast<void*>(GetProcAddress(e.module, "Initialize")));
            e.free = reinterpret_cast<decltype(e.free)>(reinterpret_cast<void*>(GetProcAddress(e.module, "Free")));
            e.createSettingsWindow = reinterpret_cast<decltype(e.createSettingsWindow)>(
                reinterpret_cast<void*>(GetProcAddress(e.module, "CreateSettingsWindow")));
        }
        return e;
    }();
    return entries;
}

namespace {
const wchar_t kHostClass[] = L"QuenlithTestHost";

void RegisterHostClass() {
    static const bool registered = [] {
        WNDCLASSW wc = {};
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        wc.lpszClassName = kHostClass;
        return RegisterClassW(&wc) != 0;
    }();
    (void)registered;
}
}  // namespace

HostWindow::HostWindow() {
    RegisterHostClass();
    // WS_VISIBLE matters, since a child dialog appears on screen only while its parent is shown.
    window_ = CreateWindowExW(0, kHostClass, L"Host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 420, 160,
                              nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
}

HostWindow::~HostWindow() {
    if (window_) DestroyWindow(window_);
    TakeCommands(window_);
}

std::vector<MSG> TakeCommands(HWND window) {
    std::vector<MSG> commands;
    MSG msg;
    while (PeekMessageW(&msg, window, WM_COMMAND, WM_COMMAND, PM_REMOVE)) commands.push_back(msg);
    return commands;
}

std::u16string WindowText(HWND window) {
    // Room for 255 characters and the terminator; longer text is cut.
    wchar_t text[256] = {};
    const int n = GetWindowTextW(window, text, 256);
    return std::u16string(reinterpret_cast<const char16_t*>(text), static_cast<std::size_t>(n));
}

}  // namespace quenlith::test
