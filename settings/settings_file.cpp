#include "settings/settings_file.h"

#include <wx/file.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/utils.h>
#include <wx/xml/xml.h>

#ifdef __UNIX__
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <random>
#endif
#include <sstream>
#include <string>

#ifdef __WXMSW__
#include "settings/profile_dir_msw.h"
#endif

namespace {

const char kFileName[] = "Corvelle.xml";

// The note of a "Byte" value: hexadecimal, leading white space and 0x allowed, at most ffff.
bool ReadNote(const wxString& text, unsigned& note) {
    std::istringstream in(text.ToStdString());
    unsigned short value = 0;
    if (!(in >> std::hex >> value)) return false;
    note = value;
    return true;
}

// Takes one "Button" element into `map`; false when it is skipped.
bool LoadButton(const wxXmlNode& element, CodeMap& map) {
    unsigned note = 0;
    int button = -1;
    bool valid = true;
    for (const wxXmlAttribute* attr = element.GetAttributes(); attr; attr = attr->GetNext()) {
        if (attr->GetName() == "Byte") {
            if (!ReadNote(attr->GetValue(), note)) valid = false;
        } else if (attr->GetName() == "Button") {
            button = FindButtonByName(attr->GetValue().utf8_str());
            if (button < 0) valid = false;
        }
    }
    if (!valid || button < 0) return false;
    map[static_cast<uint8_t>(note & 0xFF)] = static_cast<GameButton>(button);
    return true;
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

SettingsLoad LoadBindings(const wxString& path, CodeMap& map) {
    if (!wxFileName::FileExists(path)) return SettingsLoad::Missing;

    wxXmlDocument doc;
    {
        // The parser's complaint goes to stderr, not to a dialog: the file is kept as a backup
        // and the defaults take over.
        wxLogStderr toStderr;
        wxLog* previous = wxLog::SetActiveTarget(&toStderr);
        const bool loaded = doc.Load(path, "UTF-8", 0);
        wxLog::SetActiveTarget(previous);
        if (!loaded) return SettingsLoad::Unusable;
    }
    const wxXmlNode* root = doc.GetRoot();
    if (!root || root->GetName() != "Corvelle") return SettingsLoad::Unusable;

    bool skipped = false;
    for (const wxXmlNode* group = root->GetChildren(); group; group = group->GetNext()) {
        if (group->GetName() != "Buttons") continue;
        for (const wxXmlNode* item = group->GetChildren(); item; item = item->GetNext()) {
            if (item->GetName() != "Button") continue;
            if (!LoadButton(*item, map)) skipped = true;
        }
    }
    return skipped ? SettingsLoad::Partial : SettingsLoad::Complete;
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
        const std::string folder = file.substr(0, file.rfind('/') + 1);
        const int dir =
            open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            fsync(dir);
            close(dir);
        }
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

bool BackUpSettingsFile(const wxString& path) {
    wxLogNull quiet;
    return wxCopyFile(path, path + ".bak", true);
}
