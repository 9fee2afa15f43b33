/*
 * Keys are created, revoked, checked and listed here, all in the keys table. The table receives a
 * key's SHA-256 digest, not its text, so create_key's return value is the one chance to see it,
 * and verify_key finds a key by hashing what it is given. The Store methods share one connection
 * and hold the state's mutex while they use it, which also keeps a statement and the change count
 * read after it together. The list of keys can then be rendered as JSON text or as a JSON value.
 */
#include <cerrno>
#include <cstring>

#include <fmt/format.h>
#include <sqlite3.h>
#include <sys/random.h>

#include "vorn-console/store.h"
#include "vorn-console/store_state.h"
#include "vorn-core/util/ascii.h"
#include "vorn-core/util/json_writer.h"
#include "vorn-core/util/utc_time.h"

namespace vorn::console {

namespace {

// Length is counted in bytes: 64 pass, 65 do not. The allowed characters include no space or
// quote, so a name can stand as it is in the command that create_key's hint suggests.
bool valid_key_name(std::string_view name) {
    if (name.empty() || name.size() > 64) return false;
    for (char c : name) {
        bool ok = ascii::is_alnum(c) || c == '-' || c == '_' || c == '.';
        if (!ok) return false;
    }
    return true;
}

// 32 bytes from the kernel's random source.
Result<std::string> random_key_bytes() {
    unsigned char bytes[32];
    std::size_t got = 0;
    // getrandom may return fewer bytes than asked for, so the loop continues after those it has:
    // with 20 in hand it asks for the other 12.
    while (got < sizeof bytes) {
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            // An interrupted call delivered nothing, so the same request is repeated; any other
            // error ends without a key.
            if (errno == EINTR) continue;
            return fail(VornError::make(ErrorKind::internal,
                                        fmt::format("no random bytes for a key: {}", std::strerror(errno))));
        }
        got += static_cast<std::size_t>(n);
    }
    std::string hex;
    hex.reserve(64);
    // Padding to two digits keeps the length at 64: a byte of 10 becomes "0a", not "a".
    for (unsigned char b : bytes) hex += fmt::format("{:02x}", b);
    return hex;
}

}  // namespace

// Checks the name and repository before drawing random bytes or taking the lock, so bad input
// never reaches the database. The result is "vornc_" and 64 hex digits, 70 characters in all.
Result<std::string> Store::create_key(std::string_view name, const std::optional<std::string>& repository) {
    if (!valid_key_name(name)) {
        return fail(VornError::usage(fmt::format("'{}' is not a valid key name", name))
                        .with_hint("use 1 to 64 letters, digits, '-', '_' or '.'"));
    }
    std::optional<std::string> binding;
    if (repository) {
        // The normalized form is what gets stored, not the text as typed; the error below quotes
        // the typed text so that the user recognises it.
        binding = normalize_remote(*repository);
        if (binding->find('/') == std::string::npos) {
            return fail(VornError::usage(fmt::format("'{}' does not name a repository", *repository))
                            .with_hint("use host/owner/name, such as github.com/acme/web"));
        }
    }
    std::string key = "vornc_" + VORN_TRY(random_key_bytes());

    std::lock_guard lock(state_->mutex);
    std::string digest = sha256_hex(key);
    std::string now = utc_now_text();
    sqlite::Statement insert = VORN_TRY(
        state_->conn.prepare("INSERT INTO keys (name, sha256, created_at, repository) VALUES (?1, ?2, ?3, ?4)"));
    insert.bind(1, name).bind(2, std::string_view(digest)).bind(3, std::string_view(now)).bind(4, binding);
    // The insert itself finds out whether the name is taken, so no lookup has to come first and no
    // other writer can slip in between. Other errors are passed on unchanged.
    if (auto done = insert.run(); !done) {
        const sqlite::SqliteError* e = sqlite::sqlite_error_of(done.error());
        if (e != nullptr && e->primary_code() == SQLITE_CONSTRAINT) {
            return fail(
                VornError::make(ErrorKind::refused, fmt::format("a key named '{}' already exists", name))
                    .with_hint(fmt::format("run 'vorn console key revoke {}' first, or pick another name", name)));
        }
        return fail(done.error());
    }
    return key;
}

Status Store::revoke_key(std::string_view name) {
    std::lock_guard lock(state_->mutex);
    sqlite::Statement remove = VORN_TRY(state_->conn.prepare("DELETE FROM keys WHERE name = ?1"));
    remove.bind(1, name);
    VORN_TRY(remove.run());
    // Deleting no row is a success to SQLite, so the change count is what tells an unknown name
    // apart. It must be read before another statement changes rows on this connection.
    if (state_->conn.changes() == 0) {
        return fail(VornError::make(ErrorKind::not_found, fmt::format("no key named '{}'", name))
                        .with_hint("run 'vorn console key list' to see the names"));
    }
    return {};
}

// An empty optional means that the key grants nothing; an error means that the database could not
// answer. Callers need to keep the two apart.
Result<std::optional<KeyGrant>> Store::verify_key(std::string_view key) {
    std::string digest = sha256_hex(key);
    std::lock_guard lock(state_->mutex);
    KeyGrant grant;
    {
        sqlite::Statement lookup =
            VORN_TRY(state_->conn.prepare("SELECT name, repository FROM keys WHERE sha256 = ?1"));
        lookup.bind(1, std::string_view(digest));
        if (!VORN_TRY(lookup.step())) return std::optional<KeyGrant>();
        grant.name = VORN_TRY(lookup.text(0));
        grant.repository = VORN_TRY(lookup.optional_text(1));
        // The lookup's read ends here. A write made while it still read could
        // not wait for another writer: the database refuses at once to turn a
        // read that another server's commit has overtaken into a write.
    }

    // Stamped before the caller checks anything further, as a write of its
    // own that waits its turn; a key revoked in between grants nothing.
    std::string now = utc_now_text();
    sqlite::Statement stamp = VORN_TRY(state_->conn.prepare("UPDATE keys SET last_used_at = ?2 WHERE sha256 = ?1"));
    stamp.bind(1, std::string_view(digest)).bind(2, std::string_view(now));
    VORN_TRY(stamp.run());
    // The mutex keeps out a revocation through this store, but another connection may have deleted
    // the row since the lookup. No row stamped then means no grant.
    if (state_->conn.changes() == 0) return std::optional<KeyGrant>();
    return std::optional<KeyGrant>(std::move(grant));
}

Result<std::uint64_t> Store::key_count() {
    std::lock_guard lock(state_->mutex);
    sqlite::Statement count = VORN_TRY(state_->conn.prepare("SELECT COUNT(*) FROM keys"));
    // COUNT(*) gives a row even for an empty table, so a missing row is an error rather than a
    // zero.
    if (!VORN_TRY(count.step())) return fail(db_error(SQLITE_ERROR, "no count row"));
    return static_cast<std::uint64_t>(VORN_TRY(count.int64(0)));
}

// Keys created at the same time are ordered by name, which keeps the listing stable. A column that
// fails to read fails the whole call, so no partial list is returned.
Result<std::vector<KeyInfo>> Store::keys() {
    std::lock_guard lock(state_->mutex);
    sqlite::Statement list =
        VORN_TRY(state_->conn.prepare("SELECT name, repository, created_at, last_used_at FROM keys\n"
                                      "                 ORDER BY created_at, name"));
    std::vector<KeyInfo> out;
    while (VORN_TRY(list.step())) {
        KeyInfo& key = out.emplace_back();
        key.name = VORN_TRY(list.text(0));
        key.repository = VORN_TRY(list.optional_text(1));
        key.created_at = VORN_TRY(list.text(2));
        key.last_used_at = VORN_TRY(list.optional_text(3));
    }
    return out;
}

namespace {

// Writes null for a missing value instead of leaving it out. The caller must have written the
// member's key just before.
void optional_string(json::Writer& w, const std::optional<std::string>& value) {
    if (value) {
        w.string(*value);
    } else {
        w.null();
    }
}

}  // namespace

std::string keys_json(const std::vector<KeyInfo>& keys) {
    json::Writer w(json::Writer::Style::pretty);
    w.begin_array();
    for (const KeyInfo& k : keys) {
        w.begin_object().key("name").string(k.name).key("repository");
        optional_string(w, k.repository);
        w.key("createdAt").string(k.created_at).key("lastUsedAt");
        optional_string(w, k.last_used_at);
        w.end_object();
    }
    w.end_array();
    return w.take();
}

// Uses the same member names as keys_json, so a change to one belongs in the other. Order differs:
// a plain nlohmann value sorts its keys, putting createdAt first, while keys_json starts with
// name.
nlohmann::json to_json(const KeyInfo& key) {
    return nlohmann::json{{"name", key.name},
                          {"repository", optional_json(key.repository)},
                          {"createdAt", key.created_at},
                          {"lastUsedAt", optional_json(key.last_used_at)}};
}

}  // namespace vorn::console
