/*
 * Turns a blank manifest value into a usage error naming its field, for callers that check several
 * fields in turn.
 */
#include "vorn-core/pack/pack.h"

#include <vector>

#include <fmt/format.h>

#include "vorn-core/util/utf8.h"

namespace vorn::pack {

Status validate_non_empty(std::string_view field, std::string_view value) {
    if (utf8::is_blank(value)) {
        return fail(VornError::usage(fmt::format("pack manifest field '{}' must be a non-empty string", field)));
    }
    return {};
}

}  // namespace vorn::pack
