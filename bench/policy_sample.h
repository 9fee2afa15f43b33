// The 20-rule policy that the policy benchmarks evaluate against.
#pragma once

#include <string>

namespace bench {

// Builds the text of a policy as TOML: four header keys, then one [[policy.rules]] table per rule.
// fmt_rule pastes the value in as it is, without quoting or escaping. Callers therefore pass
// finished TOML, either an array or a string that carries its own quotes.
inline std::string fmt_rule(const char* effect, const char* key, const char* value) {
    return std::string("[[policy.rules]]\neffect = \"") + effect + "\"\n" + key + " = " + value + "\n\n";
}

inline std::string twenty_rules() {
    std::string text = "id = \"bench\"\nversion = \"1.0.0\"\ntype = \"policy\"\ndescription = \"d\"\n\n";
    // Eight rules come from this array, six from the reads and three from the edits; the three
    // single ones at the end make 20, the count that the benchmark's printed result states.
    const char* commands[] = {"[\"git\", \"push\"]",        "[\"rm\", \"-rf\"]",
                              "[\"kubectl\", \"delete\"]",  "[\"docker\", \"run\"]",
                              "[\"npm\", \"publish\"]",     "[\"curl\"]",
                              "[\"terraform\", \"apply\"]", "[\"git\", \"reset\", \"--hard\"]"};
    for (const char* c : commands) text += fmt_rule("deny", "command", c);
    const char* reads[] = {"[\".env\"]",
                           "[\"secrets/**\"]",
                           "[\"*.pem\", \"*.key\"]",
                           "[\"**/id_rsa\"]",
                           "[\"**/**/**/**/**/**/**/**/credentials\"]",
                           "[\"config/prod/\"]"};
    for (const char* r : reads) text += fmt_rule("deny", "read", r);
    const char* edits[] = {"[\"*.lock\"]", "[\".github/workflows/**\"]", "[\"migrations/\"]"};
    for (const char* e : edits) text += fmt_rule("ask", "edit", e);
    text += fmt_rule("deny", "mcp", "\"github:delete_*\"");
    text += fmt_rule("ask", "mcp", "\"*:write_*\"");
    text += fmt_rule("ask", "command", "[\"git\", \"commit\"]");
    return text;
}

}  // namespace bench
