// The model of every project's latest report, kept in memory so that a
// request never reads or parses a stored report: built from the store when
// it is first followed and replaced whenever the store takes in a report for
// the project (a new one, or a refresh of the latest). The texts of views
// over all projects are kept with the models until the next change.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "vorn-console/project_model.h"
#include "vorn-console/store.h"
#include "vorn-core/model/error.h"

namespace vorn::console::views {

class LatestModels {
public:
    using List = std::vector<ProjectModel>;

    // The models of the latest reports stored in `store` now, kept up to date
    // with every ingest of `store` from then on; the store's failure to read
    // them. Replaces any earlier follower of the store.
    static Result<std::shared_ptr<LatestModels>> follow(Store& store);

    // The models in project id order as they are now: a list that later
    // ingests leave unchanged.
    std::shared_ptr<const List> list() const;

    // The text that `render` makes of the current list, made once and kept
    // under `name` until the list changes.
    std::shared_ptr<const std::string> rendered(std::string_view name,
                                                const std::function<std::string(const List&)>& render) const;

private:
    // Puts the model of `row` and `body` in place of the project's model.
    void put(ProjectRow row, const nlohmann::json& body);

    mutable std::mutex mutex_;
    std::shared_ptr<List> list_ = std::make_shared<List>();
    // The texts made of `list_`, by name; emptied when it changes.
    mutable std::map<std::string, std::shared_ptr<const std::string>, std::less<>> rendered_;
};

}  // namespace vorn::console::views
