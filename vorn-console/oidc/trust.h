// One trusted publisher of CI tokens: a provider (always "github") and the
// owner whose repositories' jobs may publish.
#pragma once

#include <string>
#include <string_view>

#include "vorn-core/model/error.h"

namespace vorn::console::oidc {

struct Trust {
    std::string provider;  // "github"
    std::string owner;     // as written, case kept

    // Reads one `--trust` value, "<provider>:<owner>".
    static Result<Trust> from_str(std::string_view text);

    // "<provider>:<owner>"
    std::string to_string() const;

    friend bool operator==(const Trust&, const Trust&) = default;
};

}  // namespace vorn::console::oidc
