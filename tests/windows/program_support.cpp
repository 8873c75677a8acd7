/*
 * Runs the packaged corvelle.exe for the tests, feeds it MIDI and reads back what it did. A
 * Corvelle object starts the program, by request with a fake winmm.dll beside it. Send appends to
 * the command file that the fake is given, and the fake's log files are what Log, PollLog and
 * CountLog read. A Witness is a second process whose reports of injected input come through a pipe
 * to a reader thread, which queues them under a mutex for Until and Within. Play joins the two: it
 * sends commands, then a marker bend, and returns the events seen before the marker. Commands
 * belong after WaitUntilReady, and a Witness is of use only once it has reported ready.
 */
#include "program_support.h"

#include <gtest/gtest.h>
// After windows.h (program_support.h), which it needs.
#include <tlhelp32.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>

#ifndef CORVELLE_PACKAGE_DIR
#error "CORVELLE_PACKAGE_DIR: the folder unpacked from the zip"
#endif

namespace win {
namespace {

void SleepMs(DWORD ms) { Sleep(ms); }

// A path of the build (a Unix path under Wine) as Windows names it: on Wine's drive Z:.
std::wstring BuildPath(const char* path) {
    // "/build/pkg" becomes "Z:\build\pkg", while "C:/build" already has a drive letter and only
    // has its slashes turned.
    std::wstring wide = Widen(path);
    std::replace(wide.begin(), wide.end(), L'/', L'\\');
    return wide.size() > 1 && wide[1] == L':' ? wide : L"Z:" + wide;
}

std::wstring PackageDir() { return BuildPath(CORVELLE_PACKAGE_DIR); }

// An existing file of that name is overwritten, since the last argument of CopyFileW turns off
// failing on one.
bool CopyInto(const std::wstring& from, const std::wstring& folder, const std::wstring& name) {
    return CopyFileW(from.c_str(), (folder + L"\\" + name).c_str(), FALSE) != 0;
}

// The environment block of this process with `extra` added or replacing what it names.
std::vector<wchar_t> EnvironmentWith(const std::map<std::wstring, std::wstring>& extra) {
    std::vector<std::wstring> entries;
    wchar_t* block = GetEnvironmentStringsW();
    // The block is a run of null-terminated strings closed by an empty one, so stepping over each
    // terminator ends at the empty string.
    for (const wchar_t* entry = block; *entry; entry += wcslen(entry) + 1) {
        const std::wstring text(entry);
        // The search starts at index 1 because Windows keeps entries whose names begin with an
        // equals sign: "=C:=C:\work" has the name "=C:", which a search from 0 would cut to
        // nothing.
        const size_t equals = text.find(L'=', 1);
        const std::wstring name = text.substr(0, equals);
        bool replaced = false;
        for (const auto& [key, value] : extra) {
            // Names are compared without regard to case, as Windows does. Otherwise "Path" and
            // "PATH" would both end up in the block.
            if (_wcsicmp(key.c_str(), name.c_str()) == 0) replaced = true;
        }
        if (!replaced) entries.push_back(text);
    }
    FreeEnvironmentStringsW(block);
    for (const auto& [key, value] : extra) entries.push_back(key + L"=" + value);
    std::vector<wchar_t> result;
    for (const std::wstring& entry : entries) {
        result.insert(result.end(), entry.begin(), entry.end());
        // Each entry keeps its own terminator and one more null closes the block: A=1 and B=2
        // become "A=1", null, "B=2", null, null.
        result.push_back(L'\0');
    }
    result.push_back(L'\0');
    return result;
}

// Only meaningful once the process has ended: for a running one Windows gives the code
// STILL_ACTIVE, which would read "exit 259". The callers therefore check or wait first.
std::string Describe(HANDLE process) {
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    return "exit " + std::to_string(code);
}

struct FindWindowOf {
    DWORD pid;
    HWND found;
};

// Callback for EnumWindows. Returning FALSE stops the enumeration, so the first match is kept. The
// process ID keeps out the window of another Corvelle, and the visibility test one that is not
// shown yet.
BOOL CALLBACK MatchWindow(HWND window, LPARAM data) {
    auto* search = reinterpret_cast<FindWindowOf*>(data);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    wchar_t title[64] = {};
    GetWindowTextW(window, title, 64);
    if (pid == search->pid && IsWindowVisible(window) && wcscmp(title, L"Corvelle") == 0) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

// What MatchControl looks for, in one of two ways. With a className it goes by class and, if
// given, by accept, and id is ignored; with a null className only id counts.
struct FindControl {
    int id;
    const wchar_t* className;
    bool (*accept)(HWND);
    HWND found;
};

BOOL CALLBACK MatchControl(HWND window, LPARAM data) {
    auto* search = reinterpret_cast<FindControl*>(data);
    if (search->className) {
        wchar_t name[64] = {};
        GetClassNameW(window, name, 64);
        // Window class names are not case sensitive in Windows, so neither is this comparison.
        if (_wcsicmp(name, search->className) != 0) return TRUE;
        if (search->accept && !search->accept(window)) return TRUE;
    } else if (GetDlgCtrlID(window) != search->id) {
        return TRUE;
    }
    search->found = window;
    return FALSE;
}

// Memory in another process, for the messages of common controls that carry pointers.
class RemoteMemory {
public:
    // The address is valid only inside the other process: use Write and Read, and never
    // dereference it here. The process handle is borrowed, so it must stay open for as long as
    // this object lives.
    RemoteMemory(HANDLE process, size_t size)
        : m_process(process),
          m_address(VirtualAllocEx(process, nullptr, size, MEM_COMMIT, PAGE_READWRITE)) {}
    ~RemoteMemory() {
        // MEM_RELEASE requires a size of 0 and frees the whole allocation.
        if (m_address) VirtualFreeEx(m_process, m_address, 0, MEM_RELEASE);
    }
    void* Address() const { return m_address; }
    bool Write(const void* data, size_t size, size_t offset = 0) {
        return WriteProcessMemory(m_process, static_cast<char*>(m_address) + offset, data, size,
                                  nullptr);
    }
    bool Read(void* data, size_t size, size_t offset = 0) {
        return ReadProcessMemory(m_process, static_cast<char*>(m_address) + offset, data, size,
                                 nullptr);
    }

private:
    HANDLE m_process;
    void* m_address;
};

// Wine's own DLLs come before one of the same name beside a program, unless the prefix says
// otherwise for that program (the variable WINEDLLOVERRIDES would have to be in the Unix
// environment Wine starts with: one given to CreateProcess comes too late for the loader). Where
// corvelle.exe has no winmm.dll beside it, Wine's is loaded as before.
void PreferWinmmBesideTheProgram() {
    HKEY key = nullptr;
    // The key belongs to the current user and stays after the test. A failure here marks the test
    // as failed but does not stop it, so the program is still started.
    if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Wine\\AppDefaults\\corvelle.exe\\DllOverrides",
                        0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS) {
        ADD_FAILURE() << "cannot write the DLL overrides";
        return;
    }
    const wchar_t order[] = L"native,builtin";
    // The size is in bytes and takes in the terminating null, which a REG_SZ value should have.
    RegSetValueExW(key, L"winmm", 0, REG_SZ, reinterpret_cast<const BYTE*>(order), sizeof order);
    RegCloseKey(key);
}

}  // namespace

// Sent rather than posted, so the parent's handler has finished when this returns. A handler that
// opens a modal dialog would hold the caller until that dialog closes.
void Click(HWND button) {
    // What a button sends its parent when it is clicked.
    SendMessageW(GetParent(button), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(button), BN_CLICKED),
                 reinterpret_cast<LPARAM>(button));
}

// ---------------------------------------------------------------------------------------------
// Files and text

std::wstring Widen(const std::string& utf8) {
    // The conversion call treats a length of 0 as an error, so empty text is answered here. The
    // first call below only measures and the second fills: the two UTF-8 bytes of "é" give a size
    // of 1. With an explicit length no terminator is counted.
    if (utf8.empty()) return {};
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(size, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
    return wide;
}

std::string Narrow(const std::wstring& wide) {
    // The same two steps as in Widen, the other way round, with the size in bytes: "é" is one unit
    // here and gives a size of 2.
    if (wide.empty()) return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string utf8(size, '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), size,
                        nullptr, nullptr);
    return utf8;
}

std::string ReadFileText(const std::wstring& path) {
    // All sharing is allowed because the file may be open for writing in the running program or
    // the fake; without FILE_SHARE_WRITE the open would then fail. The bytes come back as they
    // are, line ends included, and a file that cannot be opened reads as empty text.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return {};
    std::string text;
    char buffer[4096];
    DWORD count = 0;
    while (ReadFile(file, buffer, sizeof buffer, &count, nullptr) && count > 0) {
        text.append(buffer, count);
    }
    CloseHandle(file);
    return text;
}

void WriteFileText(const std::wstring& path, const std::string& text) {
    // CREATE_ALWAYS empties an existing file first, so the text replaces the old content. A failed
    // open is not reported.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
}

// True for a folder as well as for a file.
bool FileExists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::wstring NewFolder() {
    // Beside this test program, in the build, rather than in the profile's temporary folder: the
    // fake PortMidi takes its paths from the environment as narrow strings, which cannot name a
    // folder of a user whose name is not ASCII.
    static int counter = 0;
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring base(self);
    // Cuts the program's name off but keeps the last backslash, so the folder name can be appended
    // directly.
    base.erase(base.find_last_of(L'\\') + 1);
    // CreateDirectoryW fails on a name that exists, so a folder left by an earlier process with
    // the same ID is passed over: after run-1234-1 comes run-1234-2. The loop ends only with a
    // folder made, so the test program's own folder must be writable.
    for (;;) {
        const std::wstring folder = base + L"run-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                    std::to_wstring(++counter);
        if (CreateDirectoryW(folder.c_str(), nullptr)) return folder;
    }
}

// Deletes the files directly in the folder and then the folder itself. Subfolders are not entered,
// and with one inside the last step fails and the folder stays.
void RemoveFolder(const std::wstring& folder) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            // This also passes over the entries "." and "..", which the search returns as
            // directories.
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
                DeleteFileW((folder + L"\\" + found.cFileName).c_str());
            }
        } while (FindNextFileW(search, &found));
        // Closed before the folder is removed, because an open search handle can keep the folder
        // in use.
        FindClose(search);
    }
    RemoveDirectoryW(folder.c_str());
}

// Read from this process's environment, which a started program shares unless its Launch replaces
// USERPROFILE.
std::wstring ProfileDir() {
    wchar_t path[MAX_PATH * 2] = {};
    GetEnvironmentVariableW(L"USERPROFILE", path, MAX_PATH * 2);
    return path;
}

std::wstring SettingsPath() { return ProfileDir() + L"\\Corvelle.xml"; }
std::wstring BackupPath() { return SettingsPath() + L".bak"; }

// For use before a program starts. A file that is not there is no error, and the backup goes too,
// so that one found later was made by the run under test.
void RemoveSettings() {
    DeleteFileW(SettingsPath().c_str());
    DeleteFileW(BackupPath().c_str());
}

// The keys are note numbers in lower-case hexadecimal: "4d" is note 77, which the tests send as
// "short 0 90 4D 64" to press Green.
const Bindings kDefaultBindings = {
    {"35", "StarPower"}, {"36", "Menu"},   {"38", "StrumUp"}, {"3a", "StrumDown"}, {"4d", "Green"},
    {"4f", "Red"},       {"51", "Yellow"}, {"53", "Blue"},    {"54", "Orange"},
};

// ---------------------------------------------------------------------------------------------
// The program

Corvelle::Corvelle(const Launch& launch) : m_fake(launch.fakeMidi) {
    const std::wstring folder = launch.installed.empty() ? PackageDir() : launch.installed;
    std::wstring exe = folder + L"\\corvelle.exe";
    std::map<std::wstring, std::wstring> environment = launch.environment;
    if (m_fake) {
        // The shipped exe and portmidi.dll, with the fake winmm.dll beside them: copies of the
        // zip's in a folder of their own, or the installed ones where they are. Wine loads a
        // winmm.dll found beside the exe only when told to prefer it to its own.
        PreferWinmmBesideTheProgram();
        // Made for an installed program too, since the command file and both logs live here even
        // when the exe is run from elsewhere.
        m_dir = NewFolder();
        const std::wstring exeDir = launch.installed.empty() ? m_dir : folder;
        if (launch.installed.empty()) {
            CopyInto(exe, m_dir, L"corvelle.exe");
            CopyInto(folder + L"\\portmidi.dll", m_dir, L"portmidi.dll");
        } else {
            // Remembered so that the destructor takes the fake out of the installed folder again;
            // a copy in m_dir goes with that folder.
            m_added = exeDir + L"\\winmm.dll";
        }
        CopyInto(BuildPath(FAKE_WINMM_DLL), exeDir, L"winmm.dll");
        exe = exeDir + L"\\corvelle.exe";
        m_commands = m_dir + L"\\commands.txt";
        m_log = m_dir + L"\\winmm.log";
        m_pollLog = m_dir + L"\\polls.log";
        // Creates the command file empty before the program starts, so it is there from the fake's
        // first look.
        WriteFileText(m_commands, "");
        // These entries are set after launch.environment was copied, so they win over the same
        // names given there.
        environment[L"FAKE_WINMM_DEVICES"] = Widen(launch.devices);
        environment[L"FAKE_WINMM_COMMANDS"] = m_commands;
        environment[L"FAKE_WINMM_LOG"] = m_log;
        environment[L"FAKE_WINMM_POLL_LOG"] = m_pollLog;
        if (launch.highMemory) environment[L"FAKE_WINMM_HIGH_MEMORY"] = L"1";
    }
    // A program that crashes ends at once, with its exception as the exit status, instead of
    // waiting behind Wine's crash dialog; the child inherits the mode.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    std::vector<wchar_t> block = EnvironmentWith(environment);
    // Quoted because the path may hold spaces and would otherwise be split into several arguments.
    std::wstring commandLine = L"\"" + exe + L"\"";
    if (!launch.arguments.empty()) commandLine += L" " + launch.arguments;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    // CreateProcessW may write into the command line, so it gets the string's own buffer and not a
    // constant. The environment block is in wide characters, which CREATE_UNICODE_ENVIRONMENT has
    // to announce.
    if (!CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                        CREATE_UNICODE_ENVIRONMENT, block.data(), nullptr, &startup, &m_process)) {
        ADD_FAILURE() << "cannot start " << Narrow(exe) << ": error " << GetLastError();
    }
}

Corvelle::~Corvelle() {
    if (Running()) {
        TerminateProcess(m_process.hProcess, 99);
        // Termination is only requested by the call above. The wait lets the process go first,
        // because Windows does not delete an exe or DLL that is still in use.
        WaitForSingleObject(m_process.hProcess, kWaitMs);
    }
    if (m_process.hProcess) CloseHandle(m_process.hProcess);
    if (m_process.hThread) CloseHandle(m_process.hThread);
    if (!m_added.empty()) DeleteFileW(m_added.c_str());
    if (!m_dir.empty()) RemoveFolder(m_dir);
}

// One command per line: "short 0 90 4D 64" is a message for device 0 with its bytes in
// hexadecimal. Without the fake there is no command file, and the command is silently dropped.
void Corvelle::Send(const std::string& command) {
    // Appended in one write, so the fake never reads half a line.
    HANDLE file = CreateFileW(m_commands.c_str(), FILE_APPEND_DATA,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    const std::string line = command + "\n";
    DWORD written = 0;
    WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    CloseHandle(file);
}

namespace {

// A missing file gives no lines. Text after the last newline counts as a line too, so a log read
// while it is being written may end in an incomplete one.
std::vector<std::string> FileLines(const std::wstring& path) {
    std::vector<std::string> lines;
    std::istringstream in(ReadFileText(path));
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

}  // namespace

// Drops the first word of each line, up to and including the first space, so that callers can
// match on the call's name. PollLog leaves its lines whole because the first word there is the
// thread ID.
std::vector<std::string> Corvelle::Log() const {
    std::vector<std::string> lines = FileLines(m_log);
    for (std::string& line : lines) {
        const size_t space = line.find(' ');
        if (space != std::string::npos) line.erase(0, space + 1);
    }
    return lines;
}

std::vector<std::string> Corvelle::PollLog() const { return FileLines(m_pollLog); }

// Reads the whole log again at each call. The match is by prefix, so "Pm_Read" also counts the
// "Pm_Read nothing" lines.
size_t Corvelle::CountLog(const std::string& prefix) const {
    const std::vector<std::string> lines = Log();
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
}

bool Corvelle::WaitForLog(const std::string& prefix, size_t count, DWORD timeoutMs) {
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    for (;;) {
        // Asked before the log is read: a program may write its last line and end in between. In
        // the other order that line would be missed and the wait reported as failed.
        const bool running = Running();
        if (CountLog(prefix) >= count) return true;
        if (!running || GetTickCount64() >= deadline) return false;
        SleepMs(10);
    }
}

bool Corvelle::WaitUntilReady(DWORD timeoutMs) {
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    for (;;) {
        const bool running = Running();
        // With the fake, a window alone is not enough: the input must have been started too.
        // Without the fake there is no log to ask, so the window decides. As in WaitForLog,
        // Running is asked first.
        if (Window() && (!m_fake || CountLog("midiInStart") > 0)) return true;
        if (!running || GetTickCount64() >= deadline) return false;
        SleepMs(10);
    }
}

bool Corvelle::Running() {
    // A wait of 0 ms only asks: WAIT_TIMEOUT means the process has not ended. A program that never
    // started has no handle and counts as not running.
    return m_process.hProcess && WaitForSingleObject(m_process.hProcess, 0) == WAIT_TIMEOUT;
}

// Looked up afresh at each call, so the result follows the window as it appears and goes; null
// while no visible window has the exact title.
HWND Corvelle::Window() const {
    FindWindowOf search{m_process.dwProcessId, nullptr};
    EnumWindows(MatchWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND Corvelle::Control(int id) const {
    HWND window = Window();
    if (!window) return nullptr;
    FindControl search{id, nullptr, nullptr, nullptr};
    // EnumChildWindows goes through all descendants, so controls inside pages and panels are found
    // too, which GetDlgItem would not do.
    EnumChildWindows(window, MatchControl, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND Corvelle::ControlOfClass(const wchar_t* className, bool (*accept)(HWND)) const {
    HWND window = Window();
    if (!window) return nullptr;
    // The id of 0 is not used, as a class name makes MatchControl go by class. className must
    // therefore not be null.
    FindControl search{0, className, accept, nullptr};
    EnumChildWindows(window, MatchControl, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

std::string Corvelle::Close() {
    // An earlier end gets a different text even with status 0, so a test that expects "exit 0"
    // fails if the program went away by itself.
    if (!Running()) return "ended before the close: " + Describe(m_process.hProcess);
    HWND window = Window();
    if (!window) return "no window to close";
    // What the close box and the system menu's Close send.
    PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
    // The request was posted, not sent, so a program that hangs cannot block the test beyond this
    // limit.
    if (WaitForSingleObject(m_process.hProcess, kWaitMs) != WAIT_OBJECT_0) {
        return "still running after the close";
    }
    return Describe(m_process.hProcess);
}

// A timeout of 0 asks without waiting. A program still running is left alone here; the destructor
// ends it.
std::string Corvelle::WaitForExit(DWORD timeoutMs) {
    if (WaitForSingleObject(m_process.hProcess, timeoutMs) != WAIT_OBJECT_0) {
        return "still running";
    }
    return Describe(m_process.hProcess);
}

bool SelectPage(Corvelle& program, int index) {
    HWND tabs = program.Control(kNotebook);
    if (!tabs) return false;
    // The tab control writes the rectangle through the pointer it is given, and Windows does not
    // carry that across processes for this message, so the memory must belong to the program.
    RemoteMemory remote(program.Process(), sizeof(RECT));
    if (!SendMessageW(tabs, TCM_GETITEMRECT, index, reinterpret_cast<LPARAM>(remote.Address()))) {
        return false;
    }
    RECT rect;
    if (!remote.Read(&rect, sizeof rect)) return false;
    // A click in the middle of the tab: the tab control itself tells the window, as for a user.
    const LPARAM middle = MAKELPARAM((rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2);
    // The point is in the tab control's own coordinates: a tab from 10 to 70 across and 2 to 22
    // down is clicked at 40, 12.
    SendMessageW(tabs, WM_LBUTTONDOWN, MK_LBUTTON, middle);
    SendMessageW(tabs, WM_LBUTTONUP, 0, middle);
    // Both clicks were sent synchronously, so the selection is already up to date. False means the
    // page did not change to the one asked for.
    return SendMessageW(tabs, TCM_GETCURSEL, 0, 0) == index;
}

std::vector<std::string> PageNames(Corvelle& program) {
    std::vector<std::string> names;
    HWND tabs = program.Control(kNotebook);
    if (!tabs) return names;
    const int count = static_cast<int>(SendMessageW(tabs, TCM_GETITEMCOUNT, 0, 0));
    constexpr int kTextChars = 64;
    // One block holds the TCITEMW and, right behind it, room for the text. The structure contains
    // pointers, so this test and the program must have the same bitness for its layout to agree.
    RemoteMemory remote(program.Process(), sizeof(TCITEMW) + kTextChars * sizeof(wchar_t));
    for (int i = 0; i < count; ++i) {
        TCITEMW item = {};
        item.mask = TCIF_TEXT;
        // An address in the program's memory, for the tab control to write to; following it here
        // would be wrong.
        item.pszText =
            reinterpret_cast<wchar_t*>(static_cast<char*>(remote.Address()) + sizeof(TCITEMW));
        item.cchTextMax = kTextChars;
        wchar_t text[kTextChars] = {};
        // Put the request in the program's memory, let the control fill it, then fetch the text
        // from behind the structure. One character less than the buffer is read, so the zeroed
        // last one always ends the text.
        if (!remote.Write(&item, sizeof item) ||
            !SendMessageW(tabs, TCM_GETITEMW, i, reinterpret_cast<LPARAM>(remote.Address())) ||
            !remote.Read(text, sizeof text - sizeof(wchar_t), sizeof(TCITEMW))) {
            // A placeholder keeps the later names at the index of their page.
            names.push_back("?");
            continue;
        }
        names.push_back(Narrow(text));
    }
    return names;
}

std::vector<std::string> InputChoices(Corvelle& program) {
    std::vector<std::string> entries;
    HWND choice = program.Control(kMidiInputChoice);
    if (!choice) return entries;
    const int count = static_cast<int>(SendMessageW(choice, CB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        const LRESULT length = SendMessageW(choice, CB_GETLBTEXTLEN, i, 0);
        // An entry whose length cannot be had is left out, so the entries after it move up by one.
        if (length == CB_ERR) continue;
        // The system carries the text across the process boundary for the combo box's messages.
        std::wstring text(static_cast<size_t>(length) + 1, L'\0');
        SendMessageW(choice, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text.data()));
        // The length excludes the terminator and may be larger than the text really is. For
        // "Keytar" with a length of 6 the buffer has 7 characters, and this cuts it back to 6.
        text.resize(wcslen(text.c_str()));
        entries.push_back(Narrow(text));
    }
    return entries;
}

size_t TimeCriticalThreads(Corvelle& program) {
    size_t count = 0;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    THREADENTRY32 entry = {};
    // Thread32First fails unless the structure's size is set.
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        // A thread snapshot covers the whole system whatever process ID is passed, so the owner is
        // checked here.
        if (entry.th32OwnerProcessID != program.ProcessId()) continue;
        HANDLE thread = OpenThread(THREAD_QUERY_INFORMATION, FALSE, entry.th32ThreadID);
        // A thread may have ended since the snapshot was taken; it is then not counted.
        if (!thread) continue;
        if (GetThreadPriority(thread) == THREAD_PRIORITY_TIME_CRITICAL) ++count;
        CloseHandle(thread);
    }
    CloseHandle(snapshot);
    return count;
}

// Runs the packaged exe as it is, without the fake and with this process's environment, and
// collects both output streams and how it ended. The end stays "not started" if the process could
// not be created.
RunOutput RunToItsEnd(const std::wstring& arguments, DWORD timeoutMs) {
    RunOutput output{"not started", "", ""};
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE outRead = nullptr, outWrite = nullptr, errRead = nullptr, errWrite = nullptr;
    CreatePipe(&outRead, &outWrite, &inherit, 0);
    CreatePipe(&errRead, &errWrite, &inherit, 0);
    // The child should inherit only the writing ends; the reading ends stay with this process.
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
    const std::wstring exe = PackageDir() + L"\\corvelle.exe";
    std::wstring commandLine = L"\"" + exe + L"\" " + arguments;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = outWrite;
    startup.hStdError = errWrite;
    PROCESS_INFORMATION process = {};
    const bool started = CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0,
                                        nullptr, nullptr, &startup, &process);
    // The child has its own copies. If these stayed open, the readers would never see the end of
    // the pipes and the joins below would not return.
    CloseHandle(outWrite);
    CloseHandle(errWrite);
    auto readAll = [](HANDLE pipe, std::string* text) {
        char buffer[4096];
        DWORD count = 0;
        while (ReadFile(pipe, buffer, sizeof buffer, &count, nullptr) && count > 0) {
            text->append(buffer, count);
        }
    };
    // Each pipe has its own thread, started before the wait: a child that fills a pipe nobody
    // reads would block and never exit.
    std::thread outReader(readAll, outRead, &output.out);
    std::thread errReader(readAll, errRead, &output.err);
    if (started) {
        if (WaitForSingleObject(process.hProcess, timeoutMs) == WAIT_OBJECT_0) {
            DWORD code = 0;
            GetExitCodeProcess(process.hProcess, &code);
            output.end = "exit " + std::to_string(code);
        } else {
            output.end = "still running";
            // Ending the child also closes its ends of the pipes, which lets the readers finish.
            TerminateProcess(process.hProcess, 99);
        }
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
    }
    // The threads write into output, so both must be done before it is returned.
    outReader.join();
    errReader.join();
    CloseHandle(outRead);
    CloseHandle(errRead);
    return output;
}

// ---------------------------------------------------------------------------------------------
// The witness

Witness::Witness() {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE childIn = nullptr, childOut = nullptr;
    CreatePipe(&childIn, &m_toWitness, &inherit, 0);
    CreatePipe(&m_fromWitness, &childOut, &inherit, 0);
    // Were the witness to inherit the writing end of its own input, closing that end here would
    // not end the input, and the witness would not stop when asked to.
    SetHandleInformation(m_toWitness, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(m_fromWitness, HANDLE_FLAG_INHERIT, 0);

    const std::wstring exe = BuildPath(WITNESS_EXE);
    std::wstring commandLine = L"\"" + exe + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = childIn;
    startup.hStdOutput = childOut;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    const bool started = CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0,
                                        nullptr, nullptr, &startup, &m_process);
    // Only the witness should hold these ends, so that its exit ends the reader's ReadFile.
    CloseHandle(childIn);
    CloseHandle(childOut);
    if (!started) return;
    m_reader = std::thread(&Witness::Read, this);
    std::unique_lock<std::mutex> lock(m_mutex);
    // The condition is checked before sleeping, so a "ready" that came first is not missed. When
    // time runs out the constructor still returns, with m_ready false; tests check Ready() before
    // they rely on it.
    m_changed.wait_for(lock, std::chrono::milliseconds(kWaitMs), [this] { return m_ready; });
}

Witness::~Witness() {
    // Its standard input closing ends it; its output closing ends the reader.
    CloseHandle(m_toWitness);
    if (m_process.hProcess) {
        if (WaitForSingleObject(m_process.hProcess, kWaitMs) != WAIT_OBJECT_0) {
            TerminateProcess(m_process.hProcess, 1);
        }
        CloseHandle(m_process.hProcess);
        CloseHandle(m_process.hThread);
    }
    // Joined only after the process is gone, since until then the reader may sit in ReadFile. Its
    // handle is closed last because the reader uses it. If the witness never started there is no
    // thread to join.
    if (m_reader.joinable()) m_reader.join();
    CloseHandle(m_fromWitness);
}

void Witness::Read() {
    // Holds an unfinished line between reads: "key pre" may come in one read and "ss 56 2F
    // injected" in the next.
    std::string pending;
    char buffer[4096];
    DWORD count = 0;
    while (ReadFile(m_fromWitness, buffer, sizeof buffer, &count, nullptr) && count > 0) {
        pending.append(buffer, count);
        // Taken after the blocking read, not around it, so that Until and Within can get at the
        // queue while no output comes.
        std::lock_guard<std::mutex> lock(m_mutex);
        for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            // The ending that marks a line worth keeping; it is cut off, so "key press 56 2F
            // injected" is queued as "key press 56 2F".
            const std::string mark = " injected";
            if (line == "ready") {
                m_ready = true;
            } else if (line.size() > mark.size() &&
                       line.compare(line.size() - mark.size(), mark.size(), mark) == 0) {
                // Only what a program injected: the X server's own pointer updates are not.
                m_lines.push_back(line.substr(0, line.size() - mark.size()));
            }
        }
        m_changed.notify_all();
    }
}

// Takes the events queued before the first marker and removes the marker with them; later events
// stay for the next call. The marker must differ from every event under test, or the result would
// be cut short there.
std::vector<std::string> Witness::Until(const std::string& marker, DWORD timeoutMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // Searches the whole queue each time, as the marker may have arrived before the call.
    const bool seen = m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        return std::find(m_lines.begin(), m_lines.end(), marker) != m_lines.end();
    });
    std::vector<std::string> events;
    while (!m_lines.empty()) {
        std::string line = std::move(m_lines.front());
        m_lines.pop_front();
        if (seen && line == marker) break;
        events.push_back(std::move(line));
    }
    // After a timeout the queue has been emptied, and this extra entry keeps the result from
    // matching an expected list, even an empty one.
    if (!seen) events.push_back("(no marker)");
    return events;
}

// Always waits the full time, without the lock so that the reader can go on queueing, then takes
// everything, including what was queued before the call. Suited to showing that nothing more
// comes.
std::vector<std::string> Witness::Within(DWORD ms) {
    SleepMs(ms);
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> events(m_lines.begin(), m_lines.end());
    m_lines.clear();
    return events;
}

void Witness::Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lines.clear();
}

long AcceleratedMotion(long dx) {
    // Windows' (and Wine's) pointer acceleration for relative motion: a step beyond the first
    // threshold counts double, and beyond the second double again at the higher speed.
    int mouse[3] = {0, 0, 0};
    // Fills in the two thresholds and then the speed. If the call fails the zeros remain and the
    // motion is returned unchanged.
    SystemParametersInfoW(SPI_GETMOUSE, 0, mouse, 0);
    const long size = dx < 0 ? -dx : dx;
    long result = dx;
    // With thresholds 6 and 10 and speed 1, a motion of 4 stays 4, 9 becomes 18 and 300 becomes
    // 600; at speed 2, 300 becomes 1200. The size is compared without its sign, so -9 becomes -18.
    if (mouse[2] >= 1 && size > mouse[0]) result *= 2;
    if (mouse[2] >= 2 && size > mouse[1]) result *= 2;
    return result;
}

void ParkPointer() {
    // Four fifths of the way down: 864 on a screen 1080 high. The multiplication comes first
    // because 8 / 10 alone is 0 in integers.
    const POINT spot = {40, GetSystemMetrics(SM_CYSCREEN) * 8 / 10};
    // Under Wine the pointer's new place goes by way of the X server, and a motion the program
    // injects before that has settled is counted from where the pointer was before: seen as a
    // bend moving the pointer by 1040 units, the 740 from the old place included. Parked again
    // until the place holds.
    for (int attempt = 0; attempt < 20; ++attempt) {
        SetCursorPos(spot.x, spot.y);
        Sleep(25);
        POINT now;
        // Returns as soon as the place has held for 25 ms. After 20 tries, about half a second, it
        // gives up without reporting it.
        if (GetCursorPos(&now) && now.x == spot.x && now.y == spot.y) return;
    }
}

// Sends the commands and returns what the witness saw up to the marker. Events still queued from
// before the call come back too, so use Clear first where they must not count.
std::vector<std::string> Play(Corvelle& program, Witness& witness,
                              const std::vector<std::string>& commands, int dev) {
    ParkPointer();
    // A bend the program turns into a motion of 75 units, which no case here sends.
    const std::string marker = "motion " + std::to_string(AcceleratedMotion(75)) + " 0";
    for (const std::string& command : commands) program.Send(command);
    // The program plays each message the moment it reads it; a motion right behind another one
    // would reach the hooks merged with it under Wine, which joins mouse moves still queued.
    Sleep(50);
    // The coarse value 50 is 80 in decimal, 16 above the centre of 64. With 300 units for a full
    // bend, as in the playing tests, that is 16 * 300 / 64 = 75, the motion the marker is built
    // from.
    program.Send("short " + std::to_string(dev) + " E0 00 50");
    return witness.Until(marker);
}

}  // namespace win
