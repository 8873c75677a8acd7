#include "settings/safe_file.h"

#include <wx/file.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/strconv.h>

#ifdef __UNIX__
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef __WXMSW__
#include <wx/msw/wrapwin.h>
#endif

#include <cerrno>
#include <cstring>
#include <ctime>
#include <random>

namespace {

void SetReason(wxString* reason, const wxString& text) {
    if (reason) *reason = text;
}

// ".XXXXXX.tmp", the end of a temporary file's name: six letters or digits no other save of the
// moment picked.
std::string TemporarySuffix() {
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<size_t> letter(0, sizeof kLetters - 2);
    std::string suffix = ".";
    for (int i = 0; i < 6; ++i) suffix += kLetters[letter(random)];
    return suffix + ".tmp";
}

// Whether `entry` is "<base>.XXXXXX.tmp", a name TemporarySuffix gives; bytes on Unix, UTF-16 on
// Windows.
template <typename String>
bool IsTemporaryOf(const String& entry, const String& base) {
    const size_t size = base.size() + 1 + 6 + 4;
    if (entry.size() != size || entry.compare(0, base.size(), base) != 0) return false;
    if (entry[base.size()] != '.') return false;
    const char tail[] = ".tmp";
    for (size_t i = 0; i < 4; ++i) {
        if (entry[size - 4 + i] != static_cast<typename String::value_type>(tail[i])) return false;
    }
    for (size_t i = base.size() + 1; i < size - 4; ++i) {
        const auto c = entry[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) {
            return false;
        }
    }
    return true;
}

}  // namespace

#ifdef __UNIX__

namespace {

wxString ErrnoText(int error) { return wxString(std::strerror(error), wxConvLibc); }

// What is at a name (through its links), for a reader who must not touch anything but a file.
wxString KindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "it is a folder";
    if (S_ISFIFO(mode)) return "it is a named pipe";
    if (S_ISSOCK(mode)) return "it is a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "it is a device";
    return "it is not a regular file";
}

std::string FolderOf(const std::string& file) { return file.substr(0, file.rfind('/') + 1); }

void SyncFolder(const std::string& folder) {
    const int dir = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
}

// The file a save replaces: `path` itself, or the file its chain of symbolic links ends at (a
// relative link counts from the link's own folder), so that a link into a folder of dotfiles
// stays a link and its target gets the bytes. A target that does not exist yet is created.
// Empty for a chain that never ends.
std::string ReplacedFile(std::string path) {
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        std::string target(PATH_MAX, '\0');
        const ssize_t length = readlink(path.c_str(), &target[0], target.size());
        if (length <= 0 || static_cast<size_t>(length) >= target.size()) return std::string();
        target.resize(static_cast<size_t>(length));
        if (target[0] != '/') target = path.substr(0, path.rfind('/') + 1) + target;
        path = target;
    }
    return std::string();
}

// Creates a file of a name no other save uses, "<file>.XXXXXX.tmp" beside `file`, with the mode
// a new file gets (0666 less the umask), and holds it (flock) so that no other program takes it
// for a leftover while it is written; its descriptor, or -1.
int CreateTemporary(const std::string& file, std::string& name) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = file + TemporarySuffix();
        const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            // Should the file system know no locks, the temporary file's age still keeps it.
            flock(fd, LOCK_EX | LOCK_NB);
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    return -1;
}

bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t written = write(fd, data, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// Copies everything from `in` to `out`; false with errno set on the first failure.
bool CopyAll(int in, int out) {
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = read(in, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        if (!WriteAll(out, buffer, static_cast<size_t>(got))) {
            if (errno == 0) errno = ENOSPC;
            return false;
        }
    }
}

// Renames the written and synced temporary file `fd`/`temporary` to `file` while still holding
// it, then lets it go; on failure it is removed. True when renamed; errno set otherwise.
bool Commit(int fd, const std::string& temporary, const std::string& file) {
    const bool renamed = rename(temporary.c_str(), file.c_str()) == 0;
    const int error = errno;
    if (!renamed) unlink(temporary.c_str());
    close(fd);
    if (!renamed) {
        errno = error;
        return false;
    }
    // The rename itself reaches the disk with its folder.
    SyncFolder(FolderOf(file));
    return true;
}

// Removes the leftovers of `file`'s saves beside it.
void RemoveTemporariesOf(const std::string& file) {
    const std::string folder = FolderOf(file);
    const std::string base = file.substr(folder.size());
    DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return;
    const time_t now = time(nullptr);
    while (const dirent* entry = readdir(dir)) {
        if (!IsTemporaryOf(std::string(entry->d_name), base)) continue;
        const std::string name = folder + entry->d_name;
        struct stat st {};
        // Only files of this user's own saves: not a link, a folder, or someone else's file.
        if (lstat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != getuid()) {
            continue;
        }
        // Written to a moment ago: a save of another program (another display's Corvelle over
        // the same home) may be making it.
        if (now - st.st_mtime < kLeftoverAgeSeconds && st.st_mtime - now < kLeftoverAgeSeconds) {
            continue;
        }
        // Held by the program that writes it. The lock is taken and kept until the file is
        // gone, so no save can be left holding a file it is about to lose.
        const int fd = open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        struct stat opened {};
        if (fd >= 0 && (fstat(fd, &opened) != 0 || opened.st_ino != st.st_ino ||
                        opened.st_dev != st.st_dev || flock(fd, LOCK_EX | LOCK_NB) != 0)) {
            close(fd);
            continue;
        }
        unlink(name.c_str());
        if (fd >= 0) close(fd);
    }
    closedir(dir);
}

}  // namespace

FileRead ReadBoundedFile(const wxString& path, size_t maxBytes, std::string& bytes,
                         wxString* reason) {
    const wxCharBuffer name = path.fn_str();
    if (!name.data() || !*name.data()) {
        SetReason(reason, "its name cannot be used");
        return FileRead::Unreadable;
    }
    struct stat st {};
    if (stat(name.data(), &st) != 0) {
        // Nothing there (a link to nothing counts as nothing: a save creates its target).
        if (errno == ENOENT || errno == ENOTDIR) return FileRead::Missing;
        SetReason(reason, ErrnoText(errno));
        return FileRead::Unreadable;
    }
    if (!S_ISREG(st.st_mode)) {
        SetReason(reason, KindOf(st.st_mode));
        return FileRead::Unreadable;
    }
    const int fd = open(name.data(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        SetReason(reason, ErrnoText(errno));
        return FileRead::Unreadable;
    }
    FileRead result = FileRead::Read;
    // Checked again on what was opened: the name may have been given to something else since.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        SetReason(reason, KindOf(st.st_mode));
        result = FileRead::Unreadable;
    } else if (static_cast<unsigned long long>(st.st_size) > maxBytes) {
        result = FileRead::TooLarge;
    } else {
        bytes.resize(maxBytes + 1);
        size_t size = 0;
        while (size < bytes.size()) {
            const ssize_t got = read(fd, &bytes[size], bytes.size() - size);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                SetReason(reason, ErrnoText(errno));
                result = FileRead::Unreadable;
                break;
            }
            if (got == 0) break;
            size += static_cast<size_t>(got);
        }
        bytes.resize(size);
        // It grew while it was read.
        if (result == FileRead::Read && size > maxBytes) result = FileRead::TooLarge;
    }
    close(fd);
    return result;
}

bool ReplaceFileWhole(const wxString& path, const char* data, size_t size) {
    const wxCharBuffer name = path.fn_str();
    if (!name.data() || !*name.data()) return false;
    const std::string file = ReplacedFile(name.data());
    if (file.empty()) return false;
    std::string temporary;
    const int fd = CreateTemporary(file, temporary);
    if (fd < 0) return false;
    struct stat replaced;
    const bool written =
        WriteAll(fd, data, size) &&
        (stat(file.c_str(), &replaced) != 0 || fchmod(fd, replaced.st_mode & 07777) == 0) &&
        fsync(fd) == 0;
    if (!written) {
        unlink(temporary.c_str());
        close(fd);
        return false;
    }
    return Commit(fd, temporary, file);
}

bool BackUpFile(const wxString& path, wxString* reason) {
    const wxCharBuffer name = path.fn_str();
    if (!name.data() || !*name.data()) {
        SetReason(reason, "its name cannot be used");
        return false;
    }
    const std::string file = name.data();
    const int in = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (in < 0) {
        SetReason(reason, ErrnoText(errno));
        return false;
    }
    struct stat st {};
    if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        SetReason(reason, KindOf(st.st_mode));
        close(in);
        return false;
    }
    // The copy is made under a save's temporary name beside the file, so a copy cut short is
    // removed at a later start like a save cut short.
    std::string temporary;
    const int out = CreateTemporary(file, temporary);
    if (out < 0) {
        SetReason(reason, ErrnoText(errno));
        close(in);
        return false;
    }
    errno = 0;
    // The copy is as private as the file it keeps.
    const bool copied = CopyAll(in, out) && fchmod(out, st.st_mode & 07777) == 0 && fsync(out) == 0;
    const int error = errno;
    close(in);
    if (!copied) {
        unlink(temporary.c_str());
        close(out);
        SetReason(reason, ErrnoText(error ? error : EIO));
        return false;
    }
    if (!Commit(out, temporary, file + ".bak")) {
        SetReason(reason, ErrnoText(errno ? errno : EIO));
        return false;
    }
    return true;
}

void RemoveLeftoverTemporaries(const wxString& path) {
    const wxCharBuffer name = path.fn_str();
    if (!name.data() || !*name.data()) return;
    RemoveTemporariesOf(name.data());
    const std::string target = ReplacedFile(name.data());
    if (!target.empty() && target != name.data()) RemoveTemporariesOf(target);
}

#elif defined(__WXMSW__)

namespace {

// Creates "<file>.XXXXXX.tmp" beside `file`, open for writing and shared for reading only: while
// the handle is open no other program can delete it (nor write to it). INVALID_HANDLE_VALUE
// when none could be made.
HANDLE CreateTemporary(const wxString& file, wxString& name) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = file + wxString::FromAscii(TemporarySuffix().c_str());
        const HANDLE handle =
            CreateFileW(name.wc_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                        CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE) return handle;
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return handle;
    }
    return INVALID_HANDLE_VALUE;
}

bool WriteAll(HANDLE handle, const char* data, size_t size) {
    while (size > 0) {
        const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!WriteFile(handle, data, chunk, &written, nullptr) || written == 0) return false;
        data += written;
        size -= written;
    }
    return true;
}

// Flushes the written temporary file to disk, closes it and moves it over `file` (the move
// itself written through), or removes it. Someone reading the replaced file at that moment (a
// virus scanner, an indexer) makes the move fail for as long as they keep it open: it is tried
// again for about a second.
bool Commit(HANDLE handle, const wxString& temporary, const wxString& file) {
    const bool flushed = FlushFileBuffers(handle) != 0;
    CloseHandle(handle);
    if (flushed) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            if (MoveFileExW(temporary.wc_str(), file.wc_str(),
                            MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
                return true;
            }
            const DWORD error = GetLastError();
            if (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED &&
                error != ERROR_LOCK_VIOLATION) {
                break;
            }
            Sleep(10);
        }
    }
    DeleteFileW(temporary.wc_str());
    return false;
}

}  // namespace

FileRead ReadBoundedFile(const wxString& path, size_t maxBytes, std::string& bytes,
                         wxString* reason) {
    wxLogNull quiet;
    if (wxFileName::DirExists(path)) {
        SetReason(reason, "it is a folder");
        return FileRead::Unreadable;
    }
    if (!wxFileName::FileExists(path)) return FileRead::Missing;
    wxFile file;
    if (!file.Open(path, wxFile::read)) {
        SetReason(reason, "it cannot be opened");
        return FileRead::Unreadable;
    }
    const wxFileOffset length = file.Length();
    if (length < 0) {
        SetReason(reason, "its size cannot be read");
        return FileRead::Unreadable;
    }
    if (static_cast<unsigned long long>(length) > maxBytes) return FileRead::TooLarge;
    bytes.resize(maxBytes + 1);
    const ssize_t got = file.Read(&bytes[0], bytes.size());
    if (got < 0) {
        SetReason(reason, "it cannot be read");
        return FileRead::Unreadable;
    }
    bytes.resize(static_cast<size_t>(got));
    return bytes.size() > maxBytes ? FileRead::TooLarge : FileRead::Read;
}

bool ReplaceFileWhole(const wxString& path, const char* data, size_t size) {
    wxString temporary;
    const HANDLE handle = CreateTemporary(path, temporary);
    if (handle == INVALID_HANDLE_VALUE) return false;
    if (!WriteAll(handle, data, size)) {
        CloseHandle(handle);
        DeleteFileW(temporary.wc_str());
        return false;
    }
    return Commit(handle, temporary, path);
}

bool BackUpFile(const wxString& path, wxString* reason) {
    const HANDLE in = CreateFileW(path.wc_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (in == INVALID_HANDLE_VALUE) {
        SetReason(reason, "it cannot be opened");
        return false;
    }
    wxString temporary;
    const HANDLE out = CreateTemporary(path, temporary);
    bool copied = out != INVALID_HANDLE_VALUE;
    while (copied) {
        char buffer[64 * 1024];
        DWORD got = 0;
        if (!ReadFile(in, buffer, sizeof buffer, &got, nullptr)) copied = false;
        if (got == 0) break;
        copied = copied && WriteAll(out, buffer, got);
    }
    CloseHandle(in);
    if (out != INVALID_HANDLE_VALUE && !copied) {
        CloseHandle(out);
        DeleteFileW(temporary.wc_str());
    }
    if (copied && Commit(out, temporary, path + ".bak")) return true;
    SetReason(reason, "the copy could not be written");
    return false;
}

void RemoveLeftoverTemporaries(const wxString& path) {
    const wxFileName name(path);
    const std::wstring folder = name.GetPathWithSep().ToStdWstring();
    const std::wstring base = name.GetFullName().ToStdWstring();
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW((path + ".*.tmp").wc_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    FILETIME nowTime;
    GetSystemTimeAsFileTime(&nowTime);
    auto ticks = [](const FILETIME& time) {
        return (static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    };
    const unsigned long long now = ticks(nowTime);
    const unsigned long long age = 10000000ull * kLeftoverAgeSeconds;  // 100 ns units
    do {
        if (!IsTemporaryOf(std::wstring(found.cFileName), base)) continue;
        if (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) {
            continue;
        }
        // Written to a moment ago: another Corvelle's save may be making it.
        const unsigned long long written = ticks(found.ftLastWriteTime);
        if (written + age > now && written < now + age) continue;
        // A save holding it open refuses the deletion (a sharing violation).
        DeleteFileW((folder + found.cFileName).c_str());
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

#endif
