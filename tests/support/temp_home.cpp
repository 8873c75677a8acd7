/*
 * Points HOME at a new directory under /tmp, lets a test redirect it further, and on destruction
 * deletes the directory and restores HOME; small file helpers follow.
 */
#include "support/temp_home.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

TempHome::TempHome() {
    const char* old = std::getenv("HOME");
    // Kept apart from the value, so that an unset HOME is unset again rather than left empty.
    m_hadHome = old != nullptr;
    if (old) m_oldHome = old;
    // A writable array, because mkdtemp replaces the X's in place.
    char pattern[] = "/tmp/corvelle-home-XXXXXX";
    m_path = mkdtemp(pattern);
    setenv("HOME", m_path.c_str(), 1);
}

TempHome::~TempHome() {
    std::error_code ignored;
    // The error_code overload reports a failed removal without throwing out of the destructor.
    std::filesystem::remove_all(m_path, ignored);
    if (m_hadHome) {
        setenv("HOME", m_oldHome.c_str(), 1);
    } else {
        unsetenv("HOME");
    }
}

void TempHome::MakeUnwritable() {
    const std::string missing = m_path + "/missing/home";
    setenv("HOME", missing.c_str(), 1);
}

std::string TempHome::UseFolder(const std::string& name) {
    const std::string folder = m_path + "/" + name;
    mkdir(folder.c_str(), 0700);
    setenv("HOME", folder.c_str(), 1);
    return folder;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

bool FileExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}
