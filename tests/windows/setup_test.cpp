// The program as the setup program installed it, seen from Windows: its entry in Apps & features,
// its Start-menu shortcut, the setup program's own icon and version, the installed exe playing,
// the setup program and uninstaller stopping while Corvelle runs (also one whose mutex refuses
// them, as an elevated one's does), and the setup program stopping before it copies anything
// while a program file cannot be replaced. tests/windows/setup_test.sh
// installs it silently into a fresh Wine prefix first and runs these with CORVELLE_INSTALLED set;
// without it they are skipped.
#include <gtest/gtest.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <cstring>

#include "program_support.h"
// After windows.h, which it needs.
#include <sddl.h>

#ifndef CORVELLE_SETUP_EXE
#error "CORVELLE_SETUP_EXE: the setup program the build made"
#endif

namespace win {
namespace {

constexpr wchar_t kUninstallKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Corvelle";

std::wstring KnownFolder(REFKNOWNFOLDERID id) {
    wchar_t* path = nullptr;
    std::wstring folder;
    if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &path))) folder = path;
    CoTaskMemFree(path);
    return folder;
}

// Where the setup program installs for this user.
std::wstring InstallDir() { return KnownFolder(FOLDERID_LocalAppData) + L"\\Programs\\Corvelle"; }

std::wstring SetupExe() {
    std::wstring path = Widen(CORVELLE_SETUP_EXE);
    for (wchar_t& c : path) {
        if (c == L'/') c = L'\\';
    }
    return L"Z:" + path;
}

// A value of the uninstall entry: "text" for a string, the number for a DWORD, "(none)".
std::string EntryValue(HKEY root, const wchar_t* name) {
    wchar_t text[1024] = {};
    DWORD size = sizeof text;
    DWORD type = 0;
    if (RegGetValueW(root, kUninstallKey, name, RRF_RT_REG_SZ | RRF_RT_REG_DWORD, &type, text,
                     &size) != ERROR_SUCCESS) {
        return "(none)";
    }
    if (type == REG_DWORD) {
        DWORD number = 0;
        std::memcpy(&number, text, sizeof number);
        return std::to_string(number);
    }
    return Narrow(text);
}

// Runs a program to its end: its exit status, or -1.
long RunToTheEnd(const std::wstring& exe, const std::wstring& arguments) {
    std::wstring commandLine = L"\"" + exe + L"\" " + arguments;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &process)) {
        return -1;
    }
    DWORD status = static_cast<DWORD>(-1);
    if (WaitForSingleObject(process.hProcess, kWaitMs) == WAIT_OBJECT_0) {
        GetExitCodeProcess(process.hProcess, &status);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<long>(status);
}

class Installed : public testing::Test {
protected:
    void SetUp() override {
        if (!GetEnvironmentVariableW(L"CORVELLE_INSTALLED", nullptr, 0)) {
            GTEST_SKIP() << "run by setup_test.sh after it installed Corvelle";
        }
    }
};

TEST_F(Installed, IsListedInAppsAndFeaturesForThisUserOnly) {
    const std::string dir = Narrow(InstallDir());
    const std::vector<std::pair<const wchar_t*, std::string>> expected = {
        {L"DisplayName", "Corvelle"},
        {L"DisplayVersion", "1.0"},
        {L"Publisher", "Corvelle"},
        {L"DisplayIcon", dir + "\\corvelle.exe,0"},
        {L"InstallLocation", dir},
        {L"UninstallString", "\"" + dir + "\\uninstall.exe\""},
        {L"QuietUninstallString", "\"" + dir + "\\uninstall.exe\" /S"},
        {L"NoModify", "1"},
        {L"NoRepair", "1"},
    };
    for (const auto& [name, value] : expected) {
        EXPECT_EQ(EntryValue(HKEY_CURRENT_USER, name), value) << Narrow(name);
    }
    // In KiB: the program is a few MB.
    const std::string size = EntryValue(HKEY_CURRENT_USER, L"EstimatedSize");
    ASSERT_NE(size, "(none)");
    EXPECT_GT(std::stoul(size), 1000u);
    EXPECT_EQ(EntryValue(HKEY_LOCAL_MACHINE, L"DisplayName"), "(none)");
}

TEST_F(Installed, HasAStartMenuShortcutAndNoneOnTheDesktop) {
    const std::wstring link = KnownFolder(FOLDERID_Programs) + L"\\Corvelle.lnk";
    ASSERT_TRUE(FileExists(link)) << Narrow(link);
    EXPECT_FALSE(FileExists(KnownFolder(FOLDERID_Desktop) + L"\\Corvelle.lnk"));
    EXPECT_FALSE(FileExists(KnownFolder(FOLDERID_CommonPrograms) + L"\\Corvelle.lnk"));

    CoInitialize(nullptr);
    IShellLinkW* shortcut = nullptr;
    ASSERT_TRUE(SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                           IID_IShellLinkW, reinterpret_cast<void**>(&shortcut))));
    IPersistFile* file = nullptr;
    shortcut->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file));
    ASSERT_TRUE(file && SUCCEEDED(file->Load(link.c_str(), STGM_READ)));
    wchar_t target[MAX_PATH] = {};
    shortcut->GetPath(target, MAX_PATH, nullptr, 0);
    EXPECT_EQ(Narrow(target), Narrow(InstallDir() + L"\\corvelle.exe"));
    file->Release();
    shortcut->Release();
    CoUninitialize();
}

// What Explorer shows for the setup program: Corvelle's icon and its name and version.
TEST_F(Installed, SetupProgramCarriesCorvellesIconAndVersion) {
    const std::wstring setup = SetupExe();
    EXPECT_GT(ExtractIconExW(setup.c_str(), -1, nullptr, nullptr, 0), 0u);
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(setup.c_str(), &ignored);
    ASSERT_GT(size, 0u);
    std::vector<char> info(size);
    ASSERT_TRUE(GetFileVersionInfoW(setup.c_str(), 0, size, info.data()));
    for (const auto& [name, value] :
         {std::pair<const wchar_t*, const char*>{L"ProductName", "Corvelle"},
          {L"ProductVersion", "1.0"},
          {L"CompanyName", "Corvelle"}}) {
        wchar_t* text = nullptr;
        UINT length = 0;
        const std::wstring query = std::wstring(L"\\StringFileInfo\\040904b0\\") + name;
        ASSERT_TRUE(
            VerQueryValueW(info.data(), query.c_str(), reinterpret_cast<void**>(&text), &length))
            << Narrow(query);
        EXPECT_EQ(Narrow(text), value);
    }
}

// The installed exe and its portmidi.dll, with the fake winmm.dll beside them, play a note of the
// default bindings.
TEST_F(Installed, ProgramPlaysABoundNote) {
    Launch launch;
    launch.installed = InstallDir();
    Corvelle program(launch);
    ASSERT_TRUE(program.WaitUntilReady());
    Witness witness;
    ASSERT_TRUE(witness.Ready());
    ParkPointer();
    EXPECT_EQ(Play(program, witness, {"short 0 90 4D 64", "short 0 90 4D 00"}),
              (std::vector<std::string>{"key press 56 2F", "button press left", "key release 56 2F",
                                        "button release left"}));
    EXPECT_EQ(program.Close(), "exit 0");
}

// Files of a running program cannot all be replaced or removed: silent, both stop with status 2
// and leave the installed files as they are.
TEST_F(Installed, SetupAndUninstallerStopWhileCorvelleRuns) {
    Launch launch;
    launch.installed = InstallDir();
    Corvelle program(launch);
    ASSERT_TRUE(program.WaitUntilReady());
    const std::wstring exe = InstallDir() + L"\\corvelle.exe";
    const std::string before = ReadFileText(exe);

    EXPECT_EQ(RunToTheEnd(SetupExe(), L"/S"), 2);
    // _?= runs the uninstaller where it is and waits for it, instead of from a copy.
    EXPECT_EQ(RunToTheEnd(InstallDir() + L"\\uninstall.exe", L"/S _?=" + InstallDir()), 2);

    EXPECT_EQ(ReadFileText(exe), before);
    EXPECT_TRUE(FileExists(InstallDir() + L"\\uninstall.exe"));
    EXPECT_EQ(EntryValue(HKEY_CURRENT_USER, L"DisplayName"), "Corvelle");
    EXPECT_EQ(program.Close(), "exit 0");
}

// A Corvelle started as administrator holds its mutex with security that refuses programs that
// are not elevated: the setup program and the uninstaller must count that as running too. Wine
// runs everything as administrator, so the test makes such a mutex itself, with a DACL that
// denies everyone.
TEST_F(Installed, SetupAndUninstallerStopWhileACorvelleTheyCannotOpenRuns) {
    wchar_t user[256];
    DWORD size = 256;
    ASSERT_TRUE(GetUserNameW(user, &size));
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, nullptr, FALSE};
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
        L"D:P(D;;GA;;;WD)", SDDL_REVISION_1, &attributes.lpSecurityDescriptor, nullptr));
    HANDLE mutex = CreateMutexW(&attributes, FALSE, (std::wstring(L"Corvelle-") + user).c_str());
    LocalFree(attributes.lpSecurityDescriptor);
    ASSERT_NE(mutex, nullptr);
    // What the setup program asks for is refused, as from an elevated Corvelle.
    EXPECT_EQ(CreateMutexW(nullptr, FALSE, (std::wstring(L"Corvelle-") + user).c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

    EXPECT_EQ(RunToTheEnd(SetupExe(), L"/S"), 2);
    EXPECT_EQ(RunToTheEnd(InstallDir() + L"\\uninstall.exe", L"/S _?=" + InstallDir()), 2);
    EXPECT_TRUE(FileExists(InstallDir() + L"\\corvelle.exe"));
    EXPECT_TRUE(FileExists(InstallDir() + L"\\uninstall.exe"));
    CloseHandle(mutex);
}

// A program file held open by another program that lets no one else write it (as a running exe
// is held, or a scanner holds it) cannot be replaced: the setup program says so, silent with
// status 2, before it copies anything, instead of reporting success over the old file.
TEST_F(Installed, SetupStopsWhileAProgramFileCannotBeReplaced) {
    for (const wchar_t* name : {L"corvelle.exe", L"portmidi.dll"}) {
        SCOPED_TRACE(Narrow(name));
        const std::wstring path = InstallDir() + L"\\" + name;
        const std::string before = ReadFileText(path);
        HANDLE held = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        const std::wstring readme = InstallDir() + L"\\README.txt";
        WriteFileText(readme, "not yet replaced");
        EXPECT_EQ(RunToTheEnd(SetupExe(), L"/S"), 2);
        EXPECT_TRUE(ReadFileText(readme) == "not yet replaced") << "files were copied";
        CloseHandle(held);
        EXPECT_EQ(ReadFileText(path), before);
        // Released, the same setup program replaces everything.
        EXPECT_EQ(RunToTheEnd(SetupExe(), L"/S"), 0);
        EXPECT_FALSE(ReadFileText(readme) == "not yet replaced") << "README.txt not replaced";
    }
}

}  // namespace
}  // namespace win
