// The model of every project's latest report, kept in memory so that a
// request never reads or parses a stored report: built from the store when
// it is first followed and replaced whenever the store takes in a report for
// the project (a new one, or a refresh of the latest).
#pragma once

#include <memory>
#include <mutex>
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

private:
    // Puts the model of `row` and `body` in place of the project's model.
    void put(ProjectRow row, const nlohmann::json& body);

    mutable std::mutex mutex_;
    std::shared_ptr<List> list_ = std::make_shared<List>();
};

}  // namespace vorn::console::views
