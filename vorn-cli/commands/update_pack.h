// `vorn update` of a capability installed from a pack: the whole pack moves
// to a new artifact, from a file or from the registry it was installed from.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "vorn-core/lock/lockfile.h"
#include "vorn-core/model/error.h"
#include "vorn-core/oci/registry_client.h"

namespace vorn::pack {
struct PackArtifactMetadata;
}

namespace vorn::cli {

// What `vorn update` hands over for a pack member.
struct PackUpdateRequest {
    std::optional<std::filesystem::path> pack;  // --pack: a local artifact
    std::filesystem::path project_root;
    std::string name;                // the capability id, without a version request
    std::vector<std::string> agent;  // --harness values as typed
    oci::OciTransferOptions transfer;
    bool check = false;
    bool force = false;
};

// Updates every member of the pack that `request.name` came from, for every
// harness the pack is installed for, and prints what changed. Prints nothing
// when it fails.
Status cmd_update_pack(const PackUpdateRequest& request);

// The ids of the entries whose pack source has the pack name `name`, in
// lockfile order.
std::vector<std::string> pack_members(const Lockfile& lockfile, std::string_view name);

// The harness ids the members have targets for, ascending, each once.
std::vector<std::string> pack_update_targets(const Lockfile& lockfile, const std::vector<std::string>& members);

// The members and targets with local changes, in member then target order:
// "<id> (<harness>)" for an edited installed tree, "<id> (<harness>:
// <places>)" when harness entries were edited (`edited_harness_entries`),
// the tree's path first when it changed too; and their ids, each once.
struct DirtyMembers {
    std::vector<std::string> places;
    std::vector<std::string> ids;
    bool empty() const { return places.empty(); }
};

// The local changes of `members` in `targets`. Never fails.
DirtyMembers dirty_pack_members(const std::filesystem::path& root,
                                const std::map<std::string, CapabilityLockEntry>& capabilities,
                                const std::vector<std::string>& members, const std::vector<std::string>& targets);

// Prints the plan of an update to `new_version`: what each member would
// become (per capability of `metadata` when there is one, else "update" for
// every member) and whether local changes stand in the way. Reads vorn.lock
// again; its errors are returned.
Status report_pack_update_plan(const std::filesystem::path& root, const PackProvenance& installed,
                               std::string_view new_version, const std::vector<std::string>& members,
                               const pack::PackArtifactMetadata* metadata, const std::vector<std::string>& targets);

}  // namespace vorn::cli
