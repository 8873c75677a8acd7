#include "settings/settings_file.h"

#include <wx/file.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/utils.h>
#include <wx/xml/xml.h>

#include <sstream>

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

}  // namespace

wxString SettingsFilePath() {
#ifdef __WXMSW__
    wxFileName name(UserProfileDir(), kFileName);
#else
    wxFileName name(wxGetHomeDir(), kFileName);
#endif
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

bool SaveBindings(const wxString& path, const CodeMap& map) {
    const wxString document = BindingsDocument(map);
    const wxScopedCharBuffer bytes = document.utf8_str();
    const wxString temporary = path + ".tmp";
    wxLogNull quiet;  // the caller reports a failure in its own words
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

bool BackUpSettingsFile(const wxString& path) {
    wxLogNull quiet;
    return wxCopyFile(path, path + ".bak", true);
}
