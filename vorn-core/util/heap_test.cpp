#include "vorn-core/util/heap.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vorn-core/util/text_file.h"

namespace vorn {
namespace {

// The mappings of this process: where each lies, whether it is the heap,
// and its flags.
struct Area {
    std::uintptr_t low = 0, high = 0;
    bool heap = false;
    std::string flags;
};

std::vector<Area> areas() {
    const Result<std::string> smaps = read_regular_text_file("/proc/self/smaps", std::size_t{64} << 20);
    if (!smaps) return {};
    std::vector<Area> out;
    std::istringstream lines(*smaps);
    std::string line;
    while (std::getline(lines, line)) {
        Area area;
        char dash = 0;
        std::istringstream head(line);
        if (head >> std::hex >> area.low >> dash >> area.high && dash == '-') {
            area.heap = line.find("[heap]") != std::string::npos;
            out.push_back(std::move(area));
        } else if (!out.empty() && line.starts_with("VmFlags:")) {
            out.back().flags = line.substr(8);
        }
    }
    return out;
}

bool in_heap(const void* address) {
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    return std::ranges::any_of(areas(), [&](const Area& a) { return a.heap && a.low <= at && at < a.high; });
}

bool heap_marked_huge() {
    return std::ranges::any_of(areas(),
                               [](const Area& a) { return a.heap && a.flags.find(" hg") != std::string::npos; });
}

// In a process of its own, as the calls change how its heap grows: no
// huge pages asked for before they are allowed, nor by allowing them; once
// asked, the heap is marked for them and blocks of a few MiB are kept in
// it.
TEST(Heap, TheHeapIsMarkedForHugePagesOnlyOnceAllowedAndAsked) {
    if (!std::filesystem::exists("/sys/kernel/mm/transparent_hugepage"))
        GTEST_SKIP() << "this kernel has no transparent huge pages";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            use_huge_pages_for_heap();
            const bool early = heap_marked_huge();
            allow_huge_page_heap(std::size_t{48} << 20);
            const bool allowed = heap_marked_huge();
            use_huge_pages_for_heap();
            const bool asked = heap_marked_huge();
            const bool kept = in_heap(std::malloc(std::size_t{4} << 20));
            std::cerr << "early " << early << " allowed " << allowed << " asked " << asked << " kept " << kept;
            std::exit(!early && !allowed && asked && kept ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "early 0 allowed 0 asked 1 kept 1");
}

}  // namespace
}  // namespace vorn
