#include "vorn-console/server/upload_budget.h"

#include <algorithm>
#include <limits>
#include <utility>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <malloc.h>

#include "vorn-console/server/router.h"

namespace vorn::console::server {

namespace {

// What one body byte costs while its upload is handled, from the peak of
// one upload of a report of many small records, 16 MB of body: about 15
// times its size (the body, the parsed tree, the report's value, then in
// the ingest the stored text, the previous report read back, the snapshots
// and the project's new model). The largest body takes the whole default
// bound: such uploads are handled one at a time.
constexpr std::size_t kRoomPerBodyByte = 16;

// What one value of a report costs while its upload is handled, from the
// peak of one upload of a report holding an array of 8 million zeros (16 MB
// of body): its node in the document tree while it is read (with the list
// that gathers an array's elements before its block is allocated), then its
// place in the report's value and in the stored text.
constexpr std::size_t kRoomPerValue = 160;

// How often an upload waiting for room looks again.
constexpr std::chrono::milliseconds kRoomLook{10};

// What one member of an object costs beyond its value: its key and its
// place in the document tree's member block, then its node in the report
// value's map. One upload of a report holding an object of 370,000 distinct
// keys (4 MB of body) peaks at about 210 bytes a member with its value when
// it is handled alone, and near 300 when 16 such uploads are sent at once.
constexpr std::size_t kRoomPerMember = 144;

// What one byte of a key too long for the string itself costs: a copy in
// the document tree, one in the report's value and one in the stored text,
// each a block of the heap of its own.
constexpr std::size_t kRoomPerKeyByte = 4;

// The room past which the memory of an answered upload is given back to the
// system at once.
constexpr std::size_t kTrimAfter = 16u * 1024 * 1024;

}  // namespace

std::size_t upload_room(std::uint64_t length) {
    const std::uint64_t body = std::min<std::uint64_t>(length, kBodyLimit);
    return static_cast<std::size_t>(body) * kRoomPerBodyByte;
}

std::size_t values_room(const TreeShape& shape) {
    // Each count is far below its bound in any body the server reads; the
    // sum saturates all the same.
    const auto cost = [](std::uint64_t count, std::size_t each) {
        const std::uint64_t most = std::numeric_limits<std::size_t>::max() / 4 / each;
        return static_cast<std::size_t>(std::min(count, most)) * each;
    };
    return cost(shape.values, kRoomPerValue) + cost(shape.members, kRoomPerMember) +
           cost(shape.long_key_bytes, kRoomPerKeyByte);
}

UploadBudget::Hold::Hold(std::shared_ptr<State> state, std::size_t bytes) : state_(std::move(state)), bytes_(bytes) {}

UploadBudget::Hold::Hold(Hold&& other) noexcept
    : state_(std::move(other.state_)), bytes_(std::exchange(other.bytes_, 0)) {}

UploadBudget::Hold& UploadBudget::Hold::operator=(Hold&& other) noexcept {
    if (this != &other) {
        release();
        state_ = std::move(other.state_);
        bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
}

UploadBudget::Hold::~Hold() { release(); }

void UploadBudget::Hold::release() {
    // What a large upload became is freed by now, on whichever threads
    // handled it; their heaps keep it resident unless it is handed back,
    // before the room is, so that the next upload does not come on top.
    if (state_ && bytes_ >= kTrimAfter) ::malloc_trim(0);
    if (state_) state_->held.fetch_sub(bytes_);
    state_.reset();
    bytes_ = 0;
}

bool UploadBudget::Hold::grow_to(std::size_t total) {
    if (!state_) return false;
    if (total <= bytes_) return true;
    const std::size_t more = total - bytes_;
    std::size_t now = state_->held.load();
    for (;;) {
        const std::size_t others = now - bytes_;
        if (others != 0 && (total > state_->limit || others > state_->limit - total)) return false;
        if (state_->held.compare_exchange_weak(now, now + more)) {
            bytes_ = total;
            return true;
        }
    }
}

boost::asio::awaitable<bool> UploadBudget::Hold::grow_waiting(std::size_t total, std::chrono::milliseconds wait) {
    if (grow_to(total)) co_return true;
    if (!state_) co_return false;
    bool expected = false;
    if (!state_->waiting.compare_exchange_strong(expected, true)) co_return false;
    // The others in flight are answered within moments, or their bodies are
    // still arriving; the room is looked at again every few milliseconds.
    const auto until = std::chrono::steady_clock::now() + wait;
    auto executor = co_await boost::asio::this_coro::executor;
    boost::asio::steady_timer pause(executor);
    bool grown = false;
    while (!(grown = grow_to(total)) && std::chrono::steady_clock::now() < until) {
        pause.expires_after(kRoomLook);
        boost::system::error_code ec;
        auto waiting = pause.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
        co_await std::move(waiting);
    }
    state_->waiting.store(false);
    co_return grown;
}

UploadBudget::UploadBudget(std::size_t limit) : state_(std::make_shared<State>(limit)) {}

std::optional<UploadBudget::Hold> UploadBudget::take(std::size_t bytes) const {
    if (state_->waiting.load()) return std::nullopt;
    std::size_t now = state_->held.load();
    for (;;) {
        if (now != 0 && (bytes > state_->limit || now > state_->limit - bytes)) return std::nullopt;
        if (state_->held.compare_exchange_weak(now, now + bytes)) return Hold(state_, bytes);
    }
}

}  // namespace vorn::console::server
