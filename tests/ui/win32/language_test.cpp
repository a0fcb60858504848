// A language library named by the host's Language.ini supplies the dialog.
//
// Start-up reads the host's files once per process, at the first entry into
// the module, so each case needs a process of its own (CTest runs each suite
// separately). Before the module is loaded, a case names a host of its own in
// appdatadefault.ini beside this program and writes that host's Language.ini
// under the common application-data folder.
#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "settings/CSettings.h"
#include "ui/resource.h"
#include "win32_host.h"

using namespace quenlith::test;

namespace {

std::string Narrow(const std::wstring& text) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n - 1 : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), n, nullptr, nullptr);
    return out;
}

void WriteText(const std::wstring& path, const std::string& text) {
    std::ofstream out(path.c_str(), std::ios::binary);
    out << text;
}

// The host files of one test process; removed again once start-up has read them.
class HostFiles {
public:
    explicit HostFiles(const std::wstring& libraryPath) {
        const std::wstring name = L"Quenlith language test " + std::to_wstring(GetCurrentProcessId());
        wchar_t common[MAX_PATH] = {};
        SHGetSpecialFolderPathW(nullptr, common, CSIDL_COMMON_APPDATA, TRUE);
        vendor_ = std::wstring(common) + L"\\Tamsel";
        folder_ = vendor_ + L"\\" + name;
        CreateDirectoryW(vendor_.c_str(), nullptr);
        CreateDirectoryW(folder_.c_str(), nullptr);
        WriteText(folder_ + L"\\Language.ini", "[Language]\r\nPath=" + Narrow(libraryPath) + "\r\n");
        hostFile_ = ProgramFolder() + L"appdatadefault.ini";
        WriteText(hostFile_, "[General]\r\nName=" + Narrow(name) + "\r\n");
    }
    ~HostFiles() {
        DeleteFileW(hostFile_.c_str());
        DeleteFileW((folder_ + L"\\Language.ini").c_str());
        RemoveDirectoryW(folder_.c_str());
    }

private:
    std::wstring vendor_, folder_, hostFile_;
};

std::wstring FullPath(const std::wstring& path) {
    wchar_t full[MAX_PATH] = {};
    GetFullPathNameW(path.c_str(), MAX_PATH, full, nullptr);
    return full;
}

struct Captions {
    std::u16string pitch, timbre, advanced;
};

// Loads the module (its start-up reads the host files at this first entry),
// opens the dialog and reads its captions.
Captions OpenDialogCaptions() {
    const ModuleEntryPoints& module = LoadModule(ProgramFolder() + L"..\\quenlith.dll");
    EXPECT_NE(module.module, nullptr);
    if (!module.module) return {};
    HostWindow host;
    CSettings* settings = nullptr;
    EXPECT_EQ(module.initialize(nullptr, nullptr, 0, &settings), 1);
    settings->Pitch = -50;
    const HWND dialog = reinterpret_cast<HWND>(module.createSettingsWindow(host.Handle(), settings));
    EXPECT_NE(dialog, nullptr);
    Captions captions;
    if (dialog) {
        captions = {WindowText(GetDlgItem(dialog, IDC_PITCH_CAPTION)), WindowText(GetDlgItem(dialog, IDC_TIMBRE_CAPTION)),
                    WindowText(GetDlgItem(dialog, IDC_ADVANCED_CAPTION))};
        // The module's handlers drive the library's controls by their ids.
        EXPECT_EQ(WindowText(GetDlgItem(dialog, IDC_PITCH_SWITCH)), u"75 %");
        SendMessageW(GetDlgItem(dialog, IDC_PITCH_SWITCH), BM_CLICK, 0, 0);
        EXPECT_EQ(settings->PitchOn, 0);
        EXPECT_EQ(TakeCommands(host.Handle()).size(), 1u);
        DestroyWindow(dialog);
    }
    module.free(settings);
    return captions;
}

bool ModuleAlreadyLoaded() { return GetModuleHandleW(L"quenlith.dll") != nullptr; }

TEST(LanguageLibrary, SuppliesTheDialogTemplate) {
    if (ModuleAlreadyLoaded()) GTEST_SKIP() << "needs a process of its own";
    HostFiles files(FullPath(ProgramFolder() + L"..\\quenlith_test_language.dll"));
    const Captions captions = OpenDialogCaptions();
    EXPECT_EQ(captions.pitch, u"Tonh\u00f6he");
    EXPECT_EQ(captions.timbre, u"Klangfarbe");
    EXPECT_EQ(captions.advanced, u"Feinabstimmung");
}

TEST(MissingLanguageLibrary, LeavesTheModulesOwnTemplate) {
    if (ModuleAlreadyLoaded()) GTEST_SKIP() << "needs a process of its own";
    HostFiles files(FullPath(ProgramFolder() + L"..\\no_such_language.dll"));
    const Captions captions = OpenDialogCaptions();
    EXPECT_EQ(captions.pitch, u"Pitch");
    EXPECT_EQ(captions.timbre, u"Timbre");
    EXPECT_EQ(captions.advanced, u"Advanced Tune");
}

}  // namespace
