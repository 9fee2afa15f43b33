// The memory that report uploads in flight may hold at once. An upload holds
// its body while the body arrives: the length it declares from its head on,
// or, for a body of no declared length, what has arrived so far. Once the
// body is complete, the upload grows its room to what it becomes while it is
// checked and stored, waiting a moment for that room when others hold it.
// An upload that finds no room is answered 503 (the publisher tries again
// later) and nothing of it is stored; the room is given back once it has
// been answered.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

namespace vorn::console::server {

// The default bound: 256 MiB.
inline constexpr std::size_t kDefaultUploadMemory = 256u * 1024 * 1024;

// How long an upload whose body is complete may wait for the room to handle
// it. While it waits no new upload is let in, so that the room the others
// give back comes to it.
inline constexpr std::chrono::seconds kRoomWait{5};

// The room an upload of `length` body bytes takes while it is checked and
// stored: its body, then the values it becomes, which together hold many
// times its size. A length past the largest body accepted costs no more
// than that body.
std::size_t upload_room(std::uint64_t length);

// What the tree of a parsed report is made of, counted by the pull reader
// before the tree is built.
struct TreeShape {
    // Arrays, objects and scalars.
    std::uint64_t values = 0;
    // The members of every object: each one a key beside its value.
    std::uint64_t members = 0;
    // The bytes of the keys too long to be kept inside a string itself.
    std::uint64_t long_key_bytes = 0;
};

// The room the values of a parsed report take while the upload is checked
// and stored: each value a node of the document tree, then a value of the
// report; each member of an object its key and its place in both. A
// document of many small values (`[0,0,...]`, `[{"k":0},...]`, an object of
// many keys) needs more than `upload_room` of its length; the upload takes
// the rest before its tree is built.
std::size_t values_room(const TreeShape& shape);

class UploadBudget {
    struct State {
        explicit State(std::size_t bound) : limit(bound) {}
        std::atomic<std::size_t> held{0};
        // An upload waits for room to be handled (at most one at a time).
        std::atomic<bool> waiting{false};
        const std::size_t limit;
    };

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

        // The bytes held.
        std::size_t bytes() const { return bytes_; }
        // True for room taken from a budget (a default-made hold has none).
        bool taken() const { return state_ != nullptr; }

        // Grows the hold to `total` bytes (nothing changes when it holds as
        // much already): false, with the hold as it was, when the others in
        // flight leave no room for the difference. A hold alone in flight
        // grows whatever its size. One of no budget never grows.
        bool grow_to(std::size_t total);

        // `grow_to`, waiting up to `wait` for the room while the others give
        // theirs back; no new upload is let in meanwhile. False at once when
        // another upload is waiting already: this one gives its room back to
        // that one by being answered.
        boost::asio::awaitable<bool> grow_waiting(std::size_t total, std::chrono::milliseconds wait = kRoomWait);

    private:
        friend class UploadBudget;
        Hold(std::shared_ptr<State> state, std::size_t bytes);
        void release();
        std::shared_ptr<State> state_;
        std::size_t bytes_ = 0;
    };

    explicit UploadBudget(std::size_t limit = kDefaultUploadMemory);

    // `bytes` of room for an upload that arrives, or none when the uploads
    // in flight hold so much that these would pass the bound, or one of them
    // waits for room. An upload is let in whatever its size when no other is
    // in flight, so that one too large for the bound alone still goes
    // through. Safe from any thread.
    std::optional<Hold> take(std::size_t bytes) const;

    // The bytes held now.
    std::size_t held() const { return state_->held.load(); }
    std::size_t limit() const { return state_->limit; }

private:
    std::shared_ptr<State> state_;
};

}  // namespace vorn::console::server
