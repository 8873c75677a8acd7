#include "settings/settings_file.h"

#include <expat.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/strconv.h>
#include <wx/utils.h>
#include <wx/xml/xml.h>

#ifdef __UNIX__
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#endif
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
    std::string input;  // the "Name" of the last "MidiInput" child of the root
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
        if (std::strcmp(name, "MidiInput") == 0) {
            for (const XML_Char** attr = attributes; attr[0] && attr[1]; attr += 2) {
                if (std::strcmp(attr[0], "Name") == 0) reading.input = attr[1];
            }
        }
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

}  // namespace

SettingsLoad ParseBindings(const char* bytes, size_t size, CodeMap& map, wxString* reason,
                           wxString* input) {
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
    if (input) *input = wxString::FromUTF8(reading.input.data(), reading.input.size());
    return reading.skipped ? SettingsLoad::Partial : SettingsLoad::Complete;
}

SettingsLoad LoadBindings(const wxString& path, CodeMap& map, wxString* reason,
                          wxString* input) {
    std::string bytes;
    switch (ReadBoundedFile(path, kMaxSettingsFileBytes, bytes, reason)) {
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
    return ParseBindings(bytes.data(), bytes.size(), map, reason, input);
}

wxString BindingsDocument(const CodeMap& map, const wxString& input) {
    wxXmlNode* buttons = new wxXmlNode(wxXML_ELEMENT_NODE, "Buttons");
    for (const auto& [note, button] : map) {
        wxXmlNode* element = new wxXmlNode(wxXML_ELEMENT_NODE, "Button");
        buttons->AddChild(element);
        element->AddAttribute("Byte", LowerHex(note));
        element->AddAttribute("Button", kButtonNames[button]);
    }
    wxXmlNode* root = new wxXmlNode(wxXML_ELEMENT_NODE, "Corvelle");
    root->AddChild(buttons);
    if (!input.empty()) {
        // After the bindings: a reader that knows only "Buttons" passes over it.
        wxXmlNode* chosen = new wxXmlNode(wxXML_ELEMENT_NODE, "MidiInput");
        chosen->AddAttribute("Name", input);
        root->AddChild(chosen);
    }

    wxXmlDocument doc;
    doc.SetFileEncoding("utf-8");
    doc.SetRoot(root);
    wxMemoryOutputStream out;
    doc.Save(out, 1);
    const wxStreamBuffer* buffer = out.GetOutputStreamBuffer();
    return wxString::FromUTF8(static_cast<const char*>(buffer->GetBufferStart()), out.GetSize());
}

bool SaveBindings(const wxString& path, const CodeMap& map, const wxString& input) {
    const wxString document = BindingsDocument(map, input);
    const wxScopedCharBuffer bytes = document.utf8_str();
    wxLogNull quiet;  // the caller reports a failure in its own words
    return ReplaceFileWhole(path, bytes.data(), bytes.length());
}

bool BackUpSettingsFile(const wxString& path, wxString* reason) {
    wxLogNull quiet;
    return BackUpFile(path, reason);
}
