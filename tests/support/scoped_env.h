// Sets or unsets environment variables of the test process for one scope and
// puts the previous values back afterwards.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <stdlib.h>

namespace vorn::test {

// Each change first pushes the variable's current value onto a list, which the destructor undoes
// from its end.
class ScopedEnv {
public:
    ScopedEnv() = default;
    ~ScopedEnv() {
        // Newest first, so a variable changed twice ends at its original: from a, setting b then c
        // saves a, b; undoing writes b, then a.
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second) {
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            } else {
                ::unsetenv(it->first.c_str());
            }
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    void set(const std::string& name, const std::string& value) {
        save(name);
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    void unset(const std::string& name) {
        save(name);
        ::unsetenv(name.c_str());
    }

private:
    void save(const std::string& name) {
        const char* old = ::getenv(name.c_str());
        // Copied at once, as the caller's setenv or unsetenv may invalidate getenv's pointer;
        // nullopt marks a variable that was unset, as distinct from empty.
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace vorn::test
