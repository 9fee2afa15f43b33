#include "vorn-core/util/toml_edit.h"

#include <fmt/format.h>

#include "vorn-core/util/toml_edit_internal.h"
#include "vorn-core/util/toml_reader.h"

namespace vorn::toml_edit {

using namespace detail;

// ---------------------------------------------------------------------------
// Document

struct Document::State {
    DocState doc;
    std::unique_ptr<Item> root;
};

Document::Document() : s_(std::make_unique<State>()) {
    s_->root = make_table(TableKind::root, &s_->doc);
    s_->doc.sections.push_back(s_->root.get());
}
Document::~Document() = default;
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;

Result<Document> Document::parse(std::string_view text) {
    // The reader is the one door to the TOML library: it holds the guard
    // against keys nested deeper than the library's parser can recurse.
    VORN_TRY(toml::parse(text));
    Document doc;
    if (auto err = parse_into(text, doc.s_->doc, doc.s_->root.get()))
        return fail(VornError::corrupt(fmt::format("unsupported TOML layout: {}", *err)));
    // The tree must give back the very bytes read; anything else is refused
    // rather than risk rewriting text the caller did not ask to change.
    if (doc.render() != text)
        return fail(VornError::corrupt("unsupported TOML layout: the document does not render back unchanged"));
    return doc;
}

std::string Document::render() const { return render_doc(s_->doc); }
Item& Document::root() { return *s_->root; }
const Item& Document::root() const { return *s_->root; }

}  // namespace vorn::toml_edit
