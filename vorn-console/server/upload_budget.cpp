#include "vorn-console/server/upload_budget.h"

#include <algorithm>
#include <limits>
#include <utility>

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

// The room past which the memory of an answered upload is given back to the
// system at once.
constexpr std::size_t kTrimAfter = 16u * 1024 * 1024;

}  // namespace

std::size_t upload_room(std::optional<std::uint64_t> length) {
    const std::uint64_t body = std::min<std::uint64_t>(length.value_or(kBodyLimit), kBodyLimit);
    return static_cast<std::size_t>(body) * kRoomPerBodyByte;
}

std::size_t values_room(std::uint64_t values) {
    const std::uint64_t most = std::numeric_limits<std::size_t>::max() / kRoomPerValue;
    return static_cast<std::size_t>(std::min(values, most)) * kRoomPerValue;
}

UploadBudget::Hold::Hold(std::shared_ptr<std::atomic<std::size_t>> held, std::size_t bytes)
    : held_(std::move(held)), bytes_(bytes) {}

UploadBudget::Hold::Hold(Hold&& other) noexcept
    : held_(std::move(other.held_)), bytes_(std::exchange(other.bytes_, 0)) {}

UploadBudget::Hold& UploadBudget::Hold::operator=(Hold&& other) noexcept {
    if (this != &other) {
        release();
        held_ = std::move(other.held_);
        bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
}

UploadBudget::Hold::~Hold() { release(); }

void UploadBudget::Hold::release() {
    if (held_) held_->fetch_sub(bytes_);
    held_.reset();
    // What a large upload became is freed by now, on whichever threads
    // handled it; their heaps keep it resident unless it is handed back.
    if (bytes_ >= kTrimAfter) ::malloc_trim(0);
    bytes_ = 0;
}

UploadBudget::UploadBudget(std::size_t limit) : held_(std::make_shared<std::atomic<std::size_t>>(0)), limit_(limit) {}

std::optional<UploadBudget::Hold> UploadBudget::take(std::size_t bytes) const {
    std::size_t now = held_->load();
    for (;;) {
        if (now != 0 && (bytes > limit_ || now > limit_ - bytes)) return std::nullopt;
        if (held_->compare_exchange_weak(now, now + bytes)) return Hold(held_, bytes);
    }
}

}  // namespace vorn::console::server
