#include "vorn-core/tool.h"

#include "vorn-core/util/doc_read.h"
#include "vorn-core/util/json_writer.h"
#include "vorn-core/util/toml_writer.h"

namespace vorn {

std::string default_cwd() { return "."; }

Result<ImplementationConfig> read_implementation(const doc::Cursor& c) {
    ImplementationConfig impl;
    VORN_TRY(doc::read_struct(c, "ImplementationConfig",
                              {doc::req("language", impl.language), doc::req("entrypoint", impl.entrypoint),
                               doc::def("mcp", impl.mcp), doc::def("runtime_deps", impl.runtime_deps)}));
    return impl;
}

Result<HookConfig> read_hook(const doc::Cursor& c) {
    HookConfig hook;
    VORN_TRY(doc::read_struct(c, "HookConfig",
                              {doc::req("event", hook.event), doc::req("command", hook.command),
                               {"working_directory", false, [&](const doc::Cursor& v) -> Status {
                                    hook.working_directory = VORN_TRY(doc::read_string(v));
                                    return {};
                                }}}));
    return hook;
}

void add_implementation_toml(toml::Table& table, const ImplementationConfig& impl) {
    toml::Table t;
    t.set("language", impl.language);
    t.set("entrypoint", impl.entrypoint);
    t.set("mcp", impl.mcp);
    t.set("runtime_deps", toml::string_array(impl.runtime_deps));
    table.set("implementation", std::move(t));
}

void add_hook_toml(toml::Table& table, const HookConfig& hook) {
    toml::Table t;
    t.set("event", hook.event);
    t.set("command", hook.command);
    t.set("working_directory", hook.working_directory);
    table.set("hook", std::move(t));
}

void write_implementation_json(json::Writer& w, const ImplementationConfig& impl) {
    w.begin_object();
    w.key("language").string(impl.language);
    w.key("entrypoint").string(impl.entrypoint);
    w.key("mcp").boolean(impl.mcp);
    w.key("runtime_deps").begin_array();
    for (const auto& d : impl.runtime_deps) w.string(d);
    w.end_array();
    w.end_object();
}

}  // namespace vorn
