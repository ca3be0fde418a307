#include <gtest/gtest.h>

#include <functional>

#include "common/unicode.h"

namespace orvo {
namespace {

TEST(Utf8, LossyConversionReplacesEachBadSequence) {
    struct Case {
        char const* name;
        std::string in;
        std::string out;
    };
    Case const cases[] = {
        {"plain ascii", "settings.json", "settings.json"},
        {"valid two-byte", "caf\xC3\xA9", "caf\xC3\xA9"},
        {"lone continuation", "a\x80z", "a\xEF\xBF\xBDz"},
        {"truncated at end", "ab\xE2\x82", "ab\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"surrogate encoded", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"overlong", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"bad byte after a long ASCII run", "abcdefgh" "abcdefgh" "\x80", "abcdefgh" "abcdefgh" "\xEF\xBF\xBD"},
        {"valid between long ASCII runs", "abcdefghi\xC3\xA9" "jklmnopqrstu", "abcdefghi\xC3\xA9" "jklmnopqrstu"},
        {"truncated after a long ASCII run", "abcdefghijk\xC3", "abcdefghijk\xEF\xBF\xBD"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(unicode::to_utf8_lossy(c.in), c.out);
        EXPECT_EQ(unicode::is_valid_utf8(c.in), c.in == c.out);
        EXPECT_EQ(unicode::encode(unicode::decode(c.in)), c.out);
    }
}

TEST(Utf8, DecodesAndEncodesScalarValues) {
    std::u32string const scalars = U"a\u00E9\u20AC\U0001F600";
    EXPECT_EQ(unicode::encode(scalars), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    EXPECT_EQ(unicode::decode("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), scalars);
    EXPECT_EQ(unicode::encode(U'\u00DF'), "\xC3\x9F");
    EXPECT_EQ(unicode::length("\u0160kola\U0001F600"), 6u);
    EXPECT_EQ(unicode::length("a\xFF"), 2u);
    EXPECT_EQ(unicode::decode("\xF0\x9F"), U"\uFFFD\uFFFD");
}

// One table for every text function: the function, its input and what it must give.
TEST(UnicodeText, Table) {
    using Fn = std::function<std::string(std::string_view)>;
    struct Case {
        char const* name;
        Fn fn;
        std::string in;
        std::string out;
    };
    auto trim_view = [](std::string_view t) { return std::string(unicode::trim_view(t)); };
    auto take = [](std::size_t n) { return [n](std::string_view t) { return unicode::take(t, n); }; };
    auto clip = [](std::size_t n) { return [n](std::string_view t) { return unicode::clip(t, n); }; };
    auto fold_each = [](std::string_view t) { return unicode::fold(t, unicode::CaseContext::ignored); };
    Case const cases[] = {
        // White space: the White_Space property, not only ASCII.
        {"trim both ends", unicode::trim, "\u3000\t a b \u2028\u0085", "a b"},
        {"trim keeps NBSP-free inner text", unicode::trim, "\u00A0x\u00A0y\u00A0", "x\u00A0y"},
        {"trim of blank", unicode::trim, " \u2003\n", ""},
        {"trim leaves zero-width space", unicode::trim, "\u200Bx\u200B", "\u200Bx\u200B"},
        {"trim replaces ill-formed bytes", unicode::trim, " a\xFF ", "a\xEF\xBF\xBD"},
        {"trim_view keeps ill-formed bytes", trim_view, " \xFF\u1680", "\xFF"},
        {"trim_view of nothing", trim_view, "", ""},
        {"trim_view mixed spaces", trim_view, "\u00a0\u3000 x y\u2028\t", "x y"},
        {"trim_view of one space", trim_view, "\u3000", ""},
        {"trim_view ending in spaces of both kinds", trim_view, "x\u00E9 \u3000\n ", "x\u00E9"},
        {"trim_view keeps an ill-formed last byte", trim_view, "\t x\xC3 \r\n", "x\xC3"},
        {"trim_view keeps accents", trim_view, "\u00E9", "\u00E9"},
        {"trim_end only", unicode::trim_end, "  a b \u3000\n", "  a b"},
        {"collapse", unicode::collapse_white_space, "  a \u2002\u2003 b\n\nc  ", "a b c"},
        {"collapse of blank", unicode::collapse_white_space, "\u205F\u202F", ""},
        {"first word", unicode::first_word, " \u3000free plan", "free"},
        {"first word alone", unicode::first_word, "max", "max"},
        {"first word of blank", unicode::first_word, "  ", ""},
        // Cutting by scalar values.
        {"take fewer", take(2), "\u0160k\U0001F600ola", "\u0160k"},
        {"take more than there is", take(9), "\u00E9t\u00E9", "\u00E9t\u00E9"},
        {"take counts astral once", take(1), "\U0001F600x", "\U0001F600"},
        {"clip fits", clip(5), "\u0160kola", "\u0160kola"},
        {"clip cuts", clip(4), "\u0160kola", "\u0160kol\u2026"},
        {"clip does not trim", clip(1), "  ", " \u2026"},
        // Case.
        {"lower full", unicode::lower, "\u0130STANBUL \u039F\u0394\u039F\u03A3", "i\u0307stanbul \u03BF\u03B4\u03BF\u03C2"},
        {"lower each has no final sigma", unicode::lower_each, "\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C3"},
        {"lower each keeps dotted I's dot", unicode::lower_each, "\u0130x", "i\u0307x"},
        {"lower each of Kelvin sign", unicode::lower_each, "\u212A", "k"},
        {"c lower is simple", unicode::c_lower, "\u0130\u00C9A", "i\u00E9a"},
        {"capitalise", unicode::capitalise, "FREE", "Free"},
        {"capitalise expands", unicode::capitalise, "\u00DFo", "SSo"},
        {"capitalise empty", unicode::capitalise, "", ""},
        {"lower ascii only", unicode::lower_ascii, "AbC\u00C9", "abc\u00C9"},
        // Folding: decomposition, marks dropped, lower case; nothing trimmed.
        {"fold accents", [](std::string_view t) { return unicode::fold(t); }, "M\u016Fj Po\u010D\u00EDta\u010D", "muj pocitac"},
        {"fold capitals", [](std::string_view t) { return unicode::fold(t); }, "\u00C9COLE", "ecole"},
        {"fold dotted capital I", [](std::string_view t) { return unicode::fold(t); }, "\u0130stanbul", "istanbul"},
        {"fold keeps sharp s", [](std::string_view t) { return unicode::fold(t); }, "Stra\u00DFe", "stra\u00DFe"},
        {"fold no compatibility", [](std::string_view t) { return unicode::fold(t); }, "\uFB01le", "\uFB01le"},
        {"fold trims nothing", [](std::string_view t) { return unicode::fold(t); }, "  R\u00E9sum\u00E9.TXT  ", "  resume.txt  "},
        {"fold drops Me and Mn", [](std::string_view t) { return unicode::fold(t); }, "e\u0301\u20DD", "e"},
        {"fold empty", [](std::string_view t) { return unicode::fold(t); }, "", ""},
        {"fold final sigma in context", [](std::string_view t) { return unicode::fold(t); }, "\u039F\u03A3", "\u03BF\u03C2"},
        {"fold each ignores context", fold_each, "\u039F\u03A3", "\u03BF\u03C3"},
        {"fold each accents", fold_each, "\u00C5ngstr\u00F6m", "angstrom"},
        {"strip marks keeps case", unicode::strip_marks, "\u00C9cole n\u00B0", "Ecole n\u00B0"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.fn(c.in), c.out);
    }
}

TEST(UnicodeText, FoldNeverFailsOnInvalidUtf8) {
    EXPECT_EQ(unicode::fold(std::string("A\xff", 2)), "a\xEF\xBF\xBD");
}

TEST(UnicodeText, CharacterProperties) {
    for (char32_t c : {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', U'\u0085', U'\u00A0', U'\u1680', U'\u2000', U'\u200A',
                       U'\u2028', U'\u2029', U'\u202F', U'\u205F', U'\u3000'})
        EXPECT_TRUE(unicode::is_white_space(c)) << static_cast<unsigned>(c);
    for (char32_t c : {U'a', U'\u200B', U'\u180E', U'\uFEFF', U'\u0000', U'\u001F'})
        EXPECT_FALSE(unicode::is_white_space(c)) << static_cast<unsigned>(c);

    EXPECT_TRUE(unicode::is_alphanumeric(U'\u0160'));
    EXPECT_TRUE(unicode::is_alphanumeric(U'\u0663'));  // Arabic-Indic three
    EXPECT_TRUE(unicode::is_alphanumeric(U'\u00BD'));  // a numeric fraction
    EXPECT_FALSE(unicode::is_alphanumeric(U'-'));
    EXPECT_EQ(unicode::upper_full(U'\u00DF'), "SS");

    EXPECT_TRUE(unicode::is_blank(" \u3000\n"));
    EXPECT_TRUE(unicode::is_blank(""));
    EXPECT_FALSE(unicode::is_blank(" \u200B "));

    EXPECT_FALSE(unicode::has_space_or_control("sk-ant-\u00E9"));
    EXPECT_TRUE(unicode::has_space_or_control("a\u00A0b"));
    EXPECT_TRUE(unicode::has_space_or_control("a\x7F"));
    EXPECT_TRUE(unicode::has_space_or_control("a\u0085"));
    EXPECT_TRUE(unicode::has_space_or_control("a\xFF"));

    EXPECT_TRUE(unicode::ascii_iequal("GitHub", "github"));
    EXPECT_FALSE(unicode::ascii_iequal("\u00C9", "\u00E9"));
    EXPECT_FALSE(unicode::ascii_iequal("ab", "abc"));

    EXPECT_TRUE(unicode::c_is_alphabetic(U'\u00E9'));
    EXPECT_FALSE(unicode::c_is_alphabetic(U'-'));
    EXPECT_TRUE(unicode::c_is_upper(U'\u00C9'));
    EXPECT_EQ(unicode::c_to_upper(U'\u00E9'), U'\u00C9');
    EXPECT_EQ(unicode::c_to_lower(U'\u0130'), U'i');
}

TEST(UnicodeText, SplitsAtWhiteSpaceRuns) {
    auto pieces = unicode::split_white_space("\u3000 one\u2003two\n\nthree ");
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[0], "one");
    EXPECT_EQ(pieces[1], "two");
    EXPECT_EQ(pieces[2], "three");
    EXPECT_TRUE(unicode::split_white_space(" \t ").empty());
}

}  // namespace
}  // namespace orvo
