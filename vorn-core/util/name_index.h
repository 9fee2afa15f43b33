// A fixed table of values looked up by name, sorted when the program is
// compiled and searched by halves. A hook call looks up a few names once:
// a hash table built for them on the first call would cost more than all
// the searches, and it allocates.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>
#include <utility>

namespace vorn {

template <class T, std::size_t N>
class NameIndex {
public:
    // `rows` in any order; where a name repeats, the first of its rows is
    // the one found.
    consteval explicit NameIndex(std::array<std::pair<std::string_view, T>, N> rows) : rows_(rows) {
        // An insertion sort: stable, and fit for a compile-time table.
        for (std::size_t i = 1; i < N; ++i) {
            const auto row = rows_[i];
            std::size_t j = i;
            for (; j > 0 && row.first < rows_[j - 1].first; --j) rows_[j] = rows_[j - 1];
            rows_[j] = row;
        }
    }

    // The value of `name`'s first row, or none.
    constexpr const T* find(std::string_view name) const {
        const auto it = std::ranges::lower_bound(rows_, name, {}, &std::pair<std::string_view, T>::first);
        return it != rows_.end() && it->first == name ? &it->second : nullptr;
    }

private:
    std::array<std::pair<std::string_view, T>, N> rows_;
};

}  // namespace vorn
