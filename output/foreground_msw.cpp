#include "output/foreground.h"

namespace {

HWND SystemForegroundWindow() { return GetForegroundWindow(); }

DWORD SystemWindowProcess(HWND window) {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    return process;
}

DWORD SystemCurrentProcess() { return GetCurrentProcessId(); }

DWORD SystemProcessIntegrity(DWORD process, DWORD* level) {
    // Limited query rights are granted on elevated processes too; the token is what they guard.
    HANDLE handle = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process);
    if (!handle) return GetLastError();
    HANDLE token = nullptr;
    DWORD error = ERROR_SUCCESS;
    if (!OpenProcessToken(handle, TOKEN_QUERY, &token)) {
        error = GetLastError();
    } else {
        // A label holds one SID of one subauthority, the level: a fixed buffer is enough.
        union {
            TOKEN_MANDATORY_LABEL label;
            BYTE bytes[sizeof(TOKEN_MANDATORY_LABEL) + SECURITY_MAX_SID_SIZE];
        } buffer;
        DWORD size = 0;
        if (!GetTokenInformation(token, TokenIntegrityLevel, &buffer, sizeof buffer, &size)) {
            error = GetLastError();
        } else {
            PSID sid = buffer.label.Label.Sid;
            const UCHAR count = *GetSidSubAuthorityCount(sid);
            if (count == 0) {
                error = ERROR_INVALID_DATA;
            } else {
                *level = *GetSidSubAuthority(sid, count - 1);
            }
        }
        CloseHandle(token);
    }
    CloseHandle(handle);
    return error;
}

std::wstring SystemProcessName(DWORD process) {
    HANDLE handle = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process);
    if (!handle) return std::wstring();
    wchar_t path[MAX_PATH];
    DWORD size = MAX_PATH;
    std::wstring name;
    if (QueryFullProcessImageNameW(handle, 0, path, &size)) {
        name.assign(path, size);
        const size_t slash = name.find_last_of(L"\\/");
        if (slash != std::wstring::npos) name.erase(0, slash + 1);
    }
    CloseHandle(handle);
    return name;
}

const ForegroundQueries kSystem = {
    SystemForegroundWindow, SystemWindowProcess, SystemCurrentProcess, SystemProcessIntegrity,
    SystemProcessName,
};

ForegroundQueries g_queries = kSystem;
// The foreground window of the last call; only one thread calls, so no lock.
HWND g_last = nullptr;

std::string Utf8(const std::wstring& text) {
    if (text.empty()) return std::string();
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string utf8(size > 0 ? size : 0, '\0');
    if (size > 0) {
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &utf8[0], size,
                            nullptr, nullptr);
    }
    return utf8;
}

// Whether Windows drops what Corvelle injects towards the process: its token is closed to us (it
// runs elevated, and we do not), or it is readable and of a higher integrity level than ours.
bool RefusesOurInput(DWORD process) {
    DWORD ours = 0;
    if (g_queries.processIntegrity(g_queries.currentProcess(), &ours) != ERROR_SUCCESS) {
        return false;  // nothing to compare with: say nothing rather than guess
    }
    DWORD theirs = 0;
    const DWORD error = g_queries.processIntegrity(process, &theirs);
    if (error == ERROR_ACCESS_DENIED) return ours < SECURITY_MANDATORY_HIGH_RID;
    return error == ERROR_SUCCESS && theirs > ours;
}

}  // namespace

std::string ForegroundInputWarning() {
    const HWND window = g_queries.foregroundWindow();
    if (window == g_last) return std::string();
    g_last = window;
    if (!window) return std::string();
    const DWORD process = g_queries.windowProcess(window);
    if (process == 0 || process == g_queries.currentProcess()) return std::string();
    if (!RefusesOurInput(process)) return std::string();
    const std::string name = Utf8(g_queries.processName(process));
    return "Windows does not let Corvelle's keys and clicks reach the window in front" +
           (name.empty() ? std::string() : " (" + name + ")") +
           ": it runs as administrator. Close Corvelle and start it as administrator too "
           "(right-click it, Run as administrator).";
}

ForegroundQueries SetForegroundQueries(const ForegroundQueries* queries) {
    const ForegroundQueries previous = g_queries;
    g_queries = queries ? *queries : kSystem;
    g_last = nullptr;
    return previous;
}
