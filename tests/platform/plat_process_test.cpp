// The per-user lock: where it lies, and that no one else can hold it or lead it elsewhere.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <vector>
#include <filesystem>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/plat_process.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Each case takes a lock of a name of its own (a taken lock is held until the process ends),
// with $XDG_RUNTIME_DIR as given (unset when empty), and removes the fallback folder after.
class UserLock : public testing::Test {
  protected:
    std::string name(const std::string& part) {
        return "corvale-lock-test-" + std::to_string(getpid()) + "-" + part;
    }
    std::string fallback(const std::string& n) {
        return "/tmp/" + n + "-" + std::to_string(getuid());
    }
    void TearDown() override {
        for (const std::string& f : made)
            fs::remove_all(f);
        unsetenv("XDG_RUNTIME_DIR");
    }
    std::vector<std::string> made;
};

} // namespace

TEST_F(UserLock, WithoutARuntimeFolderTheLockGoesIntoAPrivateFolderInTmp) {
    unsetenv("XDG_RUNTIME_DIR");
    const std::string n = name("fallback");
    made.push_back(fallback(n));
    std::string why;
    ASSERT_EQ(plat_take_user_lock(n, &why), user_lock::held) << why;
    struct stat st;
    ASSERT_EQ(lstat(fallback(n).c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, getuid());
    EXPECT_EQ(plat_take_user_lock(n, &why), user_lock::busy) << "held by the first call";
}

TEST_F(UserLock, ALockThatSomeoneElseCouldHoldOrRedirectIsRefused) {
    TempDir dir("user lock");
    const std::string victim = dir.write("victim", "precious");
    const std::string uid = std::to_string(getuid());
    struct Case {
        const char* name;
        std::string runtime; // $XDG_RUNTIME_DIR, "" for unset
        std::function<void(const std::string& n)> plant;
        user_lock expected;
    } cases[] = {
        {"a link at the lock's name in the runtime folder", dir.file("runtime"),
         [&](const std::string& n) {
             fs::create_directory(dir.file("runtime"));
             chmod(dir.file("runtime").c_str(), 0700);
             fs::create_symlink(victim, dir.file("runtime/" + n + "-" + uid + ".lock"));
         },
         user_lock::failed},
        {"a link in place of the fallback folder", "",
         [&](const std::string& n) { fs::create_directory_symlink(dir.path(), fallback(n)); },
         user_lock::failed},
        {"a fallback folder others may write to", "",
         [&](const std::string& n) {
             fs::create_directory(fallback(n));
             chmod(fallback(n).c_str(), 0777);
         },
         user_lock::failed},
        // A runtime folder that is not the user's own (after su, say) is passed over.
        {"a runtime folder others may write to", dir.file("shared"),
         [&](const std::string&) {
             fs::create_directory(dir.file("shared"));
             chmod(dir.file("shared").c_str(), 0777);
         },
         user_lock::held},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string n = name(std::to_string(&c - cases));
        made.push_back(fallback(n));
        if (c.runtime.empty())
            unsetenv("XDG_RUNTIME_DIR");
        else
            setenv("XDG_RUNTIME_DIR", c.runtime.c_str(), 1);
        c.plant(n);
        std::string why;
        EXPECT_EQ(plat_take_user_lock(n, &why), c.expected);
        EXPECT_EQ(why.empty(), c.expected != user_lock::failed) << why;
        EXPECT_EQ(read_file_bytes(victim), "precious");
        EXPECT_FALSE(fs::exists(dir.path() + n + "-" + uid + ".lock")) << "nothing made through";
    }
}
