#include "vorn-console/latest_models.h"

#include <algorithm>
#include <utility>

namespace vorn::console::views {

namespace {

// Where the model of project `id` is or would go in `list`.
LatestModels::List::iterator place_of(LatestModels::List& list, std::int64_t id) {
    return std::lower_bound(list.begin(), list.end(), id,
                            [](const ProjectModel& m, std::int64_t key) { return m.row().id < key; });
}

}  // namespace

Result<std::shared_ptr<LatestModels>> LatestModels::follow(Store& store, OnUnreadable on_unreadable) {
    auto models = std::make_shared<LatestModels>(std::move(on_unreadable));
    VORN_TRY(store.follow_latest(models));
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

LatestModels::List& LatestModels::change() {
    rendered_.clear();
    // A list that a request still reads is left to it: the change goes into
    // a copy (models share their data, so copying one is cheap).
    if (list_.use_count() > 1) list_ = std::make_shared<List>(*list_);
    return *list_;
}

std::vector<std::int64_t> LatestModels::left_out() const {
    std::lock_guard lock(mutex_);
    return {left_out_.begin(), left_out_.end()};
}

void LatestModels::put(const ProjectRow& project, const nlohmann::json& body) {
    ProjectModel model(project, body);
    std::lock_guard lock(mutex_);
    left_out_.erase(project.id);
    List& list = change();
    auto at = place_of(list, project.id);
    if (at != list.end() && at->row().id == project.id) {
        *at = std::move(model);
    } else {
        list.insert(at, std::move(model));
    }
}

void LatestModels::unreadable(const ProjectRow& project, const VornError& error) {
    {
        std::lock_guard lock(mutex_);
        remove(project.id);
        left_out_.insert(project.id);
    }
    if (!on_unreadable_) return;
    // The project is out either way; a note that cannot be made is not
    // retried.
    try {
        on_unreadable_(project, error);
    } catch (...) {
    }
}

void LatestModels::gone(std::int64_t project_id) {
    std::lock_guard lock(mutex_);
    left_out_.erase(project_id);
    remove(project_id);
}

void LatestModels::remove(std::int64_t project_id) {
    auto at = place_of(*list_, project_id);
    if (at == list_->end() || at->row().id != project_id) return;
    List& list = change();
    list.erase(place_of(list, project_id));
}

}  // namespace vorn::console::views
