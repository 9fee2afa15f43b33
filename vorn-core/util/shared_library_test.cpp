/*
 * Exercises the loading mechanism against the C library: the table built from a macro list, and
 * the error texts for a missing library, a missing symbol and a check made by the caller.
 */
#include "vorn-core/util/shared_library.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace vorn {
namespace {

// A table over the C library, made as every library's table is made.
#define TEST_LIBC_FUNCTIONS(X) \
    X(length, strlen)          \
    X(compare, strcmp)

// Expands to one pointer per pair, such as decltype(&::strlen) length = nullptr.
struct LibcApi {
    TEST_LIBC_FUNCTIONS(VORN_LIBRARY_FIELD)
};

TEST(SharedLibrary, TheListMakesEveryFieldAndBindsIt) {
    auto opened = SharedLibrary::open("libc.so.6", "libc");
    ASSERT_TRUE(opened) << opened.error().message;
    // The bind macro expands to library.bind("strlen", api.length), so these two locals must be
    // named library and api.
    SharedLibrary& library = *opened;
    LibcApi api;
    TEST_LIBC_FUNCTIONS(VORN_LIBRARY_BIND)
    ASSERT_TRUE(library.bound());
    EXPECT_EQ(api.length("four"), 4u);
    EXPECT_LT(api.compare("a", "b"), 0);
}

TEST(SharedLibrary, AMissingLibraryIsAnErrorNamingIt) {
    auto library = SharedLibrary::open("libvorn-no-such-library.so.7", "libnothing");
    ASSERT_FALSE(library);
    EXPECT_EQ(library.error().kind, ErrorKind::io);
    // The text after the library's name comes from dlerror, so this expects glibc's wording.
    EXPECT_EQ(library.error().message,
              "could not load libnothing: libvorn-no-such-library.so.7: cannot open shared object file: No such file "
              "or directory");
}

// A miss does not stop later bindings: strlen is still bound after two failures, a missing
// symbol's slot keeps its null, and bound names only the first one missing.
TEST(SharedLibrary, TheFirstMissingSymbolIsTheError) {
    auto library = SharedLibrary::open("libc.so.6", "libc");
    ASSERT_TRUE(library) << library.error().message;
    decltype(&::strlen) first = nullptr;
    decltype(&::strlen) second = nullptr;
    decltype(&::strlen) found = nullptr;
    library->bind("vorn_no_such_function", first);
    library->bind("vorn_nor_this_one", second);
    library->bind("strlen", found);
    const Status bound = library->bound();
    ASSERT_FALSE(bound);
    EXPECT_EQ(bound.error().message, "could not load libc: libc has no vorn_no_such_function");
    EXPECT_EQ(first, nullptr);
    EXPECT_NE(found, nullptr);
}

TEST(SharedLibrary, FailureNamesTheLibrary) {
    auto library = SharedLibrary::open("libc.so.6", "libc");
    ASSERT_TRUE(library) << library.error().message;
    const VornError error = library->failure("version 1.0 is too old");
    EXPECT_EQ(error.kind, ErrorKind::io);
    EXPECT_EQ(error.message, "could not load libc: version 1.0 is too old");
}

}  // namespace
}  // namespace vorn
