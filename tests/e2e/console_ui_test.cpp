// The console's UI in a real browser: headless Chromium loads the pages that
// `vorn console serve` answers, over loopback, and the tests read the drawn
// DOM, the browser's log (for content-security-policy refusals) and
// screenshots. The interactions (clicks, Theme, Audit filters, fast
// navigation) run through playwright-core, a pinned test peer.
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/support/console_server.h"
#include "tests/support/peers.h"
#include "tests/support/run.h"
#include "tests/support/temp_dir.h"

namespace vorn::test {
namespace {

namespace fs = std::filesystem;

// REQUIRE_CHROMIUM checks this path, sandbox.run starts it and the interaction script receives it,
// so every test here uses the same browser.
constexpr const char* kChromium = "/usr/bin/chromium";

// CI runs as root, so the sandbox is off; nothing leaves loopback.
const std::vector<std::string> kChromiumFlags = {
    "--headless",
    "--no-sandbox",
    "--disable-background-networking",
    "--disable-component-update",
    "--no-first-run",
    "--disable-gpu",
    "--hide-scrollbars",
    "--enable-logging=stderr",
    "--v=0",
};

// One page load: dom is what Chromium wrote to standard output, log what it wrote to standard
// error, where --enable-logging=stderr sends the page's console messages.
struct Loaded {
    std::string dom;
    std::string log;
};

// Loads `url` with `--dump-dom` after the page's requests have settled.
Loaded dump_dom(const Sandbox& sandbox, const std::string& url, int width = 1280) {
    // A new profile for each load keeps caches and stored settings from reaching the next page. It
    // has to live until the browser has ended.
    TempDir profile;
    std::vector<std::string> args = kChromiumFlags;
    args.push_back("--user-data-dir=" + profile.path().string());
    args.push_back("--window-size=" + std::to_string(width) + ",900");
    // Gives the page 3000 ms of virtual time for its requests and timers before the dump; without
    // it the dump could be taken before the scripts have drawn the view.
    args.push_back("--virtual-time-budget=3000");
    args.push_back("--dump-dom");
    args.push_back(url);
    CommandResult r = sandbox.run(kChromium, args);
    // EXPECT and not ASSERT, because ASSERT returns without a value and this function must return
    // one. The caller therefore goes on with whatever was printed.
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return {r.out, r.err};
}

// The visible text of a dumped document: tags dropped, entities of the
// escaping routine decoded, white space collapsed.
std::string text_of(const std::string& dom) {
    // A line-break opportunity is no text; every other tag separates words.
    std::string text = std::regex_replace(dom, std::regex("<wbr>"), "");
    // Must run before the entities are decoded: "<b>a</b>&lt;i&gt;" becomes " a &lt;i&gt;" here
    // and " a <i>" below. In the other order the escaped "<i>" would be dropped as a tag.
    text = std::regex_replace(text, std::regex("<[^>]*>"), " ");
    // "&amp;" comes last so that nothing is decoded twice: "&amp;lt;" ends as "&lt;", the text the
    // page shows, and not as "<".
    for (const auto& [entity, ch] : std::vector<std::pair<std::string, std::string>>{
             {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&nbsp;", " "}, {"&amp;", "&"}}) {
        // The search goes on behind the character just put in, so a decoded "&" is not read again
        // as the start of an entity: "&amp;amp;" gives "&amp;".
        for (std::size_t at = text.find(entity); at != std::string::npos; at = text.find(entity, at + ch.size())) {
            text.replace(at, entity.size(), ch);
        }
    }
    // Neighbouring tags leave runs of spaces. With those collapsed, an expected text can span
    // several elements, as "Reports stored 3" does.
    text = std::regex_replace(text, std::regex("\\s+"), " ");
    return text;
}

// The inner HTML of the element with id `id` (no nesting of that tag name
// inside it is assumed beyond what the regex allows).
std::string element(const std::string& dom, const std::string& open_tag, const std::string& close_tag) {
    // open_tag may be only the start of a tag, such as "<main", so the result begins with the tag
    // and its attributes. It ends before the first close_tag after that. An element that is not
    // found gives an empty string, one that is not closed gives the rest of the document.
    auto start = dom.find(open_tag);
    if (start == std::string::npos) return {};
    auto end = dom.find(close_tag, start);
    return dom.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Counts matches that do not overlap. needle must not be empty: the search would then stay at the
// same place and never end.
std::size_t count_of(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
    return n;
}

// Returns the title as it stands in the HTML, with entities left encoded, or an empty string when
// there is none.
std::string title_of(const std::string& dom) {
    std::smatch m;
    return std::regex_search(dom, m, std::regex("<title>([^<]*)</title>")) ? std::string(m[1]) : std::string();
}

// Reads the browser's log and not the DOM, so a page that looks right still fails when a resource
// was refused or a script threw an exception nobody caught.
void expect_no_policy_violation(const Loaded& page, const std::string& what) {
    EXPECT_EQ(page.log.find("Content Security Policy"), std::string::npos) << what << "\n" << page.log;
    EXPECT_EQ(page.log.find("Uncaught"), std::string::npos) << what << "\n" << page.log;
}

// A macro, because ASSERT_EQ returns from the function it is written in: from a helper it would
// leave only the helper, and the test would run on. A missing browser is a failure here, not a
// skip.
#define REQUIRE_CHROMIUM()                                                                                            \
    do {                                                                                                              \
        ASSERT_EQ(::access(kChromium, X_OK), 0)                                                                       \
            << "chromium is not installed: run scripts/install-deps.sh test, which installs Debian's chromium (make " \
               "test does)";                                                                                          \
    } while (false)

// One view and what it must show. name becomes part of the test's name, so it has to be unique and
// hold only letters, digits and underscores. fragment is added after the server's "/". An empty
// row_marker means that no rows are counted.
struct ViewCase {
    const char* name;
    std::string fragment;
    std::string title;
    std::vector<std::string> texts;  // each must appear in the work area's text
    std::string row_marker;          // counted in the work area's HTML
    std::size_t rows = 0;
};

// GoogleTest finds this by argument type and prints the fragment when a case fails; otherwise it
// would print the bytes of the struct.
void PrintTo(const ViewCase& c, std::ostream* os) { *os << c.fragment; }

class DemoView : public testing::TestWithParam<ViewCase> {};

TEST_P(DemoView, DrawsHeadingsCountsAndRows) {
    REQUIRE_CHROMIUM();
    const ViewCase& c = GetParam();
    Sandbox sandbox;
    // Port 0 lets the system choose a free port, so tests can run side by side; base_url() gives
    // the address in use.
    ConsoleServer server(sandbox, {"--addr", "127.0.0.1:0", "--demo"});
    ASSERT_TRUE(server.failure().empty()) << server.failure();
    Loaded page = dump_dom(sandbox, server.base_url() + "/" + c.fragment);
    expect_no_policy_violation(page, c.fragment);

    EXPECT_EQ(title_of(page.dom), c.title) << c.fragment;
    // Only the work area is searched, so a word such as "Projects" in the navigation cannot
    // satisfy a view's own texts. Markers are counted in the HTML, texts are looked up in the
    // decoded text.
    std::string main = element(page.dom, "<main", "</main>");
    std::string text = text_of(main);
    for (const std::string& t : c.texts) EXPECT_NE(text.find(t), std::string::npos) << t << "\nin: " << text;
    // The guard also keeps an empty marker away from count_of, which would not return.
    if (!c.row_marker.empty()) {
        EXPECT_EQ(count_of(main, c.row_marker), c.rows) << c.row_marker << "\nin: " << main;
    }

    // The chrome of every view: the sample-data chip, the nav counts (projects,
    // distinct capabilities, policy rules not enforced in the bad tone).
    std::string nav = element(page.dom, "<nav id=\"nav\"", "</nav>");
    EXPECT_NE(nav.find(R"(<span>Projects</span><span class="count-nav">6</span>)"), std::string::npos) << nav;
    EXPECT_NE(nav.find(R"(<span>Capabilities</span><span class="count-nav">13</span>)"), std::string::npos) << nav;
    EXPECT_NE(nav.find(R"(<span>Policies</span><span class="count-nav bad">2</span>)"), std::string::npos) << nav;
    // "count-nav" matches the plain class and "count-nav bad" once each, so 3 means that no other
    // entry carries a count.
    EXPECT_EQ(count_of(nav, "count-nav"), 3u) << nav;
    // The ">" right after the title shows that the chip has no hidden attribute;
    // FreshStoreShowsTheEmptyConsoleBlock looks for the same tag with it.
    EXPECT_NE(page.dom.find(R"(<span id="demo-chip" class="chip" title="Started with vorn console serve --demo">)"),
              std::string::npos);
}

// Texts and counts are tied to the sample data behind --demo: when that data changes, these cases,
// the navigation counts above and the rows in ScreenshotsAtDesktopAndPhoneWidth change together.
// An unknown route still gets a title from its fragment ("#/nowhere" gives "Nowhere - Vorn
// Console"), while a view whose data cannot be loaded has the bare "Vorn Console".
INSTANTIATE_TEST_SUITE_P(
    Console, DemoView,
    testing::Values(
        ViewCase{"dashboard",
                 "",
                 "Dashboard - Vorn Console",
                 {"Dashboard", "6 projects in 5 repositories", "13 distinct capabilities", "5 harnesses in use",
                  "2 edited by hand (drift)", "4 behind the newest version", "2 policy rules not enforced",
                  "Needs attention 5 of 6 projects", "1 capability edited by hand", "Recent changes", "All events",
                  "vorn console publish --all"},
                 "<tr class=\"link\"",
                 5},
        ViewCase{"dashboard_events", "#/dashboard", "Dashboard - Vorn Console", {"Recent changes"}, "<li>", 6},
        ViewCase{"projects",
                 "#/projects",
                 "Projects - Vorn Console",
                 {"A project is one folder with a vorn.lock. A monorepo publishes one project per app.", "payments-api",
                  "github.com/acme/web · apps/checkout", "Claude Code", "policy gap", "uncommitted changes"},
                 "<tr class=\"link\"",
                 6},
        // Eleven inventory rows of payments-api group into six, one per capability.
        ViewCase{"project",
                 "#/projects/1",
                 "Projects - Vorn Console",
                 {"Projects / payments-api", "Capabilities from vorn.lock at 4f2a91c", "Latest report",
                  "Reports stored 3", "Policy rules not enforced", "infra-guardrails rule 4 on Codex", "Timeline",
                  "Report history 3 stored", "newest 1.4.2"},
                 "<td class=\"\"><div><a class=\"cap\"",
                 6},
        ViewCase{"capabilities",
                 "#/capabilities",
                 "Capabilities - Vorn Console",
                 {"Every capability across projects, with the versions in use.", "All types", "2.3.0 × 3", "mixed"},
                 "<tr class=\"link\"",
                 13},
        ViewCase{"capabilities_of_a_type",
                 "#/capabilities?type=skill",
                 "Capabilities - Vorn Console",
                 {"code-review", "frontend-design"},
                 "<span class=\"badge\">skill</span>",
                 5},
        ViewCase{
            "capability",
            "#/capabilities/skill/code-review",
            "Capabilities - Vorn Console",
            {"Capabilities / code-review", "skill used in 4 projects", "Where it is used", "History", "newest 2.3.0"},
            "<td class=\"\">Claude Code</td>",
            4},
        ViewCase{"harnesses",
                 "#/harnesses",
                 "Harnesses - Vorn Console",
                 {"Which projects install capabilities for which harness.", "Claude Code", "Open Agents", "Projects"},
                 "<tr class=\"link\"",
                 6},
        ViewCase{"policies",
                 "#/policies",
                 "Policies - Vorn Console",
                 {"Rules not enforced", "recorded with --accept-unenforced; vorn check --strict fails on these",
                  "infra-guardrails rule 4", "Projects without a policy 2", "1 gap", "1.2.0 × 3, 1.1.0 × 1"},
                 "<tr class=\"link\"",
                 2},
        ViewCase{"audit",
                 "#/audit",
                 "Audit - Vorn Console",
                 {"Computed from consecutive reports of each project.", "All projects", "All events",
                  "payments-api (github.com/acme/payments-api)", "drift detected"},
                 "<li>",
                 43},
        ViewCase{"settings",
                 "#/settings",
                 "Settings - Vorn Console",
                 {"Address 127.0.0.1:", "Access local, only this machine can connect", "Viewing no sign-in",
                  "Publishing open to anyone who can connect", "Data generated sample data", "Version 0.14.0",
                  "Trusts GitHub Actions None.", "API keys names only None."}},
        ViewCase{"not_found", "#/nowhere", "Nowhere - Vorn Console", {"Not found", "Back to the Dashboard"}},
        ViewCase{"unknown_project",
                 "#/projects/99",
                 "Vorn Console",
                 {"Something went wrong", "no project 99 (GET /api/v1/projects lists the ids)"}},
        ViewCase{"project_id_not_a_number", "#/projects/abc", "Vorn Console", {"Something went wrong", "HTTP 400"}},
        ViewCase{"unknown_capability",
                 "#/capabilities/skill/nothing",
                 "Vorn Console",
                 {"no project uses skill 'nothing' (GET /api/v1/capabilities lists what is in use)"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The event kinds in the audit list of one kind: every item is of it.
TEST(ConsoleUi, AuditOfOneKindListsOnlyThatKind) {
    REQUIRE_CHROMIUM();
    Sandbox sandbox;
    ConsoleServer server(sandbox, {"--addr", "127.0.0.1:0", "--demo"});
    ASSERT_TRUE(server.failure().empty()) << server.failure();
    Loaded page = dump_dom(sandbox, server.base_url() + "/#/audit?kind=drift_detected");
    std::string main = element(page.dom, "<main", "</main>");
    std::size_t items = count_of(main, "<li>");
    // Without this an empty list would pass, since the next check would compare 0 with 0.
    EXPECT_GT(items, 0u);
    // One matching code element for each list item: a single event of another kind makes the
    // counts differ.
    EXPECT_EQ(count_of(main, "<code>drift_detected</code>"), items) << main;
    // The filter in the address must also be the one chosen in the drop-down. The browser writes a
    // boolean attribute into the dump as selected="".
    EXPECT_NE(main.find(R"(<option value="drift_detected" selected="">drift detected</option>)"), std::string::npos)
        << main;
}

// Reads the width from the PNG header: 8 bytes of signature, 4 of chunk length and 4 of chunk type
// come first, so it lies at bytes 16 to 19, highest byte first. For 375 these are 0, 0, 1, 119,
// and 1 * 256 + 119 = 375. A short file or one that is no PNG gives 0, which matches no asked
// width.
std::uint32_t png_width(const fs::path& file) {
    std::string bytes = read_file(file);
    if (bytes.size() < 24 || bytes.compare(1, 3, "PNG") != 0) return 0;
    // Goes through unsigned char first; where char is signed, a byte above 127 would otherwise
    // widen to a value with all its upper bits set.
    auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])); };
    return b(16) << 24 | b(17) << 16 | b(18) << 8 | b(19);
}

// Screenshots at desktop and phone width land in the build folder for a
// person to look at. At each width the same page is also loaded for its DOM:
// the view's heading and rows were drawn, no error block took their place,
// and the screenshot has the asked width.
TEST(ConsoleUi, ScreenshotsAtDesktopAndPhoneWidth) {
    REQUIRE_CHROMIUM();
    Sandbox sandbox;
    ConsoleServer server(sandbox, {"--addr", "127.0.0.1:0", "--demo"});
    ASSERT_TRUE(server.failure().empty()) << server.failure();
    // Under the working folder and not in the sandbox, so the pictures are still there when the
    // test has ended.
    fs::path out = fs::current_path() / "console-ui-screenshots";
    fs::create_directories(out);
    // rows holds for both widths, so the narrow layout may restack the rows but not leave any out.
    // The values repeat those of the matching DemoView cases.
    struct Shot {
        std::string name;
        std::string fragment;
        std::string title;
        std::string heading;
        std::string row_marker;
        std::size_t rows;
    };
    const std::vector<Shot> shots = {
        {"dashboard", "#/", "Dashboard - Vorn Console", "Dashboard", "<tr class=\"link\"", 5},
        {"project", "#/projects/1", "Projects - Vorn Console", "Projects / payments-api",
         "<td class=\"\"><div><a class=\"cap\"", 6},
        {"audit", "#/audit", "Audit - Vorn Console", "Computed from consecutive reports of each project.", "<li>", 43},
    };
    for (const Shot& shot : shots) {
        for (int width : {1280, 375}) {
            // Adds the view and the width to every failure in this turn of the loop; the checks
            // below do not all name them.
            SCOPED_TRACE(shot.name + " at " + std::to_string(width));
            TempDir profile;
            fs::path file = out / (shot.name + "-" + std::to_string(width) + ".png");
            // The folder outlasts a run. An old picture with the right width would otherwise pass
            // the check below even if Chromium wrote nothing this time.
            fs::remove(file);
            std::vector<std::string> args = kChromiumFlags;
            args.push_back("--user-data-dir=" + profile.path().string());
            // Taller than the 900 used for the DOM dumps, because the picture covers just the
            // window and not the whole page.
            args.push_back("--window-size=" + std::to_string(width) + ",1400");
            args.push_back("--virtual-time-budget=3000");
            args.push_back("--screenshot=" + file.string());
            args.push_back(server.base_url() + "/" + shot.fragment);
            CommandResult r = sandbox.run(kChromium, args);
            EXPECT_EQ(r.exit_code, 0) << r.err;
            EXPECT_EQ(r.err.find("Content Security Policy"), std::string::npos) << r.err;
            EXPECT_EQ(png_width(file), static_cast<std::uint32_t>(width)) << file;

            // A picture of the right width could still show an error page. This second load, at
            // the same width and with a new profile, checks what was drawn.
            Loaded page = dump_dom(sandbox, server.base_url() + "/" + shot.fragment, width);
            expect_no_policy_violation(page, shot.name);
            EXPECT_EQ(title_of(page.dom), shot.title);
            const std::string main = element(page.dom, "<main", "</main>");
            const std::string text = text_of(main);
            EXPECT_NE(text.find(shot.heading), std::string::npos) << text;
            EXPECT_EQ(text.find("Something went wrong"), std::string::npos) << text;
            EXPECT_EQ(count_of(main, shot.row_marker), shot.rows) << main;
        }
    }
}

// At phone width the navigation is a row above the work area and the
// elements for large screens are hidden; the same data is drawn.
TEST(ConsoleUi, PhoneWidthDrawsTheSameView) {
    REQUIRE_CHROMIUM();
    Sandbox sandbox;
    ConsoleServer server(sandbox, {"--addr", "127.0.0.1:0", "--demo"});
    ASSERT_TRUE(server.failure().empty()) << server.failure();
    // The same project page that DemoView loads at 1280, here at 375.
    Loaded page = dump_dom(sandbox, server.base_url() + "/#/projects/1", 375);
    expect_no_policy_violation(page, "phone");
    std::string main = element(page.dom, "<main", "</main>");
    EXPECT_NE(text_of(main).find("Latest report"), std::string::npos);
    // Card cells carry their column names for the stacked layout.
    EXPECT_NE(main.find(R"(data-label="Harnesses")"), std::string::npos) << main;
}

// A value from a report is shown as text wherever it appears: a project
// named like markup never becomes an element.
TEST(ConsoleUi, ProjectNamedLikeMarkupShowsAsText) {
    REQUIRE_CHROMIUM();
    Sandbox sandbox;
    // A data folder of its own instead of --demo: the store starts empty, so the report posted
    // below becomes project 1, the id used in the fragments.
    ConsoleServer server(sandbox, {"--addr", "127.0.0.1:0", "--data", (sandbox.root().path() / "console").string()});
    ASSERT_TRUE(server.failure().empty()) << server.failure();
    // Must stay equal to the project name inside the JSON below; the views are searched for
    // exactly this text.
    const std::string name = "<img src=x onerror=alert(1)>";
    // Puts markup into several places: the project name, the repository, which also holds both
    // kinds of quote, and the capability name, which ends up in a link. The \" in the raw string
    // is a JSON escape, so the stored value has a plain quote.
    const std::string body =
        R"({"schema":1,"vornVersion":"0.14.0","generatedAt":"2026-01-01T00:00:00Z",)"
        R"("project":{"repository":"github.com/acme/\"quoted'<b>","path":".","name":"<img src=x onerror=alert(1)>",)"
        R"("commit":"c0ffee","branch":"main","dirty":false},)"
        R"("lockfile":{"version":3,"capabilities":[{"name":"<script>x</script>","type":"skill","version":"1.0.0",)"
        R"("target":"claude","source":{"kind":"local","path":"caps/x"}}]},)"
        R"("check":{"valid":true,"results":[{"type":"skill","id":"<script>x</script>","target":"claude","status":"ok"}]},)"
        R"("outdated":null})";
    CurlAnswer posted = curl(sandbox, server.base_url() + "/api/v1/reports",
                             {"-H", "Content-Type: application/json", "--data-binary", body});
    // Ends the test here, because the checks for absent markup below would also hold on a console
    // that stored nothing.
    ASSERT_EQ(posted.status, 201) << posted.body << posted.err;

    for (const std::string fragment : {"#/", "#/projects", "#/projects/1", "#/capabilities", "#/audit"}) {
        Loaded page = dump_dom(sandbox, server.base_url() + "/" + fragment);
        expect_no_policy_violation(page, fragment);
        std::string main = element(page.dom, "<main", "</main>");
        // In the dump, a "<" that is shown as text is written "&lt;", so a bare "<img" in the
        // content means that the browser built an element from the name.
        EXPECT_EQ(main.find("<img"), std::string::npos) << fragment << "\n" << main;
        EXPECT_EQ(main.find("<script"), std::string::npos) << fragment << "\n" << main;
        EXPECT_EQ(main.find("<b>quoted"), std::string::npos) << fragment << "\n" << main;
        std::string text = text_of(main);
        // The capabilities view lists capabilities and not project names, so the name is not
        // expected there.
        if (fragment != "#/capabilities") {
            EXPECT_NE(text.find(name), std::string::npos) << fragment << "\n" << text;
        }
        // The two views that list the capability. Its id is percent-encoded in the link, "<" as
        // %3C, ">" as %3E and "/" as %2F; a bare slash would look like one more part of the route.
        if (fragment == "#/projects/1" || fragment == "#/capabilities") {
            EXPECT_NE(text.find("<script>x</script>"), std::string::npos) << fragment << "\n" << text;
            // The capability link encodes the id for the fragment.
            EXPECT_NE(main.find("#/capabilities/skill/%3Cscript%3Ex%3C%2Fscript%3E"), std::string::npos) << main;
        }
    }
}

// A console without reports shows how to send the first one on the views
// that list projects; Audit and Settings draw as usual.
TEST(ConsoleUi, FreshStoreShowsTheEmptyConsoleBlock) {
    REQUIRE_CHROMIUM();
    Sandbox sandbox;
    ConsoleServer server(sandbox, {"--addr", "127.0.0.1:0", "--data", (sandbox.root().path() / "console").string()});
    ASSERT_TRUE(server.failure().empty()) << server.failure();
    // Each of these views gets the same block, whatever it would list otherwise.
    for (const std::string fragment : {"#/", "#/projects", "#/capabilities", "#/harnesses", "#/policies"}) {
        Loaded page = dump_dom(sandbox, server.base_url() + "/" + fragment);
        expect_no_policy_violation(page, fragment);
        std::string main = element(page.dom, "<main", "</main>");
        std::string text = text_of(main);
        EXPECT_NE(text.find("No reports yet"), std::string::npos) << fragment << "\n" << text;
        // The command names this server's own address with the port chosen at start, so it can be
        // copied as it is shown.
        EXPECT_NE(text.find("$ vorn console publish --server " + server.base_url()), std::string::npos) << text;
        EXPECT_NE(text.find("--all reports every folder with a vorn.lock under the current one"), std::string::npos);
        // The block has a link marked noreferrer, which keeps the browser from passing the
        // console's address to the page it opens.
        EXPECT_NE(main.find(R"(rel="noreferrer")"), std::string::npos) << main;
        // The block stands in place of the table, not above an empty one.
        EXPECT_EQ(main.find("<table"), std::string::npos) << fragment;
    }
    // Audit has an empty text of its own, which speaks of filters, and must not show the block as
    // well.
    Loaded audit = dump_dom(sandbox, server.base_url() + "/#/audit");
    std::string audit_text = text_of(element(audit.dom, "<main", "</main>"));
    EXPECT_NE(audit_text.find("No events match these filters."), std::string::npos) << audit_text;
    EXPECT_EQ(audit_text.find("No reports yet"), std::string::npos);
    Loaded settings = dump_dom(sandbox, server.base_url() + "/#/settings");
    std::string settings_text = text_of(element(settings.dom, "<main", "</main>"));
    // The file name follows the label directly: the view shows it without the folder that was
    // passed to --data.
    EXPECT_NE(settings_text.find("Data console.sqlite"), std::string::npos) << settings_text;
    // The chrome: no counts, no sample-data chip, no last report.
    EXPECT_EQ(settings.dom.find("count-nav"), std::string::npos);
    // Searched in the whole document, since the chip lies outside the work area. It stays in the
    // page without --demo and is only hidden.
    EXPECT_NE(settings.dom.find(R"(id="demo-chip" class="chip" title="Started with vorn console serve --demo" hidden)"),
              std::string::npos);
    EXPECT_NE(text_of(settings.dom).find("No reports yet"), std::string::npos);
}

// Clicks, the Theme button, the Audit filters, fast navigation and error
// texts, driven through playwright-core (tests/e2e/console_ui_interactions.mjs).
TEST(ConsoleUi, Interactions) {
    REQUIRE_CHROMIUM();
    TestPeers peers = find_test_peers();
    // Has to come before peers.package() below, which needs the peers to be found.
    VORN_REQUIRE_TEST_PEERS(peers);
    Sandbox sandbox;
    ConsoleServer server(sandbox, {"--addr", "127.0.0.1:0", "--demo"});
    ASSERT_TRUE(server.failure().empty()) << server.failure();
    // Built from the source folder fixed at compile time, so the test finds the script from any
    // working folder.
    const fs::path script = fs::path(VORN_SOURCE_DIR) / "tests/e2e/console_ui_interactions.mjs";
    // A dozen browser sessions: on a two-core machine shared with the rest of
    // the suite this takes minutes, not the usual seconds.
    CommandResult r =
        sandbox.run("node", {script.string(), server.base_url(), peers.package("playwright-core").string(), kChromium},
                    {}, {}, std::chrono::seconds(420));
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    // Exit code 0 alone is not enough: a script that ended early without an error would also give
    // it, but would not have printed this line.
    EXPECT_NE(r.out.find("all interactions passed"), std::string::npos) << r.out << r.err;
}

}  // namespace
}  // namespace vorn::test
