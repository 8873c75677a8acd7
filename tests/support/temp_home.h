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
    // Makes the folder `name` (any bytes but '/', such as "jürgen") in the temporary directory and
    // points HOME at it; its path.
    std::string UseFolder(const std::string& name);

private:
    std::string m_path;
    std::string m_oldHome;
    bool m_hadHome;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& text);
bool FileExists(const std::string& path);
