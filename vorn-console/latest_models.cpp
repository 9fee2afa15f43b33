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

std::shared_ptr<const std::string> LatestModels::rendered(std::string_view name,
                                                          const std::function<std::string(const List&)>& render) const {
    std::shared_ptr<const List> list;
    {
        std::lock_guard lock(mutex_);
        if (auto it = rendered_.find(name); it != rendered_.end()) return it->second;
        list = list_;
    }
    auto text = std::make_shared<const std::string>(render(*list));
    std::lock_guard lock(mutex_);
    // Kept only while the list it was made of is still the current one (a
    // change never alters a list that is held, here by `list`).
    if (list_ == list) rendered_.insert_or_assign(std::string(name), text);
    return text;
}

void LatestModels::put(ProjectRow row, const nlohmann::json& body) {
    ProjectModel model(std::move(row), body);
    std::lock_guard lock(mutex_);
    rendered_.clear();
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
