#include "vorn-console/latest_models.h"

#include <algorithm>
#include <utility>

namespace vorn::console::views {

Result<std::shared_ptr<LatestModels>> LatestModels::follow(Store& store) {
    auto models = std::make_shared<LatestModels>();
    VORN_TRY(
        store.follow_latest([models](const ProjectRow& row, const nlohmann::json& body) { models->put(row, body); }));
    return models;
}

std::shared_ptr<const LatestModels::List> LatestModels::list() const {
    std::lock_guard lock(mutex_);
    return list_;
}

void LatestModels::put(ProjectRow row, const nlohmann::json& body) {
    ProjectModel model(std::move(row), body);
    std::lock_guard lock(mutex_);
    // A list that a request still reads is left to it: the change goes into
    // a copy (models share their data, so copying one is cheap).
    if (list_.use_count() > 1) list_ = std::make_shared<List>(*list_);
    List& list = *list_;
    const std::int64_t id = model.row().id;
    auto at = std::lower_bound(list.begin(), list.end(), id,
                               [](const ProjectModel& m, std::int64_t key) { return m.row().id < key; });
    if (at != list.end() && at->row().id == id) {
        *at = std::move(model);
    } else {
        list.insert(at, std::move(model));
    }
}

}  // namespace vorn::console::views
