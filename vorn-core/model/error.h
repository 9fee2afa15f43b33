// VornError: the one error type of the system, and the Result alias every
// fallible operation returns.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace vorn {

enum class ErrorKind : std::uint8_t {
    usage,
    not_found,
    refused,
    drift,
    source,
    corrupt,
    unsupported,
    io,
    internal,
};

// The snake_case name of a kind ("usage", "not_found", ...).
std::string_view kind_name(ErrorKind kind);

// A lower-level failure kept behind a VornError. Immutable, so it may be
// shared between threads.
class ErrorSource {
public:
    virtual ~ErrorSource();
    virtual std::string message() const = 0;
};

// A source that is only a text (a JSON, TOML or SQLite failure).
class TextErrorSource : public ErrorSource {
public:
    TextErrorSource(std::string category, std::string text);
    std::string message() const override { return text_; }
    const std::string& category() const { return category_; }

private:
    std::string category_;
    std::string text_;
};

// An operating-system I/O failure.
class IoErrorSource : public ErrorSource {
public:
    explicit IoErrorSource(std::error_code code) : code_(code) {}
    std::string message() const override;
    std::error_code code() const { return code_; }

private:
    std::error_code code_;
};

struct VornError {
    std::string message;
    std::optional<std::string> hint;
    std::shared_ptr<const ErrorSource> source;
    ErrorKind kind = ErrorKind::internal;

    static VornError make(ErrorKind kind, std::string message);
    static VornError usage(std::string message);
    static VornError corrupt(std::string message);

    // Conversions of lower-level failures; each keeps the failure as source.
    static VornError from_io(std::error_code code);
    static VornError from_json(std::string text);            // kind corrupt, text as is
    static VornError from_toml_parse(std::string text);      // "invalid capability manifest TOML: {}"
    static VornError from_toml_serialize(std::string text);  // kind internal

    VornError with_hint(std::string text) const&;
    VornError with_hint(std::string text) &&;
    VornError with_source(std::shared_ptr<const ErrorSource> src) const&;
    VornError with_source(std::shared_ptr<const ErrorSource> src) &&;

    // The displayed text: the message alone.
    const std::string& to_string() const { return message; }
};

template <class T>
using Result = std::expected<T, VornError>;
using Status = std::expected<void, VornError>;

inline std::unexpected<VornError> fail(VornError error) { return std::unexpected<VornError>(std::move(error)); }

}  // namespace vorn

// Evaluates a Result (or any std::expected); on error returns the error from
// the enclosing function, else yields the value. Built on a GNU statement
// expression.
#define VORN_TRY(...)                                                                           \
    ({                                                                                          \
        auto&& vorn_try_result_ = (__VA_ARGS__);                                                \
        if (!vorn_try_result_) return ::std::unexpected(::std::move(vorn_try_result_).error()); \
        ::std::move(vorn_try_result_).value();                                                  \
    })
