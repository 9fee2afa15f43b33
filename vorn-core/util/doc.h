// A parsed JSON or TOML document as one tree, the input of every record
// reader. Object members keep their document order and their duplicates;
// every node knows where it starts and ends in the text.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace vorn::doc {

enum class Format : std::uint8_t { json, toml };

// A position in the text: 1-based line, column counted in bytes.
struct Pos {
    std::uint32_t line = 0;
    std::uint32_t column = 0;
};

enum class Kind : std::uint8_t {
    null,
    boolean,
    integer,           // a signed 64-bit integer (negative JSON integers, all TOML integers)
    unsigned_integer,  // a non-negative JSON integer
    floating,
    string,
    array,
    table,     // JSON object or TOML table
    datetime,  // TOML date, time or date-time; `text` holds its TOML form
};

struct Member;

// A large document holds tens of thousands of nodes, so a node is kept
// small: one slot for the scalar of its kind and one block of children,
// allocated once at its final size.
class Node {
    enum class Children : std::uint8_t { none, items, members };

public:
    Kind kind = Kind::null;

private:
    Children children_ = Children::none;

public:
    Pos begin;  // the first character of the value
    Pos end;    // the last character of the value

private:
    std::uint32_t count_ = 0;

public:
    // The value of a scalar node; only the member of its kind is meaningful.
    union {
        bool boolean;
        std::int64_t integer;
        std::uint64_t unsigned_integer;
        double floating = 0;
    };
    std::string text;  // string value, or a datetime's text

    Node() = default;
    Node(const Node& other);
    Node(Node&& other) noexcept;
    Node& operator=(const Node& other);
    Node& operator=(Node&& other) noexcept;
    ~Node() { release(); }

    // Array elements (empty unless the node holds some).
    std::span<const Node> items() const;
    // Table members in document order, duplicates kept (empty unless the node holds some).
    std::span<const Member> members() const;

    // For the readers that build trees: the elements or members are moved
    // out of `from` (which is left empty, its capacity kept) into storage of
    // their exact number, replacing any children the node had.
    void set_items(std::vector<Node>& from);
    void set_members(std::vector<Member>& from);

private:
    void release() noexcept;
    void copy_children(const Node& other);
    template <class T>
    void take_children(std::vector<T>& from, Children children);

    void* block_ = nullptr;  // Node[count_] or Member[count_]
};

struct Member {
    std::string key;
    Pos key_end;  // the last character of the key
    Node value;
};

inline std::span<const Node> Node::items() const {
    if (children_ != Children::items) return {};
    return {static_cast<const Node*>(block_), count_};
}

inline std::span<const Member> Node::members() const {
    if (children_ != Children::members) return {};
    return {static_cast<const Member*>(block_), count_};
}

namespace detail {

// Moves the elements of `from` into a block of exactly their number.
template <class T>
inline T* move_into_block(std::vector<T>& from) {
    if (from.empty()) return nullptr;
    T* block = std::allocator<T>().allocate(from.size());
    std::uninitialized_move(from.begin(), from.end(), block);
    from.clear();
    return block;
}

template <class T>
inline T* copy_into_block(const T* from, std::size_t count) {
    if (count == 0) return nullptr;
    T* block = std::allocator<T>().allocate(count);
    try {
        std::uninitialized_copy_n(from, count, block);
    } catch (...) {
        std::allocator<T>().deallocate(block, count);
        throw;
    }
    return block;
}

template <class T>
inline void destroy_block(void* block, std::size_t count) {
    T* items = static_cast<T*>(block);
    std::destroy_n(items, count);
    std::allocator<T>().deallocate(items, count);
}

}  // namespace detail

inline Node::Node(const Node& other)
    : kind(other.kind), begin(other.begin), end(other.end), floating(0), text(other.text) {
    unsigned_integer = other.unsigned_integer;
    copy_children(other);
}

inline Node::Node(Node&& other) noexcept
    : kind(other.kind),
      children_(std::exchange(other.children_, Children::none)),
      begin(other.begin),
      end(other.end),
      count_(std::exchange(other.count_, 0)),
      floating(0),
      text(std::move(other.text)),
      block_(std::exchange(other.block_, nullptr)) {
    unsigned_integer = other.unsigned_integer;
}

inline Node& Node::operator=(const Node& other) {
    if (this != &other) *this = Node(other);
    return *this;
}

inline Node& Node::operator=(Node&& other) noexcept {
    if (this == &other) return *this;
    release();
    kind = other.kind;
    begin = other.begin;
    end = other.end;
    unsigned_integer = other.unsigned_integer;
    text = std::move(other.text);
    children_ = std::exchange(other.children_, Children::none);
    count_ = std::exchange(other.count_, 0);
    block_ = std::exchange(other.block_, nullptr);
    return *this;
}

inline void Node::release() noexcept {
    if (block_ != nullptr) {
        if (children_ == Children::items) {
            detail::destroy_block<Node>(block_, count_);
        } else {
            detail::destroy_block<Member>(block_, count_);
        }
    }
    block_ = nullptr;
    count_ = 0;
    children_ = Children::none;
}

inline void Node::copy_children(const Node& other) {
    if (other.children_ == Children::items) {
        block_ = detail::copy_into_block(static_cast<const Node*>(other.block_), other.count_);
    } else if (other.children_ == Children::members) {
        block_ = detail::copy_into_block(static_cast<const Member*>(other.block_), other.count_);
    }
    children_ = block_ != nullptr ? other.children_ : Children::none;
    count_ = block_ != nullptr ? other.count_ : 0;
}

template <class T>
void Node::take_children(std::vector<T>& from, Children children) {
    release();
    const auto count = static_cast<std::uint32_t>(from.size());
    block_ = detail::move_into_block(from);
    if (block_ != nullptr) {
        children_ = children;
        count_ = count;
    }
}

inline void Node::set_items(std::vector<Node>& from) { take_children(from, Children::items); }

inline void Node::set_members(std::vector<Member>& from) { take_children(from, Children::members); }

}  // namespace vorn::doc
