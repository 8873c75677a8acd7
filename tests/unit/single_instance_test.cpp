#include "app/single_instance.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_home.h"

namespace {

// A process that claims the session with its own environment: the claim's outcome, and, while
// the process holds a claim it made, the process itself, kept until Release().
class Claimant {
public:
    explicit Claimant(const std::vector<std::pair<std::string, std::string>>& env) {
        int ready[2], release[2];
        if (pipe(ready) != 0 || pipe(release) != 0) return;
        m_pid = fork();
        if (m_pid == 0) {
            close(ready[0]);
            close(release[1]);
            for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
            const char claimed = ClaimTheSession() ? 'y' : 'n';
            if (write(ready[1], &claimed, 1) != 1) _exit(2);
            char ignored;
            while (read(release[0], &ignored, 1) > 0) {
            }
            std::exit(0);  // as the program ends: static destructors included
        }
        close(ready[1]);
        close(release[0]);
        char claimed = '?';
        if (read(ready[0], &claimed, 1) == 1) m_claimed = claimed == 'y';
        close(ready[0]);
        m_release = release[1];
    }
    ~Claimant() { Release(); }

    bool Claimed() const { return m_claimed; }

    // Lets the process end and waits for it.
    void Release() {
        if (m_release >= 0) close(m_release);
        m_release = -1;
        if (m_pid > 0) waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
    int m_release = -1;
    bool m_claimed = false;
};

class SingleInstance : public testing::Test {
protected:
    std::vector<std::pair<std::string, std::string>> Session(const std::string& homeName,
                                                             const std::string& display) {
        return {{"XDG_RUNTIME_DIR", runtime},
                {"HOME", home.Path() + "/" + homeName},
                {"DISPLAY", display}};
    }
    std::vector<std::string> RuntimeEntries() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(runtime)) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    TempHome home;
    const std::string runtime = home.Path() + "/runtime";
    const bool made = std::filesystem::create_directory(runtime);
};

TEST_F(SingleInstance, OneClaimPerUserHomeAndDisplayHeldUntilTheProcessEnds) {
    Claimant first(Session("a", ":7"));
    ASSERT_TRUE(first.Claimed());
    EXPECT_EQ(RuntimeEntries().size(), 1u);

    EXPECT_FALSE(Claimant(Session("a", ":7")).Claimed());
    // Another home (the tests run programs side by side, each with its own) or another display.
    EXPECT_TRUE(Claimant(Session("b", ":7")).Claimed());
    EXPECT_TRUE(Claimant(Session("a", ":8")).Claimed());
    {
        // A home that does not exist or cannot be written takes part in the name only.
        Claimant missing(Session("missing/home", ":7"));
        EXPECT_TRUE(missing.Claimed());
        EXPECT_FALSE(Claimant(Session("missing/home", ":7")).Claimed());
    }

    first.Release();
    EXPECT_TRUE(RuntimeEntries().empty());  // the claim's file goes with its process
    Claimant next(Session("a", ":7"));
    EXPECT_TRUE(next.Claimed());
}

// Each spelling of the first claim's home ("a") and display (":7") is the same session.
struct Spelling {
    const char* home;
    const char* display;
    bool sameSession;
};

TEST_F(SingleInstance, TheHomeAsTheFileSystemResolvesItAndTheDisplayWithoutItsScreenAreOneSession) {
    std::filesystem::create_directories(home.Path() + "/a");
    std::filesystem::create_directories(home.Path() + "/b");
    std::filesystem::create_directory_symlink("a", home.Path() + "/link");
    const Spelling spellings[] = {
        {"a/", ":7", true},
        {"a//", ":7", true},
        {"./a", ":7", true},
        {"b/../a", ":7", true},
        {"link", ":7", true},
        {"link/", ":7.0", true},
        {"a", ":7.0", true},
        {"a", ":7.1", true},
        {"a", "unix:7", true},
        {"a", "unix:7.0", true},
        // Over TCP, as SSH forwards a display: perhaps another server.
        {"a", "localhost:7", false},
        {"b", ":7.0", false},
        {"a", ":70", false},
    };
    Claimant first(Session("a", ":7"));
    ASSERT_TRUE(first.Claimed());
    for (const Spelling& spelling : spellings) {
        SCOPED_TRACE(std::string(spelling.home) + " " + spelling.display);
        EXPECT_EQ(Claimant(Session(spelling.home, spelling.display)).Claimed(),
                  !spelling.sameSession);
    }
    // A home that does not resolve is taken as written, tidied up as text.
    Claimant missing(Session("missing/home", ":7"));
    ASSERT_TRUE(missing.Claimed());
    EXPECT_FALSE(Claimant(Session("missing/./home/", ":7.0")).Claimed());
}

TEST_F(SingleInstance, WhereNoClaimCanBeMadeCorvelleJustRuns) {
    auto nowhere = Session("a", ":7");
    nowhere[0].second = home.Path() + "/no/such/folder";
    Claimant first(nowhere);
    EXPECT_TRUE(first.Claimed());
    EXPECT_TRUE(Claimant(nowhere).Claimed());
}

TEST_F(SingleInstance, WithoutARuntimeFolderTheClaimIsMadeInTmp) {
    auto withoutRuntime = Session("a", ":7");
    withoutRuntime[0].second = "";
    Claimant first(withoutRuntime);
    ASSERT_TRUE(first.Claimed());
    EXPECT_FALSE(Claimant(withoutRuntime).Claimed());
}

}  // namespace
