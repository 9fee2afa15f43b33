/*
 * Checks where the user folders land and which HOME values count, by changing the process
 * environment and comparing the returned paths. `EnvVar` objects set up the cases and put the
 * earlier values back when their scope ends, so the tests neither depend on the environment they
 * start in nor leave it changed.
 */
#include "vorn-core/model/paths.h"

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace vorn {
namespace {

// Sets or clears an environment variable for the life of the object.
class EnvVar {
public:
    // Copies the old value before changing it, because the pointer from `getenv` may not survive
    // `setenv`. `name` is kept as a bare pointer, so it must outlive the object, as string
    // literals do.
    EnvVar(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~EnvVar() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(UserPaths, FallbacksUnderHome) {
    EnvVar c("XDG_CONFIG_HOME", nullptr), s("XDG_STATE_HOME", nullptr), k("XDG_CACHE_HOME", nullptr),
        d("XDG_DATA_HOME", nullptr);
    EXPECT_EQ(user_config("/home/u"), "/home/u/.config/vorn/config.json");
    EXPECT_EQ(user_state("/home/u"), "/home/u/.local/state/vorn");
    EXPECT_EQ(user_cache("/home/u"), "/home/u/.cache/vorn");
    EXPECT_EQ(user_data("/home/u"), "/home/u/.local/share/vorn");
    EXPECT_EQ(global_lockfile("/home/u"), "/home/u/.local/state/vorn/vorn.lock");
    EXPECT_EQ(project_config("/p"), "/p/vorn.config.json");
}

TEST(UserPaths, VariablesAreReadOnEveryCall) {
    EnvVar s("XDG_STATE_HOME", "/tmp/s"), c("XDG_CONFIG_HOME", "/etc/xdg\xff");
    EXPECT_EQ(user_state("/home/u"), "/tmp/s/vorn");
    EXPECT_EQ(global_lockfile("/home/u"), "/tmp/s/vorn/vorn.lock");
    // A folder variable need not be valid UTF-8, unlike HOME: the \xff byte passes through, and
    // the raw native bytes are compared.
    EXPECT_EQ(user_config("/home/u").native(), "/etc/xdg\xff/vorn/config.json");
    ::setenv("XDG_STATE_HOME", "/tmp/t", 1);
    // The direct `setenv` above needs no cleanup: the destructor of `s` restores the value from
    // before the test.
    EXPECT_EQ(user_state("/home/u"), "/tmp/t/vorn");
}

TEST(UserPaths, EmptyOrRelativeVariablesCountAsUnset) {
    EnvVar k("XDG_CACHE_HOME", ""), d("XDG_DATA_HOME", "relative/data");
    EXPECT_EQ(user_cache("/home/u"), "/home/u/.cache/vorn");
    EXPECT_EQ(user_data("/home/u"), "/home/u/.local/share/vorn");
}

// HOME is read in one place: only an absolute UTF-8 value names a home.
TEST(HomeDir, OnlyAnAbsoluteHomeCounts) {
    {
        EnvVar home("HOME", "/home/u");
        EXPECT_EQ(home_dir().value(), std::filesystem::path("/home/u"));
        EXPECT_EQ(home_folder(), std::filesystem::path("/home/u"));
    }
    // Unset, empty, relative, and absolute but not UTF-8. The `nullopt` becomes a null pointer
    // below, which makes `EnvVar` clear HOME.
    const std::optional<std::string> unset_values[] = {std::nullopt, "", "relative/home", "/x\xff"};
    for (const auto& value : unset_values) {
        EnvVar home("HOME", value ? value->c_str() : nullptr);
        EXPECT_FALSE(home_folder()) << value.value_or("(unset)");
        auto r = home_dir();
        ASSERT_FALSE(r) << value.value_or("(unset)");
        EXPECT_EQ(r.error().kind, ErrorKind::usage);
        EXPECT_EQ(r.error().message, "HOME environment variable not set");
        EXPECT_FALSE(r.error().hint);
    }
}

}  // namespace
}  // namespace vorn
