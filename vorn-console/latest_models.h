// The model of every project's latest report, kept in memory so that a
// request reads and parses no stored report that has not changed: built from
// the store when it is first followed, replaced whenever the store takes in
// a report for the project (a new one, or a refresh of the latest), and
// brought up to date with other writers of the database by
// `Store::refresh_latest`. A project whose latest report does not read or
// parse is left out, and its id kept. The texts of views over all projects
// are kept with the models until the next change.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "vorn-console/project_model.h"
#include "vorn-console/store.h"
#include "vorn-core/model/error.h"

namespace vorn::console::views {

// Told of a project left out because its latest report does not parse,
// once each time the store finds it so.
using OnUnreadable = std::function<void(const ProjectRow& project, const VornError& error)>;

class LatestModels final : public LatestFollower {
public:
    using List = std::vector<ProjectModel>;

    explicit LatestModels(OnUnreadable on_unreadable = {}) : on_unreadable_(std::move(on_unreadable)) {}

    // The models of the latest reports stored in `store` now, kept up to date
    // with every ingest of `store` from then on; the store's failure to read
    // them. Replaces any earlier follower of the store.
    static Result<std::shared_ptr<LatestModels>> follow(Store& store, OnUnreadable on_unreadable = {});

    // The models in project id order as they are now: a list that later
    // changes leave unchanged.
    std::shared_ptr<const List> list() const;

    // The ids of the projects left out now because their latest report
    // cannot be read, in ascending order.
    std::vector<std::int64_t> left_out() const;

    // The text that `render` makes of the current list, made once and kept
    // under `name` until the list changes.
    std::shared_ptr<const std::string> rendered(std::string_view name,
                                                const std::function<std::string(const List&)>& render) const;

    // Puts the model of `project` and `body` in place of the project's model.
    void put(const ProjectRow& project, const nlohmann::json& body) override;
    // Leaves the project out, notes it as left out, and tells `on_unreadable`.
    void unreadable(const ProjectRow& project, const VornError& error) override;
    // Leaves the project out.
    void gone(std::int64_t project_id) override;

private:
    // The list to change, with the texts made of it dropped; the caller
    // holds `mutex_`.
    List& change();
    // Takes the model of `project_id` out of the list; the caller holds
    // `mutex_`.
    void remove(std::int64_t project_id);

    OnUnreadable on_unreadable_;
    mutable std::mutex mutex_;
    std::shared_ptr<List> list_ = std::make_shared<List>();
    // The projects told unreadable and not put or gone since.
    std::set<std::int64_t> left_out_;
    // The texts made of `list_`, by name; emptied when it changes.
    mutable std::map<std::string, std::shared_ptr<const std::string>, std::less<>> rendered_;
};

}  // namespace vorn::console::views
