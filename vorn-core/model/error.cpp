/*
 * Builds VornError values and maps each ErrorKind to its name. Conversions of lower-level failures
 * go through make, which leaves hint and source empty, and then chain the rvalue with_source,
 * which attaches the failure and moves the object on. The const& builders copy the error and hand
 * the copy to their && twins, so the caller's object stays as it was.
 */
#include "vorn-core/model/error.h"

#include <array>
#include <cstring>

namespace vorn {

namespace {
// Indexed by the enumerator's value, so the order must match ErrorKind: corrupt is 5 and takes the
// sixth entry. A kind added there needs a name here, since kind_name does no bounds check.
constexpr std::array<std::string_view, 9> kKindNames = {
    "usage", "not_found", "refused", "drift", "source", "corrupt", "unsupported", "io", "internal",
};
}  // namespace

std::string_view kind_name(ErrorKind kind) { return kKindNames[static_cast<std::size_t>(kind)]; }

ErrorSource::~ErrorSource() = default;

TextErrorSource::TextErrorSource(std::string category, std::string text)
    : category_(std::move(category)), text_(std::move(text)) {}

std::string IoErrorSource::message() const { return code_.message(); }

VornError VornError::make(ErrorKind kind, std::string message) {
    VornError e;
    e.kind = kind;
    e.message = std::move(message);
    return e;
}

VornError VornError::usage(std::string message) { return make(ErrorKind::usage, std::move(message)); }

VornError VornError::corrupt(std::string message) { return make(ErrorKind::corrupt, std::move(message)); }

VornError VornError::from_io(std::error_code code) {
    return make(ErrorKind::io, code.message()).with_source(std::make_shared<IoErrorSource>(code));
}

VornError VornError::from_json(std::string text) {
    // The source gets its own copy of the text, because the next line moves text into the message.
    auto src = std::make_shared<TextErrorSource>("json", text);
    return make(ErrorKind::corrupt, std::move(text)).with_source(std::move(src));
}

VornError VornError::from_toml_parse(std::string text) {
    auto src = std::make_shared<TextErrorSource>("toml", text);
    return make(ErrorKind::corrupt, "invalid capability manifest TOML: " + text).with_source(std::move(src));
}

VornError VornError::from_toml_serialize(std::string text) {
    auto src = std::make_shared<TextErrorSource>("toml", text);
    return make(ErrorKind::internal, "could not serialize TOML: " + text).with_source(std::move(src));
}

VornError VornError::with_hint(std::string text) const& { return VornError(*this).with_hint(std::move(text)); }

VornError VornError::with_hint(std::string text) && {
    hint = std::move(text);
    return std::move(*this);
}

VornError VornError::with_source(std::shared_ptr<const ErrorSource> src) const& {
    return VornError(*this).with_source(std::move(src));
}

VornError VornError::with_source(std::shared_ptr<const ErrorSource> src) && {
    source = std::move(src);
    return std::move(*this);
}

}  // namespace vorn
