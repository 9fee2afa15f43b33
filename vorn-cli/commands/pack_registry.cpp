// `vorn pack push` and `vorn pack pull`: the transport options in, one
// registry operation run to its end, the result out as lines or JSON.
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "vorn-cli/commands/mod.h"
#include "vorn-cli/commands/pack.h"
#include "vorn-core/oci/pack_pull.h"
#include "vorn-core/oci/pack_push.h"
#include "vorn-core/util/json_writer.h"

namespace vorn::cli {

namespace {

void print(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

// An empty span gives an empty list, so a run without CA files needs no case of its own.
oci::OciTransferOptions transfer_options(bool plain_http, std::span<const std::filesystem::path> ca_file) {
    return oci::OciTransferOptions{plain_http, {ca_file.begin(), ca_file.end()}};
}

// Fits a result type whose `write_json` takes the writer and can be called on a const object,
// which lets push and pull share one JSON path. The line feed is added here so that the output
// ends as a full line.
template <class Result>
void print_json(const Result& result) {
    json::Writer w;
    result.write_json(w);
    print(w.take() + "\n");
}

}  // namespace

Status cmd_pack_push(const std::filesystem::path& artifact, std::string_view reference, bool force, bool plain_http,
                     std::span<const std::filesystem::path> ca_file, bool json) {
    const oci::OciTransferOptions options = transfer_options(plain_http, ca_file);
    // The lambda borrows the arguments and `options` by reference, so they must stay alive until
    // the operation is over. A failure leaves through VORN_TRY before anything is printed.
    const oci::OciPushResult r =
        VORN_TRY(block_on_oci([&] { return oci::push_pack(artifact, reference, force, options); }));
    if (json) {
        print_json(r);
        return {};
    }
    // The leading word comes from the result's status, where pull has a fixed "pulled".
    print(fmt::format("{} pack {} {} -> {}\nartifact: {}\nmanifest: {}\nreference: {}\n", oci::status_name(r.status),
                      r.name, r.version, r.tag_reference, r.artifact_digest, r.manifest_digest, r.reference));
    return {};
}

Status cmd_pack_pull(std::string_view reference, const std::filesystem::path& output, bool plain_http,
                     std::span<const std::filesystem::path> ca_file, bool json) {
    const oci::OciTransferOptions options = transfer_options(plain_http, ca_file);
    const oci::OciPullResult r = VORN_TRY(block_on_oci([&] { return oci::pull_pack(reference, output, options); }));
    if (json) {
        print_json(r);
        return {};
    }
    // The output path is used twice: a pull of demo 1.0.0 into demo.pack prints "pulled pack demo
    // 1.0.0 -> demo.pack" and ends with "next: vorn pack verify demo.pack".
    print(fmt::format("pulled pack {} {} -> {}\nartifact: {}\nmanifest: {}\nreference: {}\nnext: vorn pack verify {}\n",
                      r.name, r.version, r.output, r.artifact_digest, r.manifest_digest, r.reference, r.output));
    return {};
}

}  // namespace vorn::cli
