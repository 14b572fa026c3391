#include "platform/registry.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/process.h"
#include "support/user_sandbox.h"

namespace vtl::platform {
namespace {

namespace fs = std::filesystem;

std::string _upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

class Registry : public ::testing::Test {
protected:
    test::UserSandbox temp;
    // Windows stores into the real hive, which every test process shares (under Wine too), so each
    // process uses a key of its own and removes it again.
    const std::string ROOT = "Software\\Vantorel-tests-" + std::to_string(current_process_id());
    const std::string KEY = key("Uninstall\\Vantorel");
    Registry() { delete_user_key(ROOT); }
    ~Registry() override {
        try {
            delete_user_key(ROOT);
        } catch (const std::exception&) {
        }
    }
    /// `below` inside the test's own key.
    std::string key(std::string_view below) const { return ROOT + "\\" + std::string(below); }
};

TEST_F(Registry, StoresTextAndNumbersUnderTheUsersKeys) {
    EXPECT_EQ(read_user_string(KEY, "DisplayName"), std::nullopt);
    write_user_string(KEY, "DisplayName", "Vantorel");
    write_user_string(KEY, "", "default value");
    write_user_dword(KEY, "NoModify", 1);
    // The largest number 32 bits can hold; a detour through a signed 32-bit type would not bring
    // it back unchanged.
    write_user_dword(KEY, "EstimatedSize", 4'294'967'295u);
    EXPECT_EQ(read_user_string(KEY, "DisplayName"), "Vantorel");
    EXPECT_EQ(read_user_string(KEY, ""), "default value");
    EXPECT_EQ(read_user_dword(KEY, "NoModify"), 1u);
    EXPECT_EQ(read_user_dword(KEY, "EstimatedSize"), 4'294'967'295u);
    EXPECT_EQ(read_user_dword(KEY, "DisplayName"), std::nullopt);  // Another type.
    write_user_string(KEY, "DisplayName", "Vantorel 1.1.3");
    EXPECT_EQ(read_user_string(KEY, "DisplayName"), "Vantorel 1.1.3");
}

TEST_F(Registry, NamesIgnoreLetterCase) {
    write_user_string(key("Launcher"), "InstallRoot", "C:\\Games");
    EXPECT_EQ(read_user_string(_upper(key("launcher")), "installroot"), "C:\\Games");
}

TEST_F(Registry, AValueOfOneTypeReplacesTheOther) {
    write_user_string(key("Launcher"), "Mode", "text");
    write_user_dword(key("Launcher"), "mode", 7);
    EXPECT_EQ(read_user_string(key("Launcher"), "Mode"), std::nullopt);
    EXPECT_EQ(read_user_dword(key("Launcher"), "Mode"), 7u);
}

TEST_F(Registry, DeletingAKeyTakesItsSubkeysAndAMissingKeyIsFine) {
    write_user_string(key("Launcher\\Sub"), "a", "1");
    write_user_string(key("Other"), "b", "2");
    EXPECT_TRUE(delete_user_key(key("Launcher")));
    EXPECT_EQ(read_user_string(key("Launcher\\Sub"), "a"), std::nullopt);
    EXPECT_EQ(read_user_string(key("Other"), "b"), "2");
    EXPECT_FALSE(delete_user_key(key("Launcher")));  // Gone already: no error, and says so.
}

TEST_F(Registry, NoNameClimbsOutOfTheStore) {
    write_user_string("..\\..\\escape", "..\\..\\x", "v");
    EXPECT_EQ(read_user_string("..\\..\\escape", "..\\..\\x"), "v");
    for (const auto& entry : fs::recursive_directory_iterator(temp.path())) {
        if (entry.path() == temp.config()) continue;
        EXPECT_EQ(entry.path().string().rfind((temp.config() / "vtl-registry").string(), 0), 0u)
            << entry.path();
    }
    EXPECT_THROW(write_user_string("\\\\", "x", "v"), std::system_error);
    EXPECT_THROW(delete_user_key(""), std::system_error);
}

}  // namespace
}  // namespace vtl::platform
