// The shipped udev rule file, checked line by line: udev skips a rule it cannot
// parse with no more than a log line in the journal, so a typo would go unseen
// until a user's device stays inaccessible. Debian 12's udev has no
// `udevadm verify`; this checker knows the same grammar.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Parses udev rules into key, operator and value records, and tests first the parser and then the
// shipped rule file with it. ParseRules joins continued lines and hands the result to ParseLine,
// which reads pairs from left to right, checks them against the table in Keys and stops at the
// first fault. Faults are collected as text with a line number, so one bad line does not hide the
// next, and GOTO targets are checked after the last line. The tests of the shipped file search the
// parsed rules with Has and HasKey.
struct Pair
{
    std::string key;
    std::string attribute; ///< the part in braces, e.g. idVendor in ATTRS{idVendor}
    std::string op;
    std::string value;
};

struct Rule
{
    // Number of the first physical line, counted from 1, also when the rule is continued over
    // several lines.
    int line = 0;
    std::vector<Pair> pairs;

    // True when a single pair agrees in all four parts, compared as plain text without wildcards.
    // A key without braces is asked for with an empty attribute, as in Has("RUN", "", "+=", ...).
    bool Has(const std::string& key, const std::string& attribute, const std::string& op,
             const std::string& value) const
    {
        return std::any_of(pairs.begin(), pairs.end(), [&](const Pair& p) {
            return p.key == key && p.attribute == attribute && p.op == op && p.value == value;
        });
    }
    bool HasKey(const std::string& key) const
    {
        return std::any_of(pairs.begin(), pairs.end(), [&](const Pair& p) { return p.key == key; });
    }
};

enum class Attr
{
    None,     ///< KEY
    Required, ///< KEY{attr}
    Optional, ///< KEY or KEY{attr}
};

struct KeyInfo
{
    Attr attribute;
    bool match;  ///< may compare (==, !=)
    bool assign; ///< may assign (=, +=, -=, :=)
};

// The keys of udev(7) as of systemd 252.
const std::map<std::string, KeyInfo>& Keys()
{
    // Built on the first call and shared afterwards. ParseLine compares find() from one call with
    // end() from another, which is valid only because both calls return the same map.
    static const std::map<std::string, KeyInfo> keys = {
        {"ACTION", {Attr::None, true, false}},    {"DEVPATH", {Attr::None, true, false}},
        {"KERNEL", {Attr::None, true, false}},    {"KERNELS", {Attr::None, true, false}},
        {"SUBSYSTEM", {Attr::None, true, false}}, {"SUBSYSTEMS", {Attr::None, true, false}},
        {"DRIVER", {Attr::None, true, true}},     {"DRIVERS", {Attr::None, true, false}},
        {"ATTR", {Attr::Required, true, true}},   {"ATTRS", {Attr::Required, true, false}},
        {"SYSCTL", {Attr::Required, true, true}}, {"ENV", {Attr::Required, true, true}},
        {"CONST", {Attr::Required, true, false}}, {"TAG", {Attr::None, true, true}},
        {"TAGS", {Attr::None, true, false}},      {"TEST", {Attr::Optional, true, false}},
        {"PROGRAM", {Attr::None, true, false}},   {"RESULT", {Attr::None, true, false}},
        {"NAME", {Attr::None, true, true}},       {"SYMLINK", {Attr::None, true, true}},
        {"OWNER", {Attr::None, false, true}},     {"GROUP", {Attr::None, false, true}},
        {"MODE", {Attr::None, false, true}},      {"SECLABEL", {Attr::Required, false, true}},
        {"RUN", {Attr::Optional, false, true}},   {"IMPORT", {Attr::Required, true, true}},
        {"OPTIONS", {Attr::None, false, true}},   {"LABEL", {Attr::None, false, true}},
        {"GOTO", {Attr::None, false, true}},
    };
    return keys;
}

bool IsMatchOp(const std::string& op)
{
    // The remaining operators =, +=, -= and := are treated as assignments.
    return op == "==" || op == "!=";
}

/// Parses one logical line; returns false with a reason when it is not a
/// well-formed rule. Comments and blank lines give an empty rule.
bool ParseLine(const std::string& text, Rule* rule, std::string* error)
{
    // On failure the pairs read before the fault stay in the rule, so a caller must look at the
    // return value before using them.
    rule->pairs.clear();
    size_t i = 0;
    auto skipSpace = [&] {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) {
            ++i;
        }
    };
    skipSpace();
    // "#" opens a comment only as the first character after leading blanks; later in a line it is
    // ordinary text and has to fit the grammar.
    if (i == text.size() || text[i] == '#') {
        return true;
    }
    // Each pass reads one key, optional braces, an operator and a quoted value. The loop ends at
    // the end of the text after a complete pair, or at the first fault.
    for (;;) {
        Pair pair;
        const size_t keyStart = i;
        // The cast matters because isupper is undefined for negative char values, which bytes
        // outside ASCII can have. A lower-case key stops the scan at once, leaving an empty key
        // that the table does not contain.
        while (i < text.size() && (std::isupper(static_cast<unsigned char>(text[i])) || text[i] == '_')) {
            ++i;
        }
        pair.key = text.substr(keyStart, i - keyStart);
        const auto known = Keys().find(pair.key);
        if (known == Keys().end()) {
            *error = "unknown key \"" + text.substr(keyStart, std::min<size_t>(i - keyStart + 1, 20)) + "\"";
            return false;
        }
        if (i < text.size() && text[i] == '{') {
            const size_t close = text.find('}', i);
            // The second condition catches "{}", where the closing brace directly follows the
            // opening one.
            if (close == std::string::npos || close == i + 1) {
                *error = "unterminated or empty {attribute} after " + pair.key;
                return false;
            }
            pair.attribute = text.substr(i + 1, close - i - 1);
            i = close + 1;
        }
        const Attr wanted = known->second.attribute;
        // Optional keys such as TEST and RUN pass both this check and the next, with or without
        // braces.
        if (wanted == Attr::Required && pair.attribute.empty()) {
            *error = pair.key + " needs an {attribute}";
            return false;
        }
        if (wanted == Attr::None && !pair.attribute.empty()) {
            *error = pair.key + " takes no {attribute}";
            return false;
        }
        skipSpace();
        // The two-character operators must be tried before "=". Otherwise "==" would be taken as
        // "=", and the second "=" would stand where the opening quote is expected.
        for (const char* op : {"==", "!=", "+=", "-=", ":=", "="}) {
            if (text.compare(i, std::char_traits<char>::length(op), op) == 0) {
                pair.op = op;
                break;
            }
        }
        if (pair.op.empty()) {
            *error = "no operator after " + pair.key;
            return false;
        }
        i += pair.op.size();
        // The operator decides which flag of the key counts. ATTRS{idVendor}="1331" assigns, but
        // ATTRS has assign false, so it fails; MODE=="0660" compares, but MODE has match false, so
        // it fails too.
        if (IsMatchOp(pair.op) ? !known->second.match : !known->second.assign) {
            *error = pair.key + " cannot be used with " + pair.op;
            return false;
        }
        // Comparisons of these two keys were already turned away above, so this catches the other
        // assignments, such as GOTO+="end".
        if ((pair.key == "LABEL" || pair.key == "GOTO") && pair.op != "=") {
            *error = pair.key + " takes only =";
            return false;
        }
        skipSpace();
        if (i >= text.size() || text[i] != '"') {
            *error = "value of " + pair.key + " is not in double quotes";
            return false;
        }
        ++i;
        while (i < text.size() && text[i] != '"') {
            // A backslash is dropped and the character after it is taken literally, so \"quoted\"
            // gives "quoted" with its quotes and does not end the value.
            if (text[i] == '\\' && i + 1 < text.size()) {
                ++i;
            }
            pair.value += text[i++];
        }
        if (i >= text.size()) {
            *error = "unterminated value of " + pair.key;
            return false;
        }
        ++i;
        // Stored only once the closing quote has been found, so a rule never holds a half-read
        // pair.
        rule->pairs.push_back(pair);
        skipSpace();
        if (i == text.size()) {
            return true;
        }
        // Only one comma is consumed here. With ",," the next pass starts on the second comma,
        // reads an empty key and reports it as unknown.
        if (text[i] != ',') {
            *error = "expected a comma after " + pair.key + "'s value";
            return false;
        }
        ++i;
        skipSpace();
        // A comma promises another pair, so a line that ends after it, with or without blanks, is
        // rejected.
        if (i == text.size()) {
            *error = "trailing comma";
            return false;
        }
    }
}

// Well-formed rules and error texts are kept apart: a line that fails to parse adds one error and
// no rule.
struct RuleFile
{
    std::vector<Rule> rules;
    std::vector<std::string> errors;
};

/// Parses a whole file: continuation lines, every line, and GOTO targets.
RuleFile ParseRules(std::istream& in)
{
    RuleFile file;
    std::string line;
    std::string logical;
    int number = 0;
    int start = 0;
    std::set<std::string> labels;
    std::vector<std::pair<int, std::string>> gotos;
    while (std::getline(in, line)) {
        ++number;
        // Nothing is pending, so a new logical line begins here and its errors will carry this
        // number.
        if (logical.empty()) {
            start = number;
        }
        if (!line.empty() && line.back() == '\\') {
            // The backslash is removed and the next line is appended as it stands; its indentation
            // is skipped later as blanks between pairs.
            logical += line.substr(0, line.size() - 1);
            continue;
        }
        logical += line;
        Rule rule;
        rule.line = start;
        std::string error;
        if (!ParseLine(logical, &rule, &error)) {
            file.errors.push_back("line " + std::to_string(start) + ": " + error);
        } else if (!rule.pairs.empty()) {
            // Labels and jumps are only noted here. A GOTO usually names a LABEL further down,
            // which has not been read yet.
            for (const Pair& pair : rule.pairs) {
                if (pair.key == "LABEL") {
                    labels.insert(pair.value);
                } else if (pair.key == "GOTO") {
                    gotos.emplace_back(start, pair.value);
                }
            }
            file.rules.push_back(rule);
        }
        logical.clear();
    }
    // With all labels known, each jump is looked up. A missing target adds an error, but the rule
    // that contains the jump stays in the list.
    for (const auto& [at, label] : gotos) {
        if (!labels.count(label)) {
            file.errors.push_back("line " + std::to_string(at) + ": GOTO to missing LABEL \"" + label + "\"");
        }
    }
    return file;
}

RuleFile ParseText(const std::string& text)
{
    std::istringstream in(text);
    return ParseRules(in);
}

RuleFile ParseShippedRules()
{
    std::ifstream in(VLK_UDEV_RULES_PATH);
    // A file that cannot be opened fails the test here without stopping it; the caller then gets
    // an empty result.
    EXPECT_TRUE(in.good()) << "cannot read " << VLK_UDEV_RULES_PATH;
    return ParseRules(in);
}

std::string Joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const auto& line : lines) {
        text += line + "\n";
    }
    return text;
}

// The checker itself must reject what udev rejects, or the file test proves nothing.
TEST(UdevRuleChecker, RejectsMalformedLines)
{
    const struct
    {
        const char* line;
        const char* why;
    } cases[] = {
        {R"(SUBSYSTEM=="usb", ATTR{idVendor}=="1331" TAG+="uaccess")", "missing comma"},
        {R"(SUBSYTEM=="usb", TAG+="uaccess")", "misspelt key"},
        {R"(subsystem=="usb")", "lower-case key"},
        {R"(SUBSYSTEM=="usb", TAG+=uaccess)", "unquoted value"},
        {R"(SUBSYSTEM=="usb", TAG+="uaccess)", "unterminated value"},
        {R"(SUBSYSTEM=="usb", ATTRS=="1331")", "ATTRS without attribute"},
        {R"(SUBSYSTEM{x}=="usb")", "attribute on a key that takes none"},
        {R"(ATTRS{idVendor="1331")", "unterminated attribute"},
        {R"(SUBSYSTEM "usb")", "no operator"},
        {R"(ATTRS{idVendor}="1331")", "assignment to a match-only key"},
        {R"(MODE=="0660")", "comparison on an assign-only key"},
        {R"(SUBSYSTEM=="usb", )", "trailing comma"},
        {R"(GOTO=="end")", "GOTO compared"},
        {R"(SUBSYSTEM=="usb",, TAG+="uaccess")", "empty pair"},
    };
    for (const auto& c : cases) {
        const RuleFile file = ParseText(std::string(c.line) + "\n");
        // Exactly one error is expected because parsing a line stops at its first fault.
        // GOTO=="end" also gives just one: the line is rejected before its target is noted, so no
        // missing label is reported on top.
        EXPECT_EQ(file.errors.size(), 1u) << c.why << ": " << c.line;
    }
}

TEST(UdevRuleChecker, AcceptsWellFormedLines)
{
    const RuleFile file = ParseText(Joined({
        "# a comment",
        "",
        "   ",
        R"(ACTION=="remove", GOTO="x_end")",
        R"(SUBSYSTEM=="usb", ATTR{idVendor}=="1331", ATTR{idProduct}=="5740|5741", TAG+="uaccess")",
        R"(SUBSYSTEM=="tty", ATTRS{idVendor}=="1331", ENV{ID_MM_DEVICE_IGNORE}="1", \)",
        R"(  RUN+="/bin/true \"quoted\"")",
        R"(KERNEL=="ttyACM*", MODE:="0660", OPTIONS+="static_node=ttyACM0")",
        R"(LABEL="x_end")",
    }));
    EXPECT_TRUE(file.errors.empty()) << (file.errors.empty() ? "" : file.errors.front());
    // The comment and the two blank lines give no rule, and the two lines joined by the backslash
    // give one. That leaves ACTION, usb, tty, KERNEL and LABEL.
    ASSERT_EQ(file.rules.size(), 5u);
    EXPECT_EQ(file.rules[2].line, 6);
    EXPECT_TRUE(file.rules[2].Has("RUN", "", "+=", "/bin/true \"quoted\""));
}

TEST(UdevRuleChecker, RejectsGotoWithoutLabel)
{
    const RuleFile file = ParseText(R"(ACTION=="remove", GOTO="nowhere")"
                                    "\n");
    // The line itself parses, so the single error comes from the target check at the end of
    // ParseRules.
    ASSERT_EQ(file.errors.size(), 1u);
    EXPECT_NE(file.errors.front().find("nowhere"), std::string::npos);
}

TEST(ShippedUdevRules, EveryLineIsWellFormed)
{
    const RuleFile file = ParseShippedRules();
    for (const auto& error : file.errors) {
        ADD_FAILURE() << VLK_UDEV_RULES_PATH << ": " << error;
    }
    // A file with nothing but comments would produce no errors, so the absence of errors alone is
    // not enough.
    EXPECT_FALSE(file.rules.empty());
}

// What the rule is for: the user at the seat gets the device in both modes and
// its tty, and ModemManager leaves the serial port alone.
TEST(ShippedUdevRules, GrantsSeatAccessAndKeepsModemManagerAway)
{
    const RuleFile file = ParseShippedRules();
    // Asks whether one single rule holds the subsystem, vendor, product and assignment together;
    // the same parts spread over several rules do not count. GOTO is not followed. ATTR looks at
    // the device itself, while ATTRS also searches its parents, which tty and block nodes need
    // because the USB ids belong to a parent device.
    auto covers = [&](const std::string& subsystem, const std::string& idKey, const std::string& product,
                      const std::string& key, const std::string& op, const std::string& value) {
        return std::any_of(file.rules.begin(), file.rules.end(), [&](const Rule& rule) {
            const bool productMatches = std::any_of(rule.pairs.begin(), rule.pairs.end(), [&](const Pair& p) {
                if (p.key != idKey || p.attribute != "idProduct" || p.op != "==") {
                    return false;
                }
                std::istringstream alternatives(p.value);
                std::string one;
                // The value may list alternatives: "5740|5741" is split into 5740 and 5741, and
                // one of them must equal the product exactly. A wildcard pattern would not be
                // recognised.
                while (std::getline(alternatives, one, '|')) {
                    if (one == product) {
                        return true;
                    }
                }
                return false;
            });
            // ENV needs the variable's name in braces, whereas TAG has none, so the attribute to
            // look for depends on the key.
            return rule.Has("SUBSYSTEM", "", "==", subsystem) && rule.Has(idKey, "idVendor", "==", "1331") &&
                   productMatches && rule.Has(key, key == "ENV" ? "ID_MM_DEVICE_IGNORE" : "", op, value);
        });
    };
    EXPECT_TRUE(covers("usb", "ATTR", "5740", "TAG", "+=", "uaccess"));
    EXPECT_TRUE(covers("usb", "ATTR", "5741", "TAG", "+=", "uaccess"));
    EXPECT_TRUE(covers("tty", "ATTRS", "5740", "TAG", "+=", "uaccess"));
    EXPECT_TRUE(covers("block", "ATTRS", "5741", "TAG", "+=", "uaccess"));
    EXPECT_TRUE(covers("tty", "ATTRS", "5740", "ENV", "=", "1"));
    EXPECT_TRUE(covers("usb", "ATTR", "5740", "ENV", "=", "1"));

    // A group the system lacks makes recent udev drop the whole rule.
    for (const Rule& rule : file.rules) {
        EXPECT_FALSE(rule.HasKey("GROUP")) << "line " << rule.line;
    }
}

// uaccess must be set before 73-seat-late.rules turns it into an ACL.
TEST(ShippedUdevRules, SortsBeforeTheSeatRules)
{
    const std::string path = VLK_UDEV_RULES_PATH;
    // Without a slash find_last_of returns npos, and adding 1 wraps to 0, so the whole path is
    // taken as the name.
    const std::string name = path.substr(path.find_last_of('/') + 1);
    // udev handles rule files in the order of their names, whichever rules folder they are in. The
    // plain string comparison mirrors that: a name starting with "70-" comes before one starting
    // with "73-".
    EXPECT_LT(name, std::string("73-seat-late.rules"));
}

} // namespace
