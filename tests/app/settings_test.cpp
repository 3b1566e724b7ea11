// Where the window keeps what it remembers, and how it reads a settings file that is missing,
// unreadable, malformed or names a folder that has gone.
#include "app/settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "tests/support/temp_path.h"

namespace {

namespace fs = std::filesystem;

// Sets an environment variable (or unsets it, for nullopt) until the object goes.
class ScopedEnvironment {
public:
    // Records the old value only when the variable is set, so a variable that was set but empty
    // comes back empty rather than unset; a nullopt value unsets the variable for the object's
    // lifetime.
    ScopedEnvironment(const char* name, std::optional<std::string> value) : name_(name) {
        if (qEnvironmentVariableIsSet(name)) old_ = qgetenv(name);
        if (value) {
            qputenv(name, QByteArray::fromStdString(*value));
        } else {
            qunsetenv(name);
        }
    }
    // Puts the recorded value back, or unsets the variable when there was none, so a variable the
    // object created does not outlive it.
    ~ScopedEnvironment() {
        if (old_) {
            qputenv(name_, *old_);
        } else {
            qunsetenv(name_);
        }
    }

private:
    // Only the pointer is kept, so the name must outlive the object; every use here passes a
    // string literal.
    const char* name_;
    // Empty when the variable was unset at construction.
    std::optional<QByteArray> old_;
};

// With HOME fixed, each expected path is fixed too: an unset or empty XDG_CONFIG_HOME, and a
// relative one, all fall back to HOME/.config, and only an absolute one is used.
TEST(Settings, FileUnderTheUsersConfigurationFolder) {
    const ScopedEnvironment home("HOME", "/home/someone");
    struct Case {
        std::optional<std::string> configHome;
        QString file;
    };
    const Case cases[] = {
        {std::nullopt, QStringLiteral("/home/someone/.config/chengyi/chengyi.conf")},
        {"", QStringLiteral("/home/someone/.config/chengyi/chengyi.conf")},
        {"/srv/config", QStringLiteral("/srv/config/chengyi/chengyi.conf")},
        {"relative/config", QStringLiteral("/home/someone/.config/chengyi/chengyi.conf")},
    };
    for (const Case& c : cases) {
        // Made and destroyed once per case, so each case starts from the variable as it stood
        // before the loop, and the HOME override outlives them all.
        const ScopedEnvironment configHome("XDG_CONFIG_HOME", c.configHome);
        EXPECT_EQ(SettingsFilePath(), c.file) << c.configHome.value_or("(unset)");
    }
}

// The folder's name is not ASCII, so the round trip also checks that such a path survives being
// written and read back.
TEST(Settings, RememberedFoldersAcrossRuns) {
    test_support::TempFolder temp;
    ASSERT_TRUE(temp.Made());
    const fs::path folder = temp.Path() / "文章";
    fs::create_directories(folder);
    // The settings file sits in a folder that does not exist yet; the read after the first
    // RememberFolder expects the value back, so writing must create that folder.
    const QString file = QString::fromStdString((temp.Path() / "new" / "chengyi.conf").string());
    EXPECT_EQ(ReadRememberedFolder(file, RememberedFolder::Import), "") << "no file yet";

    RememberFolder(file, RememberedFolder::Import, folder.string());
    EXPECT_EQ(ReadRememberedFolder(file, RememberedFolder::Import), folder.string());
    // Each RememberedFolder kind has its own entry: remembering Import leaves Chooser empty, and
    // remembering Chooser later leaves Import as it was.
    EXPECT_EQ(ReadRememberedFolder(file, RememberedFolder::Chooser), "") << "kept apart";
    RememberFolder(file, RememberedFolder::Chooser, temp.Path().string());
    EXPECT_EQ(ReadRememberedFolder(file, RememberedFolder::Chooser), temp.Path().string());
    EXPECT_EQ(ReadRememberedFolder(file, RememberedFolder::Import), folder.string());

    // The entry stays in the file but names a folder that is gone, so reading it must return empty
    // rather than the stale path.
    fs::remove(folder);
    EXPECT_EQ(ReadRememberedFolder(file, RememberedFolder::Import), "") << "a folder that went";
    // An empty settings path reads as no folder, and remembering into it is expected to do nothing
    // and not fail.
    EXPECT_EQ(ReadRememberedFolder(QString(), RememberedFolder::Import), "");
    RememberFolder(QString(), RememberedFolder::Import, temp.Path().string());  // nothing
}

// A settings file that cannot be read as one reads as none. Remembering a folder afterwards
// writes it anew where it can be written, and does no harm where it cannot.
TEST(Settings, UnreadableFilesReadAsNone) {
    test_support::TempFolder temp;
    ASSERT_TRUE(temp.Made());
    const fs::path kept = temp.Path() / "kept";
    const fs::path chosen = temp.Path() / "chosen";
    fs::create_directories(kept);
    fs::create_directories(chosen);
    struct Case {
        const char* what;
        std::string contents;  // empty: a folder where the file should be
        bool unreadable = false;
    };
    // Every file that can be read at all names the existing folder kept, so an empty read shows
    // the file was rejected rather than just missing; the explicit length 9 keeps the leading NUL
    // byte, which would otherwise end the literal.
    const Case cases[] = {
        {"a folder", ""},
        {"bytes that are no settings",
         std::string("\0\xFF\xFE[[[\n=\n", 9) + "importFolder=" + kept.string() + "\n"},
        {"an unclosed group", "[dialogs\nimportFolder=" + kept.string() + "\n"},
        {"a relative folder", "[dialogs]\nimportFolder=kept\n"},
        {"a file without read permission", "[dialogs]\nimportFolder=" + kept.string() + "\n", true},
    };
    // Counts only the cases that run, so each one gets a fresh file of its own.
    int n = 0;
    for (const Case& c : cases) {
        if (c.unreadable && geteuid() == 0) continue;  // root reads it all the same
        const fs::path path = temp.Path() / ("settings" + std::to_string(++n));
        if (c.contents.empty()) {
            fs::create_directories(path);
        } else {
            std::ofstream(path, std::ios::binary) << c.contents;
            // Leaves only write permission, so the file can be replaced but not read.
            if (c.unreadable) fs::permissions(path, fs::perms::owner_write);
        }
        const QString file = QString::fromStdString(path.string());
        EXPECT_EQ(ReadRememberedFolder(file, RememberedFolder::Import), "") << c.what;
        RememberFolder(file, RememberedFolder::Chooser, chosen.string());
        // Either result is accepted: the file could not be written, which reads as none, or it was
        // written anew and gives back chosen.
        const NativePath after = ReadRememberedFolder(file, RememberedFolder::Chooser);
        EXPECT_TRUE(after.empty() || after == chosen.string()) << c.what << ": " << after;
        // Remembering a folder must not replace a folder that stands where the settings file
        // should be.
        if (c.contents.empty()) {
            EXPECT_TRUE(fs::is_directory(path)) << c.what;
        }
    }
}

}  // namespace
