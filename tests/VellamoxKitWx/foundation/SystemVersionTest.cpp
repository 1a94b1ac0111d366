/*
 * Checks how version text is split into components and alpha, beta and development numbers, and
 * how two versions are ordered. Three value-parameterized suites take their rows from tables: one
 * for parsing and its log messages, one for pairs where the first is lower, and one for pairs that
 * are equal though written differently. Plain tests then cover the digit reader and copying.
 * Components are compared as text in the parsing table but by value in the ordering tables, which
 * is why "007" is kept as written and still equals "7".
 */
#include "SystemVersion.h"

#include "WxTestSupport.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

using VLK::SystemVersion;

namespace {

const wxString kDotWarning = "SystemVersion: Warning, found \".\" without a following digit value.";

// The message quotes the whole version text, not just the character that stopped the parsing.
wxString Unsupported(const wxString& text)
{
    return "SystemVersion: Found unsupported character in version string, bailing:\"" + text + "\".";
}

struct ParseCase
{
    wxString text;
    std::vector<wxString> components;
    int32_t alpha, beta, development;
    // The complete list in order, so an unexpected extra message fails the case as well.
    std::vector<wxString> log;
};

class SystemVersionParse : public ::testing::TestWithParam<ParseCase>
{
};

TEST_P(SystemVersionParse, ComponentsStagesAndLog)
{
    const ParseCase& c = GetParam();
    // Has to exist before the version is built, because parsing happens, and logs, in the
    // constructor.
    vlktest::LogCapture log;
    const SystemVersion version(c.text);
    EXPECT_EQ(version.GetComponents(), c.components);
    EXPECT_EQ(version.GetAlpha(), c.alpha);
    EXPECT_EQ(version.GetBeta(), c.beta);
    EXPECT_EQ(version.GetDevelopment(), c.development);
    EXPECT_EQ(log.Messages(), c.log);
}

const int32_t kMax32 = std::numeric_limits<int32_t>::max();

// A stage letter without a number counts as 1, so "1.0b" has beta 1, and a repeated letter keeps
// the last number, so "1.0b2b5" has beta 5. An unsupported character, which includes a capital B,
// ends the parsing but keeps what was read before it. After a dot without a digit, one character
// is skipped and reading goes on: "1.x3" gives 1 and 3. Text with no components yields a single
// "0".
INSTANTIATE_TEST_SUITE_P(
    Cases, SystemVersionParse,
    ::testing::Values(
        ParseCase{"", {"0"}, 0, 0, 0, {}}, ParseCase{"0.0.0", {"0"}, 0, 0, 0, {}},
        ParseCase{"1.0.0", {"1"}, 0, 0, 0, {}}, ParseCase{"2.6.1", {"2", "6", "1"}, 0, 0, 0, {}},
        // Digits are kept as written; only components that are exactly "0" are trimmed.
        ParseCase{"007.00", {"007", "00"}, 0, 0, 0, {}}, ParseCase{"0.1.0", {"0", "1"}, 0, 0, 0, {}},
        ParseCase{"1.0b3", {"1"}, 0, 3, 0, {}}, ParseCase{"1.0b", {"1"}, 0, 1, 0, {}},
        ParseCase{"1.0a2b3d4", {"1"}, 2, 3, 4, {}}, ParseCase{"1.0b2b5", {"1"}, 0, 5, 0, {}},
        ParseCase{"1.2.3\n", {"1", "2", "3"}, 0, 0, 0, {Unsupported("1.2.3\n")}},
        ParseCase{"v1.2", {"0"}, 0, 0, 0, {Unsupported("v1.2")}},
        ParseCase{"1.0B2", {"1"}, 0, 0, 0, {Unsupported("1.0B2")}},
        ParseCase{"1.2 beta", {"1", "2"}, 0, 0, 0, {Unsupported("1.2 beta")}},
        ParseCase{"1..2", {"1", "2"}, 0, 0, 0, {kDotWarning}},
        ParseCase{"1.x3", {"1", "3"}, 0, 0, 0, {kDotWarning}},
        // The skipped character may lie past the end of the text.
        ParseCase{"1.", {"1"}, 0, 0, 0, {kDotWarning}}, ParseCase{".", {"0"}, 0, 0, 0, {kDotWarning}},
        // Stage numbers beyond 32 bits saturate instead of wrapping.
        ParseCase{"1b99999999999", {"1"}, 0, kMax32, 0, {}},
        ParseCase{"123456789012345678901234567890", {"123456789012345678901234567890"}, 0, 0, 0, {}}));

struct OrderCase
{
    wxString lower;
    wxString higher;
};

class SystemVersionOrder : public ::testing::TestWithParam<OrderCase>
{
};

// Tests both directions and the exact values -1 and 1, so a comparison that merely returns some
// negative number fails.
TEST_P(SystemVersionOrder, LowerBeforeHigher)
{
    const SystemVersion lower(GetParam().lower);
    const SystemVersion higher(GetParam().higher);
    EXPECT_EQ(lower.Compare(higher), -1);
    EXPECT_EQ(higher.Compare(lower), 1);
    EXPECT_TRUE(higher > lower);
    EXPECT_FALSE(lower > higher);
}

// With equal components, development comes before alpha, alpha before beta, and beta before the
// plain release. Components outrank stages, so 1.9 is below 2.0b1. For the overflow pair, 214749 x
// 10000 is 2147490000, above the 32-bit maximum of 2147483647.
INSTANTIATE_TEST_SUITE_P(
    Cases, SystemVersionOrder,
    ::testing::Values(OrderCase{"2.6", "2.6.1"}, OrderCase{"2.9", "2.10"}, OrderCase{"1.0b5", "1.0"},
                      OrderCase{"1.0a9", "1.0b1"}, OrderCase{"1.0d999", "1.0a1"}, OrderCase{"1.0d1", "1.0"},
                      OrderCase{"1.0b9", "1.0b10"}, OrderCase{"1.9", "2.0b1"}, OrderCase{"1", "1.0.0.1"},
                      // Components wider than 32 or 64 bits compare by value.
                      OrderCase{"1", "4294967296"}, OrderCase{"2147483647", "2147483648"},
                      OrderCase{"99999999999999999998.9", "99999999999999999999.1"},
                      OrderCase{"18446744073709551615", "18446744073709551616"},
                      // A beta of 214749 overflows a 32-bit score (beta x 10000).
                      OrderCase{"1.0b1", "1.0b214749"}, OrderCase{"1.0b214749", "1.0"}));

struct EqualCase
{
    wxString a;
    wxString b;
};

class SystemVersionEqual : public ::testing::TestWithParam<EqualCase>
{
};

TEST_P(SystemVersionEqual, CompareBothWays)
{
    const SystemVersion a(GetParam().a);
    const SystemVersion b(GetParam().b);
    EXPECT_EQ(a.Compare(b), 0);
    EXPECT_EQ(b.Compare(a), 0);
    EXPECT_FALSE(a > b);
    EXPECT_FALSE(b > a);
}

// Trailing zero components and leading zeros within a component make no difference, and empty text
// equals a version of zeros.
INSTANTIATE_TEST_SUITE_P(Cases, SystemVersionEqual,
                         ::testing::Values(EqualCase{"2.6.0", "2.6"}, EqualCase{"007", "7"},
                                           EqualCase{"", "0.0"}, EqualCase{"1.0a5", "1.0.0a5"},
                                           EqualCase{"00000000000000000000001.2", "1.2"}));

// Reads the digits that begin at start and reports where they end. With no digit there, the run is
// empty and the end equals start, even when start lies past the text, as with 7 in "12".
TEST(SystemVersion, ReadComponentValue)
{
    struct Case
    {
        wxString text;
        size_t start;
        wxString run;
        size_t end;
    };
    const Case cases[] = {
        {"12ab", 0, "12", 2},
        {"a12", 0, "", 0},
        {"1.23", 2, "23", 4},
        {"12", 2, "", 2},
        {"12", 7, "", 7},
        // Only ASCII digits extend a run (these are Arabic-Indic and fullwidth digits).
        {wxString::FromUTF8("\xd9\xa1\xd9\xa2"), 0, "", 0},
        {wxString::FromUTF8("4\xef\xbc\x95"), 0, "4", 1},
    };
    for (const Case& c : cases) {
        // A value no case expects, so an end that was never written is noticed.
        size_t end = 12345;
        EXPECT_EQ(SystemVersion::ReadComponentValue(c.text, c.start, &end), c.run) << c.text;
        EXPECT_EQ(end, c.end) << c.text;
        // The end pointer is optional, and passing null must not change the run.
        EXPECT_EQ(SystemVersion::ReadComponentValue(c.text, c.start, nullptr), c.run) << c.text;
    }
}

TEST(SystemVersion, CopiesCompareLikeTheOriginal)
{
    const SystemVersion original("3.1b2");
    SystemVersion copy = original;
    EXPECT_EQ(copy.Compare(original), 0);
    // Assigning over the copy must leave the original alone, which the beta check below confirms.
    // 3.1 ranks above its own beta 3.1b2.
    copy = SystemVersion("3.1");
    EXPECT_TRUE(copy > original);
    EXPECT_EQ(original.GetBeta(), 2);
}

} // namespace
