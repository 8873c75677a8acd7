// A fresh temporary HOME for the lifetime of the object; the old HOME comes back afterwards.
#pragma once

#include <string>

class TempHome {
public:
    TempHome();
    ~TempHome();

    const std::string& Path() const { return m_path; }
    std::string SettingsPath() const { return m_path + "/Corvelle.xml"; }
    // Points HOME at a directory that cannot exist, so every write there fails (root ignores
    // permissions, so a read-only directory would not do).
    void MakeUnwritable();

private:
    std::string m_path;
    std::string m_oldHome;
    bool m_hadHome;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& text);
bool FileExists(const std::string& path);
