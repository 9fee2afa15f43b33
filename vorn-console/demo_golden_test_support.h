// Golden files over the demonstration data: a store filled by demo::populate,
// texts with every RFC 3339 time shown as "<now-Nm>" (N whole minutes before
// the population), compared byte for byte with a file under testdata/.
// VORN_UPDATE_GOLDEN=1 rewrites the files instead of comparing.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "vorn-console/demo.h"
#include "vorn-console/store.h"
#include "vorn-core/util/text_file.h"
#include "vorn-core/util/utc_time.h"

namespace vorn::console::test {

inline std::time_t seconds_of(const std::string& text) {
    std::tm tm{};
    EXPECT_EQ(std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2dZ", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                          &tm.tm_min, &tm.tm_sec),
              6)
        << text;
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    return timegm(&tm);
}

class DemoGolden {
public:
    // `dir` under vorn-console/testdata.
    explicit DemoGolden(std::string dir)
        : dir_(std::filesystem::path(VORN_SOURCE_DIR) / "vorn-console/testdata" / dir) {}

    // Fills `store` with the sample data and notes the time just after.
    void populate(Store& store) {
        auto done = demo::populate(store);
        ASSERT_TRUE(done.has_value()) << done.error().message;
        after_ = seconds_of(utc_now_text());
    }

    // `text` with its times masked. The population took its one clock
    // reading before `after_`, within the same minute.
    std::string masked(const std::string& text) const {
        static const std::regex kTime(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)");
        std::string out;
        auto last = text.cbegin();
        for (std::sregex_iterator it(text.begin(), text.end(), kTime), end; it != end; ++it) {
            out.append(last, text.cbegin() + it->position());
            out += "<now-" + std::to_string((after_ - seconds_of(it->str())) / 60) + "m>";
            last = text.cbegin() + it->position() + it->length();
        }
        out.append(last, text.cend());
        return out;
    }

    // Compares the masked `text` with `name`.json.
    void expect(const std::string& name, const std::string& text) const {
        const std::filesystem::path file = dir_ / (name + ".json");
        const std::string actual = masked(text);
        if (const char* update = std::getenv("VORN_UPDATE_GOLDEN"); update != nullptr && std::string(update) == "1") {
            std::filesystem::create_directories(dir_);
            ASSERT_TRUE(write_file_atomically(file, actual).has_value()) << file;
            return;
        }
        auto expected = read_regular_file(file, 1 << 20);
        ASSERT_TRUE(expected.has_value()) << expected.error().message;
        EXPECT_EQ(actual, *expected) << name;
    }

private:
    std::filesystem::path dir_;
    std::time_t after_ = 0;
};

}  // namespace vorn::console::test
