// The memory that report uploads in flight may hold at once. An upload takes
// its room from the head of its request, before its body is read, and gives
// it back once it has been answered; an upload that does not fit beside the
// others is answered 503 (the publisher tries again later) and nothing of it
// is read or stored.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace vorn::console::server {

// The default bound: 256 MiB.
inline constexpr std::size_t kDefaultUploadMemory = 256u * 1024 * 1024;

// The room an upload of `length` body bytes takes: its body while it is
// read, then the values it becomes while it is checked and stored, which
// together hold many times its size. A length that is not declared (a
// chunked body) counts as the largest body accepted.
std::size_t upload_room(std::optional<std::uint64_t> length);

// The room the values of a parsed report take (`values` arrays, objects and
// scalars) while the upload is checked and stored: each one a node of the
// document tree, then a value of the report. A document of many small
// values (`[0,0,...]`) needs more than `upload_room` of its length; the
// upload takes the rest before its tree is built.
std::size_t values_room(std::uint64_t values);

class UploadBudget {
public:
    // Room handed to one upload; given back when destroyed.
    class Hold {
    public:
        Hold() = default;
        Hold(Hold&& other) noexcept;
        Hold& operator=(Hold&& other) noexcept;
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        ~Hold();

    private:
        friend class UploadBudget;
        Hold(std::shared_ptr<std::atomic<std::size_t>> held, std::size_t bytes);
        void release();
        std::shared_ptr<std::atomic<std::size_t>> held_;
        std::size_t bytes_ = 0;
    };

    explicit UploadBudget(std::size_t limit = kDefaultUploadMemory);

    // `bytes` of room, or none when the uploads in flight hold so much that
    // these would pass the bound. An upload is let in whatever its size when
    // no other is in flight, so that one too large for the bound alone still
    // goes through. Safe from any thread.
    std::optional<Hold> take(std::size_t bytes) const;

    // The bytes held now.
    std::size_t held() const { return held_->load(); }
    std::size_t limit() const { return limit_; }

private:
    std::shared_ptr<std::atomic<std::size_t>> held_;
    std::size_t limit_;
};

}  // namespace vorn::console::server
