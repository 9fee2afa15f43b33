#include "vorn-core/report/report_texts.h"

#include <string>

#include <gtest/gtest.h>

#include "vorn-core/util/utf8.h"

namespace vorn {
namespace {

TEST(ReportTexts, AFreeTextIsCutAtACharacterWithItsMark) {
    // One-, two-, three- and four-byte characters, each placed so that the
    // bound falls inside one of them.
    for (const std::string unit : {"a", "\u00e9", "\u20ac", "\U0001F600"}) {
        for (std::size_t offset = 0; offset < unit.size(); ++offset) {
            SCOPED_TRACE(unit + " at " + std::to_string(offset));
            std::string text(offset, 'x');
            while (text.size() < 3 * kReportFreeTextBytes) text += unit;
            const std::string cut = cut_free_text(text);
            EXPECT_LE(cut.size(), kReportFreeTextBytes);
            EXPECT_TRUE(utf8::is_valid(cut));
            const std::size_t mark = cut.rfind("… [cut: ");
            ASSERT_NE(mark, std::string::npos);
            EXPECT_GE(mark, kReportFreeTextBytes - 32);
            EXPECT_EQ(cut.substr(0, mark), text.substr(0, mark));
            EXPECT_EQ(cut.substr(mark), "… [cut: " + std::to_string(text.size() - mark) + " more bytes]");
        }
    }
    const std::string at_bound(kReportFreeTextBytes, 'a');
    EXPECT_EQ(cut_free_text(at_bound), at_bound);
}

TEST(ReportTexts, ShortTextsAndNamesAreRefusedFreeTextsCut) {
    const std::string long_text(kReportShortTextBytes + 1, 'x');
    nlohmann::json value = {{"lockfile",
                             {{"capabilities",
                               {{{"name", "fmt"},
                                 {"description", std::string(kReportFreeTextBytes * 2, 'd')},
                                 {"parameters", {{"name", long_text}, {"enum", {long_text}}}},
                                 {"server", {{"args", {"-y", long_text}}}}}}}}}};
    EXPECT_EQ(bound_report_texts(value), std::nullopt);
    const nlohmann::json& capability = value["lockfile"]["capabilities"][0];
    EXPECT_LE(capability["description"].get<std::string>().size(), kReportFreeTextBytes);
    // Texts below a free member and in its lists are free texts too.
    EXPECT_EQ(capability["parameters"]["name"], long_text);
    EXPECT_EQ(capability["server"]["args"][1], long_text);

    value["lockfile"]["capabilities"][0]["version"] = long_text;
    EXPECT_EQ(bound_report_texts(value), "lockfile.capabilities[0].version is longer than 4096 bytes");
    value["lockfile"]["capabilities"][0]["version"] = "1.0.0";
    value["lockfile"]["capabilities"][0]["description"] = std::string("a\0b", 3);
    EXPECT_EQ(bound_report_texts(value), "lockfile.capabilities[0].description holds a NUL character");
    value["lockfile"]["capabilities"][0]["description"] = "ok";
    value["lockfile"]["capabilities"][0]["parameters"][long_text] = 1;
    EXPECT_EQ(bound_report_texts(value),
              "lockfile.capabilities[0].parameters has a member name that is longer than 4096 bytes");
}

}  // namespace
}  // namespace vorn
