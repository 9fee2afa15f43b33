/*
 * Downloads a pack artifact from a registry to a path where nothing exists yet. `pull_pack`
 * resolves the reference to a manifest digest, fetches that manifest and streams its first layer
 * through a callback into a `PullFile` in the output's folder. The size, the digest and the
 * annotations are checked on the closed file, and the move to the output comes last. An early
 * return destroys the `PullFile`, which deletes the temporary file, so a failed check needs no
 * clean-up code of its own.
 */
#include "vorn-core/oci/pack_pull.h"

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include "vorn-core/oci/pack_oci_manifest.h"
#include "vorn-core/oci/reference.h"
#include "vorn-core/oci/registry_auth.h"
#include "vorn-core/pack/artifact.h"
#include "vorn-core/util/json_writer.h"
#include "vorn-core/util/signal_cleanup.h"
#include "vorn-core/util/text_file.h"
#include "vorn-core/util/utf8.h"

namespace fs = std::filesystem;

namespace vorn::oci {

namespace {

// A new "vorn-oci-pull-XXXXXX" file (mode 0600) that is deleted unless it was
// moved into place, also when a signal ends the program.
class PullFile {
public:
    static Result<PullFile> create(const fs::path& folder) {
        // mkstemp replaces the X's in place, so the string has to be writable and afterwards holds
        // the real path.
        std::string name = (folder / "vorn-oci-pull-XXXXXX").string();
        // A signal's clean-up waits until the file is registered.
        const CleanupDeferred deferred;
        const int fd = ::mkstemp(name.data());
        if (fd < 0) return fail(VornError::from_io(std::error_code(errno, std::generic_category())));
        PullFile f;
        f.fd_ = fd;
        f.path_ = name;
        f.on_signal_ = SignalCleanup::remove_file(name);
        return f;
    }
    // The source is left with fd -1 and an empty path, so its destructor neither closes nor
    // unlinks. `std::exchange` matters for the string: a plain move would not promise an empty
    // one.
    PullFile(PullFile&& o) noexcept
        : fd_(std::exchange(o.fd_, -1)), path_(std::exchange(o.path_, {})), on_signal_(std::move(o.on_signal_)) {}
    PullFile& operator=(PullFile&&) = delete;
    // The signal registration is released last. Released before the unlink, a signal arriving in
    // between would leave the file behind.
    ~PullFile() {
        close();
        if (!path_.empty()) ::unlink(path_.c_str());
        on_signal_.release();
    }
    // One write call may take fewer bytes than offered, so the loop drops what was taken and
    // offers the rest. A result of 0 counts as failure, which keeps the loop from spinning without
    // progress.
    bool write(std::string_view piece) {
        while (!piece.empty()) {
            const ssize_t n = ::write(fd_, piece.data(), piece.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            piece.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }
    // Closes the file; its bytes are read back and verified before the move,
    // and every later read of the artifact verifies it again.
    Status finish() {
        // The field is cleared before the close, so the destructor cannot close the same number
        // again even if this close fails. Delayed write errors can show up here, hence the check
        // of the result.
        const int fd = std::exchange(fd_, -1);
        if (::close(fd) != 0) return fail(VornError::from_io(std::error_code(errno, std::generic_category())));
        return {};
    }
    // Moves the file to `target` unless something exists there.
    Status move_to(const fs::path& target) {
        // The kernel tests for the target and renames in one step, so a file that appeared during
        // the download is refused and not replaced.
        if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
            if (errno != EINVAL && errno != ENOSYS) return fail_errno();
            // A file system without the flag: a hard link refuses an existing
            // target in the same way.
            if (::link(path_.c_str(), target.c_str()) != 0) return fail_errno();
            ::unlink(path_.c_str());
        }
        // An empty path marks the file as handed over: the destructor then has nothing to unlink.
        path_.clear();
        on_signal_.release();
        return {};
    }
    const std::string& path() const { return path_; }

private:
    PullFile() = default;
    // Reads errno, so it has to be called directly after the failed call, before anything else can
    // change it.
    static std::unexpected<VornError> fail_errno() {
        return fail(VornError::make(ErrorKind::io, std::error_code(errno, std::generic_category()).message()));
    }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int fd_ = -1;
    std::string path_;
    SignalCleanup on_signal_;
};

// Follows symbolic links, so a dangling link counts as absent here. The final move still refuses
// one, because it looks at the link itself.
bool exists_following_links(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::status(path, ec));
}

}  // namespace

void OciPullResult::write_json(json::Writer& w) const {
    w.begin_object();
    w.key("name").string(name);
    w.key("version").string(version);
    w.key("artifactDigest").string(artifact_digest);
    w.key("manifestDigest").string(manifest_digest);
    // The key is left out, not written as null, when the pull named only a digest.
    if (tag_reference) w.key("tagReference").string(*tag_reference);
    w.key("reference").string(reference);
    w.key("output").string(output);
    w.end_object();
}

Result<OciPullResult> pull_pack(std::string_view text, const fs::path& output, const OciTransferOptions& options) {
    // Tested before any network use, so a pull that cannot end well downloads nothing. A file that
    // turns up later is caught by `move_to`.
    if (exists_following_links(output)) {
        return fail(VornError::make(ErrorKind::refused,
                                    fmt::format("refusing to overwrite existing pack artifact: {}", output.string())));
    }
    const Reference reference = VORN_TRY(parse_pull_reference(text));
    std::optional<std::string> tag_reference;
    // With both a tag and a digest, `whole` keeps both: the field then reads
    // registry/repository:tag@digest.
    if (reference.tag) tag_reference = reference.whole();

    RegistryClient client = VORN_TRY(registry_client(options));
    const RegistryCredentials credentials = VORN_TRY(registry_auth(reference.registry));
    auto resolved = client.fetch_manifest_digest(reference, credentials);
    if (!resolved) return fail(oci_error("resolve OCI pack reference", std::move(resolved.error())));
    // The same digest goes to the manifest fetch and into the result, so a caller that pulled by
    // tag also learns a fixed reference.
    const std::string manifest_digest = *resolved;
    const FetchedManifest fetched = VORN_TRY(fetch_pack_manifest(client, reference, credentials, manifest_digest));
    // Refers into `fetched`, which has to outlive it. `front` needs a non-empty list, so this line
    // counts on `fetch_pack_manifest` to return no manifest without a layer.
    const OciDescriptor& layer = fetched.manifest.layers.front();

    fs::path folder = output.parent_path();
    // A bare file name such as "tools.vornpack" has an empty parent path, which cannot be created
    // as a folder.
    if (folder.empty()) folder = ".";
    std::error_code ec;
    // Comes after the manifest fetch, so an unknown tag leaves no new folders behind.
    fs::create_directories(folder, ec);
    if (ec) return fail(VornError::from_io(ec));
    // The temporary file shares the output's folder and so its file system; neither a rename nor a
    // hard link works across two.
    PullFile temp = VORN_TRY(PullFile::create(folder));

    // The descriptor bounds the body: a registry that sends more is cut off
    // there instead of filling the disk.
    const auto expected = static_cast<std::uint64_t>(layer.size);
    std::uint64_t written = 0;
    bool too_long = false;
    auto downloaded = client.pull_blob(reference, credentials, layer.digest, [&](std::string_view piece) {
        // `written` never exceeds `expected`, so the subtraction cannot wrap, as a sum of
        // `written` and the piece size could. With 100 expected and 90 written, a piece of 10
        // passes and one of 11 stops the transfer.
        if (piece.size() > expected - written) {
            too_long = true;
            return false;
        }
        written += piece.size();
        return temp.write(piece);
    });
    // Looked at before `downloaded`, so a cut-off body is reported with its size as the reason and
    // not as a general transfer error.
    if (too_long) {
        return fail(VornError::make(
            ErrorKind::source, fmt::format("pulled OCI pack layer size mismatch: expected {}, received more than {}",
                                           layer.size, layer.size)));
    }
    if (!downloaded) return fail(oci_error("pull OCI pack layer", std::move(downloaded.error())));
    VORN_TRY(temp.finish());

    // The layer was hashed as it arrived; the artifact is checked by reading
    // the file once more, a piece at a time.
    std::error_code size_ec;
    const std::uint64_t received = fs::file_size(temp.path(), size_ec);
    if (size_ec) return fail(io_error_at("read", temp.path(), size_ec));
    // The callback stops a body that is too long; this finds one that ended early.
    if (received != static_cast<std::uint64_t>(layer.size)) {
        return fail(VornError::make(
            ErrorKind::source,
            fmt::format("pulled OCI pack layer size mismatch: expected {}, received {}", layer.size, received)));
    }
    const pack::VerifiedArtifact artifact = VORN_TRY(pack::verify_artifact(temp.path()));
    const std::string artifact_digest = "sha256:" + artifact.sha256;
    // `verify_artifact` looks at the file alone. This comparison ties the file to the layer that
    // the manifest names.
    if (artifact_digest != layer.digest) {
        return fail(VornError::corrupt(
            fmt::format("OCI layer digest {} does not match Vorn artifact digest {}", layer.digest, artifact_digest)));
    }
    VORN_TRY(validate_pack_annotations(fetched.manifest, artifact.metadata));

    if (auto moved = temp.move_to(output); !moved) {
        return fail(VornError::make(ErrorKind::io, fmt::format("could not persist pulled pack artifact {}: {}",
                                                               output.string(), moved.error().message)));
    }
    // The values follow the field order of the struct. Nearly all are strings, so two swapped ones
    // would still compile.
    return OciPullResult{artifact.metadata.name,
                         artifact.metadata.version,
                         artifact_digest,
                         manifest_digest,
                         std::move(tag_reference),
                         digest_reference(reference, manifest_digest),
                         utf8::lossy(output.string())};
}

}  // namespace vorn::oci
