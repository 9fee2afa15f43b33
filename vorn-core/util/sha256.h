// SHA-256 digests, written as lower-case hex. The digest is libcrypto's own
// (its SHA-256 alone is linked in), so hashing needs no library at run time
// and cannot fail.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace vorn {

// An incremental SHA-256 computation.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;

    void update(const void* data, std::size_t size);
    void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
    // Feeds `value` as an unsigned 64-bit big-endian number.
    void update_u64_be(std::uint64_t value);
    // The digest as 64 lower-case hex digits; the computation is finished.
    std::string finish_hex();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The SHA-256 digest of `bytes` as 64 lower-case hex digits.
std::string sha256_hex(std::string_view bytes);

}  // namespace vorn
