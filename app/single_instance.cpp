#include "app/single_instance.h"

#include <wx/msgdlg.h>

#ifdef __WINDOWS__
#include <wx/msw/wrapwin.h>
#include <wx/utils.h>

#include <string>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#endif

namespace {

#ifdef __WINDOWS__

// A mutex named for the user in the Windows session ("Local\" by default), held until the
// process ends; the setup program looks for the same name. A Corvelle started as administrator
// makes it with an elevated process's default security, which lets no process that is not
// elevated open it: CreateMutex refused with ERROR_ACCESS_DENIED means that one is running.
// Any other failure lets Corvelle run.
bool Claim() {
    const std::wstring name = L"Corvelle-" + wxGetUserId().ToStdWstring();
    const HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
    const DWORD error = GetLastError();
    if (!mutex) return error != ERROR_ACCESS_DENIED;
    if (error == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        return false;
    }
    return true;  // the handle stays open for the rest of the process's life
}

#else

// The session is the user, the X display Corvelle sends its input to, and the home whose settings
// file it saves: the claim's name is made from all three, so Corvelles with separate homes on one
// display (the tests run them side by side) do not meet.
//
// The claim is an flock on a file in the user's runtime folder ($XDG_RUNTIME_DIR, /tmp without
// one). The kernel lets go of it when the process ends, however it ends, so a crash leaves no
// claim behind and no process id needs checking; the runtime folder belongs to this machine
// (a home may be shared over the network by several) and is emptied at logout. An unwritable or
// missing home takes part in the name only, and a folder where no claim can be made lets
// Corvelle run.
//
// One session has many spellings, and every one of them names the same claim: the home as the file
// system resolves it (links, "." and "..", trailing slashes), and the X server the display names
// without its screen.

// A home that does not resolve (missing, or not searchable) is taken as written, tidied up only as
// text.
std::string ResolvedHome() {
    const char* home = std::getenv("HOME");
    if (!home || !*home) return "";
    if (char* resolved = realpath(home, nullptr)) {
        const std::string path = resolved;
        std::free(resolved);
        return path;
    }
    std::string path = std::filesystem::path(home).lexically_normal().string();
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// "[host]:number[.screen]": ":1", ":1.0" and "unix:1.0" are all the server of display 1 reached
// through its local socket. A host name stays: "localhost:1" goes over TCP, as SSH forwards a
// display, to what may well be another server. Anything else is taken as written.
std::string DisplayServer() {
    const char* display = std::getenv("DISPLAY");
    if (!display) return "";
    const std::string written = display;
    const size_t colon = written.rfind(':');
    if (colon == std::string::npos) return written;
    std::string host = written.substr(0, colon);
    std::string number = written.substr(colon + 1);
    number = number.substr(0, number.find('.'));  // without the screen
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) {
        return written;
    }
    if (host == "unix") host.clear();
    return host + ':' + number;
}

std::string ClaimPath() {
    const char* folder = std::getenv("XDG_RUNTIME_DIR");
    if (!folder || !*folder) folder = "/tmp";
    const std::string key = ResolvedHome() + '\0' + DisplayServer();
    uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (const char c : key) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    char name[64];
    std::snprintf(name, sizeof name, "/corvelle-%u-%016llx.lock", static_cast<unsigned>(getuid()),
                  static_cast<unsigned long long>(hash));
    return folder + std::string(name);
}

// The claim held until the process ends. Its file goes first, so the runtime folder does not
// fill up with one file per home ever used; a Corvelle that opened the file just before that
// sees it gone once it holds the lock, and tries again.
class HeldClaim {
public:
    HeldClaim(int fd, std::string path) : m_fd(fd), m_path(std::move(path)) {}
    ~HeldClaim() {
        unlink(m_path.c_str());
        close(m_fd);
    }

private:
    int m_fd;
    std::string m_path;
};

bool Claim() {
    const std::string path = ClaimPath();
    for (int attempt = 0; attempt < 10; ++attempt) {
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) return true;
        struct stat held {};
        // Another user's file of that name (in /tmp) is no claim of this user's session.
        if (fstat(fd, &held) != 0 || held.st_uid != getuid()) {
            close(fd);
            return true;
        }
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const bool taken = errno == EWOULDBLOCK;
            close(fd);
            return !taken;
        }
        struct stat named {};
        if (stat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev &&
            named.st_ino == held.st_ino) {
            static HeldClaim claim(fd, path);
            return true;
        }
        close(fd);
    }
    return true;
}

#endif

}  // namespace

bool ClaimTheSession() { return Claim(); }

void ShowAlreadyRunning() {
    wxMessageBox("Corvelle is already running.", "Corvelle", wxOK | wxICON_INFORMATION | wxCENTRE);
}
