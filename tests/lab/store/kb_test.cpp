/*
 * Covers the knowledge base from the SQL pieces up to stored entries. The first tests pin the LIKE
 * patterns and the WHERE text that searches are built from; the Kb tests then insert entries and
 * read them back through list, find and summary calls. Entries get their ids in insertion order
 * and lists come back newest first, so the order of the add calls determines the expected titles
 * and ids.
 */
#include "lab/store/kb.h"
#include "lab/store/query.h"
#include "../records_fixture.h"
#include "../fixtures/reads.h"

namespace orvo::lab::test {
namespace {

using store::KbKind;

TEST(LikePatterns, EscapeWildcardsAndTheEscapeCharacter) {
    // In LIKE, % and _ are wildcards, so they are escaped with a backslash, and so is the
    // backslash itself. "50%" becomes %50\%%, where only the first and last % still act as
    // wildcards. Empty text gives %%, which matches any text.
    struct Case {
        std::string text, contains, prefix;
    } const cases[] = {
        {"vix", "%vix%", "vix%"},
        {"50%", "%50\\%%", "50\\%%"},
        {"a_b", "%a\\_b%", "a\\_b%"},
        {"c:\\x", "%c:\\\\x%", "c:\\\\x%"},
        {"", "%%", "%"},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(store::like_contains(c.text), c.contains) << c.text;
        EXPECT_EQ(store::like_prefix(c.text), c.prefix) << c.text;
    }
}

TEST(QueryFilters, WordSearchKindsAndLimits) {
    store::QueryFilter filter;
    // The ideographic space U+3000 separates words just as a plain space does. Two words over two
    // columns give two AND groups of two ORs, hence four values, ordered by word and then by
    // column.
    store::text_search_filter(filter, {"id", "title"}, "  vix \u3000 spike ");
    EXPECT_EQ(filter.where_clause(),
              " WHERE (id LIKE ? ESCAPE '\\' OR title LIKE ? ESCAPE '\\') AND (id LIKE ? ESCAPE '\\' OR title LIKE ? "
              "ESCAPE '\\')");
    EXPECT_EQ(filter.values(), (std::vector<std::string>{"%vix%", "%vix%", "%spike%", "%spike%"}));

    store::QueryFilter nine;
    // Nine words go in and eight conditions come out: the search stops at "h" and "i" is ignored.
    store::text_search_filter(nine, {"body"}, "a b c d e f g h i");
    EXPECT_EQ(nine.conditions().size(), 8u);
    EXPECT_EQ(nine.values().back(), "%h%");

    store::QueryFilter none;
    // Blank or absent text adds no condition, and a filter without conditions yields an empty
    // string, not a bare WHERE.
    store::text_search_filter(none, {"body"}, " \t ");
    store::text_search_filter(none, {"body"}, std::nullopt);
    EXPECT_EQ(none.where_clause(), "");

    store::QueryFilter kinds;
    store::kind_in_filter(kinds, {"a", "b", "c"});
    EXPECT_EQ(kinds.where_clause(), " WHERE kind IN (?, ?, ?)");

    // No limit means 200; a given one is clamped to 1 through 1000, so -5 becomes 1 and 5000
    // becomes 1000.
    for (auto [given, limit] : std::vector<std::pair<std::optional<std::int64_t>, std::int64_t>>{
             {std::nullopt, 200}, {0, 1}, {-5, 1}, {1, 1}, {1000, 1000}, {5000, 1000}})
        EXPECT_EQ(store::list_limit(given), limit);
}

class Kb : public RecordsTest {
protected:
    store::KbEntry add(std::string title, std::string body, KbKind kind = KbKind::Note,
                       std::optional<std::string> session = std::nullopt) {
        auto e = store::insert_kb_entry(store_, {.title = std::move(title), .body = std::move(body),
                                                 .session_id = std::move(session), .kind = kind});
        EXPECT_TRUE(e) << e.error().fmt();
        return *e;
    }
    // Keeps the order of the list, so comparing with a vector also checks the sorting.
    std::vector<std::string> titles(store::KbQuery const& q) {
        auto list = store::list_kb_entries(store_, q);
        EXPECT_TRUE(list) << list.error().fmt();
        std::vector<std::string> out;
        for (auto const& e : *list) out.push_back(e.title);
        return out;
    }
};

TEST_F(Kb, InsertTrimsTheTitleAndRefusesABlankOneWithoutTakingAnId) {
    // The title is checked before an id is drawn, which is why the counter is still 0 and the next
    // entry becomes KB-0001.
    auto refused = store::insert_kb_entry(store_, {.title = " \n "});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().fmt(), "A knowledge-base entry needs a title.");
    EXPECT_EQ(counter("KB"), 0);

    // Only the title is trimmed; the body keeps its outer spaces.
    auto e = store::insert_kb_entry(store_, {.title = "  Lesson one  ", .body = "  keep  ", .agent_id = "trend",
                                             .refs = Refs{.hypothesis_id = "HYP-0001"}, .kind = KbKind::Lesson});
    ASSERT_TRUE(e);
    EXPECT_EQ(e->id, "KB-0001");
    EXPECT_EQ(e->title, "Lesson one");
    EXPECT_EQ(e->body, "  keep  ");
    EXPECT_EQ(e->refs, Refs{.hypothesis_id = "HYP-0001"});
    EXPECT_EQ(read::text(store_, "kb_entries", "refs"), "{\"hypothesisId\":\"HYP-0001\"}");
    add("no refs", "");
    // An entry without refs reads back as no value, not as the text of an empty object.
    EXPECT_EQ(read::text(store_, "kb_entries", "refs", {{"id", "KB-0002"}}), std::nullopt);
}

TEST_F(Kb, SearchNeedsEveryWordAndTakesWildcardsLiterally) {
    add("VIX spike", "seen in March");
    add("Rates", "a vix regime and a spike later");  // the words in different columns still match
    add("Only vix", "nothing else");
    // Paired with "Gain of 500", as "a_b literal" is with "axb": the second of each pair would
    // match as well if the wildcard in the search text were live.
    add("Gain of 50%", "");
    add("Gain of 500", "");
    add("a_b literal", "");
    add("axb", "");
    // SQLite's LIKE ignores ASCII case by default, so "vix" finds "VIX".
    EXPECT_EQ(titles({.search = "vix  spike"}), (std::vector<std::string>{"Rates", "VIX spike"}));
    EXPECT_EQ(titles({.search = "50%"}), (std::vector<std::string>{"Gain of 50%"}));
    EXPECT_EQ(titles({.search = "a_b"}), (std::vector<std::string>{"a_b literal"}));
    // The id column is searched too, and "axb" was the seventh entry added.
    EXPECT_EQ(titles({.search = "KB-0007"}), (std::vector<std::string>{"axb"}));
    EXPECT_EQ(titles({.search = "   "}).size(), 7u);
    add("A lesson", "", KbKind::Lesson);
    EXPECT_EQ(titles({.kind = KbKind::Lesson}), (std::vector<std::string>{"A lesson"}));
    EXPECT_EQ(titles({.limit = -5}), (std::vector<std::string>{"A lesson"}));
}

TEST_F(Kb, LatestSummaryPerSession) {
    add("s1 first", "", KbKind::Summary, "SES-0001");
    add("s2", "", KbKind::Summary, "SES-0002");
    add("s1 second", "", KbKind::Summary, "SES-0001");
    add("a note", "", KbKind::Note, "SES-0001");
    // Without a session the newest summary of any session wins; the later note is passed over
    // because of its kind.
    EXPECT_EQ((*store::latest_kb_summary(store_, std::nullopt))->title, "s1 second");
    EXPECT_EQ((*store::latest_kb_summary(store_, "SES-0002"))->title, "s2");
    // Having no summary is a successful read with an empty result, not an error.
    EXPECT_EQ(*store::latest_kb_summary(store_, "SES-0003"), std::nullopt);
}

TEST_F(Kb, UnknownKindFailsTheReadAndEveryListThatMeetsIt) {
    add("fine", "");
    EXPECT_EQ(store::parse_kb_kind("lesson"), KbKind::Lesson);
    EXPECT_EQ(store::parse_kb_kind("Lesson"), std::nullopt);
    EXPECT_EQ(store::parse_kb_kind("lessons"), std::nullopt);
    // Written straight to the column, since KbKind cannot express an unknown kind.
    update_all("kb_entries", {{"kind", "Lesson"}});
    auto found = store::find_kb_entry(store_, "KB-0001");
    ASSERT_FALSE(found);
    EXPECT_NE(found.error().fmt().find("column kind: unknown value \"Lesson\""), std::string::npos);
    // One unreadable row fails the whole list; it is not skipped.
    EXPECT_FALSE(store::list_kb_entries(store_, {}));
}

}  // namespace
}  // namespace orvo::lab::test
