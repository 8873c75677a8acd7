#include "settings/settings_file.h"

#include <expat.h>
#include <wx/file.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/strconv.h>
#include <wx/utils.h>
#include <wx/xml/xml.h>

#ifdef __UNIX__
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#endif
#include <cerrno>
#include <cstring>
#include <sstream>
#include <string>

#ifdef __WXMSW__
#include "settings/profile_dir_msw.h"
#endif

namespace {

const char kFileName[] = "Corvelle.xml";

// The note of a "Byte" value: hexadecimal, leading white space and 0x allowed, at most ffff.
bool ReadNote(const char* text, unsigned& note) {
    std::istringstream in(text);
    unsigned short value = 0;
    if (!(in >> std::hex >> value)) return false;
    note = value;
    return true;
}

// Takes one "Button" element into `map`, from its attributes as the parser hands them over
// (name, value, name, value, ..., null); false when it is skipped.
bool LoadButton(const XML_Char** attributes, CodeMap& map) {
    unsigned note = 0;
    int button = -1;
    bool valid = true;
    for (const XML_Char** attr = attributes; attr[0] && attr[1]; attr += 2) {
        if (std::strcmp(attr[0], "Byte") == 0) {
            if (!ReadNote(attr[1], note)) valid = false;
        } else if (std::strcmp(attr[0], "Button") == 0) {
            button = FindButtonByName(attr[1]);
            if (button < 0) valid = false;
        }
    }
    if (!valid || button < 0) return false;
    map[static_cast<uint8_t>(note & 0xFF)] = static_cast<GameButton>(button);
    return true;
}

// What the reader keeps while the parser walks the document. Only the elements that carry
// bindings are looked at and nothing of the document is kept, so neither its depth nor a long
// text, comment or entity costs more than the parser's own pass over the bytes.
struct Reading {
    CodeMap* map;
    XML_Parser parser;
    long depth = 0;          // of the element being read; the root is 1
    bool inButtons = false;  // inside a "Buttons" child of the root
    bool otherRoot = false;
    bool skipped = false;
};

void XMLCALL StartElement(void* data, const XML_Char* name, const XML_Char** attributes) {
    Reading& reading = *static_cast<Reading*>(data);
    ++reading.depth;
    if (reading.depth == 1) {
        if (std::strcmp(name, "Corvelle") != 0) {
            reading.otherRoot = true;
            XML_StopParser(reading.parser, XML_FALSE);
        }
    } else if (reading.depth == 2) {
        reading.inButtons = std::strcmp(name, "Buttons") == 0;
    } else if (reading.depth == 3 && reading.inButtons && std::strcmp(name, "Button") == 0) {
        if (!LoadButton(attributes, *reading.map)) reading.skipped = true;
    }
}

void XMLCALL EndElement(void* data, const XML_Char*) {
    Reading& reading = *static_cast<Reading*>(data);
    if (reading.depth == 2) reading.inButtons = false;
    --reading.depth;
}

// Everything but elements (text, comments, references to entities in text) goes here and is
// dropped. A default handler also keeps the parser from expanding entities in text, which only
// costs time: no text means anything.
void XMLCALL Drop(void*, const XML_Char*, int) {}

// Single-byte encodings the parser does not know itself ("windows-1252", "ISO-8859-15", ...),
// through the toolkit's converters.
int XMLCALL UnknownEncoding(void*, const XML_Char* name, XML_Encoding* info) {
    wxCSConv conv(wxString::FromUTF8(name));
    if (!conv.IsOk()) return XML_STATUS_ERROR;
    info->map[0] = 0;
    for (int byte = 1; byte < 256; ++byte) {
        const char in[2] = {static_cast<char>(byte), '\0'};
        wchar_t out[4] = {};
        const size_t length = conv.MB2WC(out, in, 4);
        info->map[byte] = length == 1 ? static_cast<int>(out[0]) : -1;
    }
    info->data = nullptr;
    info->convert = nullptr;
    info->release = nullptr;
    return XML_STATUS_OK;
}

std::string LowerHex(uint8_t note) {
    std::ostringstream out;
    out << std::hex << static_cast<unsigned short>(note);
    return out.str();
}

// The home folder the program is given. The toolkit's own lookup decodes HOME with the C library,
// which in the "C" locale the program keeps fails on any byte above 127 (/home/jürgen), and then
// quietly takes the login's home from the password database: another file than the user's. The
// bytes are decoded here with the toolkit's file name conversion instead, the one its file
// functions encode names with, so every file call gets these bytes back (under GTK that
// conversion keeps any byte, UTF-8 or not).
wxString HomeFolder() {
#ifdef __UNIX__
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
        // No HOME at all: the login's home is all there is.
        const passwd* login = getpwuid(getuid());
        home = login ? login->pw_dir : "/";
    }
    const wxString folder(home, *wxConvFileName);
    // A conversion that cannot take these bytes gives nothing, which would name a file in the
    // working folder; this name fails to open instead, and the save's error box names it.
    if (folder.empty()) return wxString(home, wxMBConvUTF8(wxMBConvUTF8::MAP_INVALID_UTF8_TO_PUA));
    return folder;
#elif defined(__WXMSW__)
    // The user's profile folder whatever HOME says (MSYS and Git users set it).
    return UserProfileDir();
#else
    return wxGetHomeDir();
#endif
}

}  // namespace

wxString SettingsFilePath() {
    wxFileName name(HomeFolder(), kFileName);
    return name.GetLongPath();
}

namespace {

void SetReason(wxString* reason, const wxString& text) {
    if (reason) *reason = text;
}

wxString ErrnoText(int error) { return wxString(std::strerror(error), wxConvLibc); }

enum class FileRead { Missing, Unreadable, TooLarge, Read };

#ifdef __UNIX__

// What is at `name` (through its links), for a reader who must not touch anything but a file.
wxString KindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "it is a folder";
    if (S_ISFIFO(mode)) return "it is a named pipe";
    if (S_ISSOCK(mode)) return "it is a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "it is a device";
    return "it is not a regular file";
}

// Reads the file at `path`, at most kMaxSettingsFileBytes of it: its size is taken from the open
// file and no more than one byte past the bound is ever read, so a huge or growing file costs
// nothing. Anything but a regular file is left unopened (a pipe would block, a device could
// answer forever).
FileRead ReadSettingsBytes(const wxString& path, std::string& bytes, wxString* reason) {
    const wxCharBuffer name = path.fn_str();
    if (!name.data() || !*name.data()) {
        SetReason(reason, "its name cannot be used");
        return FileRead::Unreadable;
    }
    struct stat st {};
    if (stat(name.data(), &st) != 0) {
        // Nothing there (a link to nothing counts as nothing: the save creates its target).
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
    } else if (static_cast<unsigned long long>(st.st_size) > kMaxSettingsFileBytes) {
        result = FileRead::TooLarge;
    } else {
        bytes.resize(kMaxSettingsFileBytes + 1);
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
        if (result == FileRead::Read && size > kMaxSettingsFileBytes) result = FileRead::TooLarge;
    }
    close(fd);
    return result;
}

#else

FileRead ReadSettingsBytes(const wxString& path, std::string& bytes, wxString* reason) {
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
    if (static_cast<unsigned long long>(length) > kMaxSettingsFileBytes) return FileRead::TooLarge;
    bytes.resize(kMaxSettingsFileBytes + 1);
    const ssize_t got = file.Read(&bytes[0], bytes.size());
    if (got < 0) {
        SetReason(reason, "it cannot be read");
        return FileRead::Unreadable;
    }
    bytes.resize(static_cast<size_t>(got));
    return bytes.size() > kMaxSettingsFileBytes ? FileRead::TooLarge : FileRead::Read;
}

#endif

}  // namespace

SettingsLoad ParseBindings(const char* bytes, size_t size, CodeMap& map, wxString* reason) {
    if (size > kMaxSettingsFileBytes) {
        SetReason(reason, "it is too large");
        return SettingsLoad::Unusable;
    }
    // The bindings go to a map of their own first: a file that turns out damaged adds nothing.
    CodeMap read;
    XML_Parser parser = XML_ParserCreate(nullptr);
    if (!parser) {
        SetReason(reason, "out of memory");
        return SettingsLoad::Unusable;
    }
    Reading reading{&read, parser};
    XML_SetUserData(parser, &reading);
    XML_SetElementHandler(parser, StartElement, EndElement);
    XML_SetDefaultHandler(parser, Drop);
    XML_SetUnknownEncodingHandler(parser, UnknownEncoding, nullptr);
    const bool parsed = XML_Parse(parser, bytes, static_cast<int>(size), XML_TRUE) == XML_STATUS_OK;
    if (!parsed && !reading.otherRoot) {
        SetReason(reason,
                  wxString::Format("%s at line %lu", XML_ErrorString(XML_GetErrorCode(parser)),
                                   static_cast<unsigned long>(XML_GetCurrentLineNumber(parser))));
    }
    XML_ParserFree(parser);
    if (reading.otherRoot) {
        SetReason(reason, "its root element is not \"Corvelle\"");
        return SettingsLoad::Unusable;
    }
    if (!parsed) return SettingsLoad::Unusable;
    for (const auto& [note, button] : read) map[note] = button;
    return reading.skipped ? SettingsLoad::Partial : SettingsLoad::Complete;
}

SettingsLoad LoadBindings(const wxString& path, CodeMap& map, wxString* reason) {
    std::string bytes;
    switch (ReadSettingsBytes(path, bytes, reason)) {
        case FileRead::Missing:
            return SettingsLoad::Missing;
        case FileRead::Unreadable:
            return SettingsLoad::Unreadable;
        case FileRead::TooLarge:
            SetReason(reason, "it is too large");
            return SettingsLoad::Unusable;
        case FileRead::Read:
            break;
    }
    return ParseBindings(bytes.data(), bytes.size(), map, reason);
}

wxString BindingsDocument(const CodeMap& map) {
    wxXmlNode* buttons = new wxXmlNode(wxXML_ELEMENT_NODE, "Buttons");
    for (const auto& [note, button] : map) {
        wxXmlNode* element = new wxXmlNode(wxXML_ELEMENT_NODE, "Button");
        buttons->AddChild(element);
        element->AddAttribute("Byte", LowerHex(note));
        element->AddAttribute("Button", kButtonNames[button]);
    }
    wxXmlNode* root = new wxXmlNode(wxXML_ELEMENT_NODE, "Corvelle");
    root->AddChild(buttons);

    wxXmlDocument doc;
    doc.SetFileEncoding("utf-8");
    doc.SetRoot(root);
    wxMemoryOutputStream out;
    doc.Save(out, 1);
    const wxStreamBuffer* buffer = out.GetOutputStreamBuffer();
    return wxString::FromUTF8(static_cast<const char*>(buffer->GetBufferStart()), out.GetSize());
}

namespace {

#ifdef __UNIX__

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
// stays a link and its target gets the bindings. A target that does not exist yet is created.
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
// a new file gets (0666 less the umask); its descriptor, or -1.
int CreateTemporary(const std::string& file, std::string& name) {
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<size_t> letter(0, sizeof kLetters - 2);
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = file + ".";
        for (int i = 0; i < 6; ++i) name += kLetters[letter(random)];
        name += ".tmp";
        const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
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

// Puts `bytes` in place of the file at `path` (or of its link's target) in one rename, from a
// temporary file beside it that has the replaced file's mode and is synced first.
bool ReplaceFile(const wxString& path, const wxScopedCharBuffer& bytes) {
    const wxCharBuffer name = path.fn_str();
    if (!name.data() || !*name.data()) return false;
    const std::string file = ReplacedFile(name.data());
    if (file.empty()) return false;
    std::string temporary;
    const int fd = CreateTemporary(file, temporary);
    if (fd < 0) return false;
    struct stat replaced;
    bool written =
        WriteAll(fd, bytes.data(), bytes.length()) &&
        (stat(file.c_str(), &replaced) != 0 || fchmod(fd, replaced.st_mode & 07777) == 0) &&
        fsync(fd) == 0;
    written = close(fd) == 0 && written;
    if (written && rename(temporary.c_str(), file.c_str()) == 0) {
        // The rename itself reaches the disk with its folder.
        SyncFolder(FolderOf(file));
        return true;
    }
    unlink(temporary.c_str());
    return false;
}

#else

bool ReplaceFile(const wxString& path, const wxScopedCharBuffer& bytes) {
    const wxString temporary = path + ".tmp";
    bool written = false;
    {
        wxFile file;
        if (file.Create(temporary, true)) {
            written = file.Write(bytes.data(), bytes.length()) == bytes.length() && file.Flush() &&
                      file.Close();
        }
    }
    if (written && wxRenameFile(temporary, path, true)) return true;
    if (wxFileName::FileExists(temporary)) wxRemoveFile(temporary);
    return false;
}

#endif

}  // namespace

bool SaveBindings(const wxString& path, const CodeMap& map) {
    const wxString document = BindingsDocument(map);
    const wxScopedCharBuffer bytes = document.utf8_str();
    wxLogNull quiet;  // the caller reports a failure in its own words
    return ReplaceFile(path, bytes);
}

#ifdef __UNIX__

namespace {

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

// "<base>.XXXXXX.tmp", the name CreateTemporary gives.
bool IsTemporaryOf(const std::string& entry, const std::string& base) {
    const size_t size = base.size() + 1 + 6 + 4;
    if (entry.size() != size || entry.compare(0, base.size(), base) != 0) return false;
    if (entry[base.size()] != '.' || entry.compare(size - 4, 4, ".tmp") != 0) return false;
    for (size_t i = base.size() + 1; i < size - 4; ++i) {
        const char c = entry[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) {
            return false;
        }
    }
    return true;
}

void RemoveTemporariesOf(const std::string& file) {
    const std::string folder = FolderOf(file);
    const std::string base = file.substr(folder.size());
    DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return;
    while (const dirent* entry = readdir(dir)) {
        if (!IsTemporaryOf(entry->d_name, base)) continue;
        const std::string name = folder + entry->d_name;
        struct stat st {};
        // Only files of this user's own saves: not a link, a folder, or someone else's file.
        if (lstat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == getuid()) {
            unlink(name.c_str());
        }
    }
    closedir(dir);
}

}  // namespace

bool BackUpSettingsFile(const wxString& path, wxString* reason) {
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
    // removed at the next start like a save cut short.
    std::string temporary;
    const int out = CreateTemporary(file, temporary);
    if (out < 0) {
        SetReason(reason, ErrnoText(errno));
        close(in);
        return false;
    }
    errno = 0;
    // The copy is as private as the file it keeps.
    bool copied = CopyAll(in, out) && fchmod(out, st.st_mode & 07777) == 0 && fsync(out) == 0;
    int error = errno;
    if (close(out) != 0 && copied) {
        copied = false;
        error = errno;
    }
    close(in);
    const std::string backup = file + ".bak";
    if (copied && rename(temporary.c_str(), backup.c_str()) == 0) {
        SyncFolder(FolderOf(backup));
        return true;
    }
    if (copied) error = errno;
    unlink(temporary.c_str());
    SetReason(reason, ErrnoText(error ? error : EIO));
    return false;
}

void RemoveLeftoverTemporaries(const wxString& path) {
    const wxCharBuffer name = path.fn_str();
    if (!name.data() || !*name.data()) return;
    RemoveTemporariesOf(name.data());
    const std::string target = ReplacedFile(name.data());
    if (!target.empty() && target != name.data()) RemoveTemporariesOf(target);
}

#else

bool BackUpSettingsFile(const wxString& path, wxString* reason) {
    wxLogNull quiet;
    const wxString temporary = path + ".bak.tmp";
    if (wxCopyFile(path, temporary, true) && wxRenameFile(temporary, path + ".bak", true)) {
        return true;
    }
    if (wxFileName::FileExists(temporary)) wxRemoveFile(temporary);
    SetReason(reason, "the copy could not be written");
    return false;
}

// A Windows save writes "<file>.tmp" and takes it again at the next save.
void RemoveLeftoverTemporaries(const wxString&) {}

#endif
