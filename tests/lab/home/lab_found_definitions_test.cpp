/*
 * Checks how an agent definition is read, from the frontmatter text up to the list the program
 * works with. The first tests feed strings to `frontmatter::parse`, the next write one file and
 * pass it to `registry::parse_definition`, and the last load whole folders through a
 * `DefinitionsCache`. Each layer rests on the one before: a refused block or key turns into an
 * error text, and the cache turns that text into a log line plus a table entry or a skipped file.
 * The folder tests share a manual clock with the cache, so a list ages when a test advances that
 * clock.
 */
#include <gtest/gtest.h>

#include "lab/home/frontmatter.h"
#include "lab/home/registry.h"
#include "../lab_found_fixture.h"
#include "support/manual_clock.h"

namespace orvo::lab::test {
namespace {

using frontmatter::Value;
using registry::BuiltinDefinition;
using Kind = Value::Kind;

// The three helpers build the exact `Value` of each kind. The comparison covers the kind, so an
// empty list and a null are different results even though neither holds any text.
Value text(std::string t) { return Value{Kind::Text, std::move(t), {}}; }
Value list(std::vector<std::string> l) { return Value{Kind::List, {}, std::move(l)}; }
Value null() { return Value{}; }

// Each raw string becomes the value of one key in an otherwise fixed block, so a failure can come
// from the value rules alone.
TEST(LabFrontMatter, ValueForms) {
    struct Case {
        std::string_view name;
        std::string raw;
        Value expected;
    };
    // Pieces of a list are split at commas before quotes are looked at. `["x, y"]` therefore gives
    // the pieces `"x` and `y"`, and since neither has a matching pair of quotes, both keep the one
    // they have.
    Case const cases[] = {
        {"empty is null", "", null()},
        {"tilde is null", "~", null()},
        {"null in any case", "NuLL", null()},
        {"plain text", "head-ta", text("head-ta")},
        {"single quotes removed", "'cqro'", text("cqro")},
        {"double quotes keep inner blanks", "\"  spaced  \"", text("  spaced  ")},
        {"mismatched quotes stay", "'cqro\"", text("'cqro\"")},
        {"a lone quote stays", "'", text("'")},
        {"list with a quoted piece", "[data, 'analysis']", list({"data", "analysis"})},
        {"empty pieces dropped", "[ a ,, b , ]", list({"a", "b"})},
        {"empty list", "[]", list({})},
        {"no escaping inside quotes", "[\"x, y\"]", list({"\"x", "y\""})},
        {"a lone bracket is text", "[", text("[")},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The blank after the colon is part of the fixed text, so the empty case parses `key: `
        // with nothing but a blank behind the colon.
        auto doc = frontmatter::parse("---\nkey: " + c.raw + "\n---\nbody");
        ASSERT_TRUE(doc) << doc.error();
        ASSERT_NE(doc->find("key"), nullptr);
        EXPECT_EQ(*doc->find("key"), c.expected);
    }
}

// Error texts are compared in full, including the quoted line. The line without a colon is quoted
// without its trailing blanks, while the one with an empty key keeps its leading blanks.
TEST(LabFrontMatter, BlockShapeAndErrors) {
    struct Case {
        std::string_view name;
        std::string text;
        std::string error;  // empty: parses
    };
    // The indented comment holds a colon on purpose: taken for a key it would add a second entry,
    // and the count of one below would fail.
    Case const cases[] = {
        {"fences with trailing blanks", "---  \na: 1\n--- \t\nbody", ""},
        {"comments and blank lines skipped", "---\n# note\n    # indented: yes\n\n   \na: 1\n---\nbody", ""},
        {"no opening fence", "a: 1\n---\nbody", "the file does not start with a `---` frontmatter block"},
        {"indented opening fence", " ---\na: 1\n---\nbody", "the file does not start with a `---` frontmatter block"},
        {"never closed", "---\na: 1\nbody", "the frontmatter block is not closed with `---`"},
        {"words without a colon", "---\nplain words here  \n---\nbody", "frontmatter line \"plain words here\" is not `key: value`"},
        {"empty key", "---\n  : value\n---\nbody", "frontmatter line \"  : value\" has no key"},
        {"repeated key", "---\na: 1\nb: 2\na: 3\n---\nbody", "frontmatter key \"a\" appears twice"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto doc = frontmatter::parse(c.text);
        if (c.error.empty()) {
            ASSERT_TRUE(doc) << doc.error();
            ASSERT_NE(doc->find("a"), nullptr);
            EXPECT_EQ(doc->find("a")->text, "1");
            EXPECT_EQ(doc->entries.size(), 1u);
        } else {
            // ASSERT stops the test here on an unexpected success, because `error()` on the next
            // line has meaning only for a failed parse.
            ASSERT_FALSE(doc);
            EXPECT_EQ(doc.error(), c.error);
        }
    }
}

// Both texts must give the same entries and the same body, so a file saved with another line
// ending yields the same prompt.
TEST(LabFrontMatter, ByteOrderMarkAndCrLfReadLikePlainLf) {
    std::string lf = "---\nname: cqro\nprofiles: [data, analysis]\nKey: Upper\n---\n\n# Prompt\nline one\n\nline two\n\n";
    std::string crlf = "\xEF\xBB\xBF";
    // Puts a carriage return before each line feed, in the body as well as in the block, so a
    // leftover one would show up in either comparison.
    for (char c : lf) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    auto a = frontmatter::parse(lf);
    auto b = frontmatter::parse(crlf);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->entries, b->entries);
    // The blank lines around the body are gone, but the one between its paragraphs stays.
    EXPECT_EQ(a->body, "# Prompt\nline one\n\nline two");
    EXPECT_EQ(b->body, a->body);
    // Keys are case-sensitive.
    EXPECT_EQ(a->find("key"), nullptr);
    EXPECT_NE(a->find("Key"), nullptr);
}

// A complete definition with the id `probe`. `extra` goes right before the closing fence, so it
// must end with a line feed or the fence would become part of its last line.
std::string definition(std::string const& extra, std::string const& body = "You research.") {
    return "---\nname: probe\ndepartment: technical\nrole: analyst\ncode: 09\ntitle: Probe Analyst\n" + extra +
           "---\n" + body + "\n";
}

// Sends each definition through a real file, since the parser takes a folder and an id and checks
// the id against the name inside.
class DefinitionFiles : public ::testing::Test {
protected:
    // A second call with the same id writes to the same path, so a test can parse several contents
    // in a row.
    Result<BuiltinDefinition, std::string> parse(std::string const& content, std::string const& id = "probe") {
        write_text(dir_ / (id + ".md"), content);
        return registry::parse_definition(dir_.path(), id);
    }
    orvo::test::TempDir dir_;
};

// Sets the optional keys first and then leaves them out, to show both the mapping and the
// defaults.
TEST_F(DefinitionFiles, FieldsAndDefaults) {
    // The quotes protect the blanks in the description from the frontmatter parser, yet the field
    // comes out trimmed. `tools` and `model` are in the file to show that they do not make it
    // refused.
    auto d = parse(definition("shortName: Probe\ndescription: ' Looks at things. '\nreportsTo: head-ta\ncritic: probe-critic\n"
                              "criticOf: ~\ntools: Read, Write\nmodel: anything\n"));
    ASSERT_TRUE(d) << d.error();
    EXPECT_EQ(d->id, "probe");
    EXPECT_EQ(d->name, "Probe");
    EXPECT_EQ(d->code, "09");
    EXPECT_EQ(d->title, "Probe Analyst");
    EXPECT_EQ(d->description, "Looks at things.");
    EXPECT_EQ(d->department, Department::Technical);
    EXPECT_EQ(d->role, AgentRole::Analyst);
    EXPECT_EQ(d->reports_to, "head-ta");
    EXPECT_EQ(d->critic_id, "probe-critic");
    EXPECT_FALSE(d->critic_of);
    EXPECT_EQ(d->system_prompt, "You research.");
    // No `profiles` key was given, so this is the default.
    EXPECT_EQ(d->profiles, (std::vector<std::string>{"core"}));

    auto bare = parse(definition(""));
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->name, "probe");  // no shortName: the id
    EXPECT_EQ(bare->description, "");
}

TEST_F(DefinitionFiles, ProfilesAndOptionalKeys) {
    struct Case {
        std::string_view name;
        std::string line;
        std::vector<std::string> profiles;
    };
    // `core` is added in front only when the file does not name it. `[data, 'analysis']` becomes
    // core, data, analysis, but `analysis, core` already has it and keeps its order.
    Case const cases[] = {
        {"list gains core first", "profiles: [data, 'analysis']\n", {"core", "data", "analysis"}},
        {"text split at commas, core kept in place", "profiles: analysis, core\n", {"analysis", "core"}},
        {"null", "profiles: ~\n", {"core"}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = parse(definition(c.line));
        ASSERT_TRUE(d) << d.error();
        EXPECT_EQ(d->profiles, c.profiles);
    }
    // Five ways to say nobody: two nulls, no value, an empty list and quoted blanks. All must
    // leave the field unset, not set to an empty id.
    for (std::string value : {"~", "NULL", "", "[]", "'   '"}) {
        SCOPED_TRACE(value);
        auto d = parse(definition("reportsTo: " + value + "\n"));
        ASSERT_TRUE(d) << d.error();
        EXPECT_FALSE(d->reports_to);
    }
}

// A file can have several problems, but one is reported, so the expected texts also pin the order
// of the checks.
TEST_F(DefinitionFiles, RefusalsNameTheProblem) {
    struct Case {
        std::string_view name;
        std::string content;
        std::string error;
    };
    // Removes the first line that holds the key, line feed included. With `name` the first hit is
    // the key line itself, as it directly follows the fence.
    auto without = [](std::string key) {
        auto text = definition("");
        auto at = text.find(key + ":");
        return text.erase(at, text.find('\n', at) - at + 1);
    };
    // The short contents lack later keys too. `department: Technical` comes without a role and
    // `role: boss` without a code, so name, department and role must be checked in that order and
    // before code and title.
    Case const cases[] = {
        {"name differs", "---\nname: Probe\n---\nx", "name \"Probe\" does not match the file name probe.md"},
        {"name missing", without("name"), "frontmatter key \"name\" is missing or empty"},
        {"name as a list", "---\nname: [probe]\n---\nx", "frontmatter key \"name\" is missing or empty"},
        {"department unknown", "---\nname: probe\ndepartment: Technical\n---\nx", "unknown department \"Technical\""},
        {"role unknown", "---\nname: probe\ndepartment: other\nrole: boss\n---\nx", "unknown role \"boss\""},
        {"body blank", definition("", "\n   \n\n"), "the definition has no system prompt body"},
        {"code missing", without("code"), "frontmatter key \"code\" is missing or empty"},
        {"title blank", definition("").replace(definition("").find("Probe Analyst"), 13, "''"),
         "frontmatter key \"title\" is missing or empty"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = parse(c.content);
        ASSERT_FALSE(d);
        EXPECT_EQ(d.error(), c.error);
    }
    // The name is compared after its quotes are removed. The 11 is the length of `name: probe`.
    auto quoted = parse(definition("").replace(definition("").find("name: probe"), 11, "name: \"probe\""));
    EXPECT_TRUE(quoted);

    // The byte E9 followed by a line feed is no valid UTF-8 sequence. This error starts with the
    // file's path, unlike the refusals above.
    std::string not_utf8 = definition("description: caf\xE9\n");
    auto bad = parse(not_utf8);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), (dir_ / "probe.md").string() + ": the file is not valid UTF-8 text");
}

// Gives the cache a clock the tests control, an empty folder and a log capture. `clock_` must stay
// declared before `cache_`, because members are initialised in that order and the cache is built
// from it.
class DefinitionsFolder : public ::testing::Test {
protected:
    std::shared_ptr<orvo::test::ManualClock> clock_ = std::make_shared<orvo::test::ManualClock>();
    registry::DefinitionsCache cache_{clock_};
    orvo::test::TempDir dir_;
    LogCapture logs_;

    std::vector<std::string> ids(registry::Definitions const& list) {
        std::vector<std::string> out;
        for (auto const& d : *list) out.push_back(d.id);
        return out;
    }
};

// One folder mixes good, refused and ignored entries. A bad file for a table agent leaves that
// agent in the list, while a bad extra file adds nothing.
TEST_F(DefinitionsFolder, BadBuiltinFallsBackToTheTableAndBadExtraIsSkipped) {
    auto const& table = registry::builtin_agents();
    write_text(dir_ / "cqro.md", "---\nname: CQRO\n---\nprompt\n");
    write_text(dir_ / "sd.md", "---\nname: sd\ndepartment: technical\nrole: analyst\ncode: 3A\ntitle: Zones\nprofiles: [data]\n"
                               "---\nFind zones.\n");
    // The upper-case extension still counts as a definition file; the id keeps the case of the
    // stem.
    write_text(dir_ / "Scout.MD", "---\nname: Scout\ndepartment: other\nrole: analyst\ncode: S\ntitle: Scout\n---\nLook.\n");
    write_text(dir_ / "Beta.md", "---\nname: Beta\ndepartment: other\nrole: critic\ncode: B\ntitle: Beta\n---\nCheck.\n");
    write_text(dir_ / "alpha.md", "---\nname: alpha\ndepartment: other\nrole: auditor\ncode: A\ntitle: Alpha\n---\nAudit.\n");
    write_text(dir_ / "broken.md", "---\nname: broken\ndepartment: other\ncode: X\ntitle: X\n---\nbody\n");
    write_text(dir_ / "dyn-scout.md", "---\nname: dyn-scout\n---\nx\n");
    write_text(dir_ / ".md", "x");
    write_text(dir_ / "notes.txt", "x");
    std::filesystem::create_directories(dir_ / "folder.md");

    auto list = cache_.load(dir_.path());
    // Three extras join the table's agents: Beta, Scout and alpha. The good `sd.md` replaces an
    // entry and does not add one.
    ASSERT_EQ(list->size(), table.size() + 3);
    auto all = ids(list);
    std::vector<std::string> tail(all.begin() + static_cast<long>(table.size()), all.end());
    // Capitals sort before small letters, so `Scout` precedes `alpha`.
    EXPECT_EQ(tail, (std::vector<std::string>{"Beta", "Scout", "alpha"}));  // byte order of the stems

    // The refused CQRO file leaves the table's CQRO without a prompt; the good file decides every field.
    EXPECT_EQ((*list)[0], registry::table_definition(table[0]));
    EXPECT_TRUE((*list)[0].system_prompt.empty());
    EXPECT_TRUE(logs_.has("agent definition cqro is unusable (name \"CQRO\" does not match the file name cqro.md); "
                          "the agent can't run"));
    // An agent from the table keeps its place there even when its file supplies the fields.
    auto const& sd = (*list)[4];
    EXPECT_EQ(sd.id, "sd");
    EXPECT_EQ(sd.title, "Zones");
    EXPECT_EQ(sd.profiles, (std::vector<std::string>{"core", "data"}));
    EXPECT_FALSE(sd.critic_id);  // not taken from the table
    EXPECT_TRUE(logs_.has("agent definition broken.md skipped: frontmatter key \"role\" is missing or empty"));
    // Ignored entries must be passed over silently. If `dyn-scout.md` were parsed, its missing
    // department would produce a skip message.
    for (auto const& line : logs_.records()) {
        EXPECT_EQ(line.message.find("dyn-scout"), std::string::npos) << line.message;
        EXPECT_EQ(line.message.find("notes"), std::string::npos) << line.message;
    }
}

TEST_F(DefinitionsFolder, CachedForThirtySecondsPerFolder) {
    write_text(dir_ / "Extra.md", "---\nname: Extra\ndepartment: other\nrole: analyst\ncode: E\ntitle: Extra\n---\nv1\n");
    auto first = cache_.load(dir_.path());
    std::filesystem::remove(dir_ / "Extra.md");
    // At 29 seconds the removed file must still be listed; one more second reaches 30, which
    // already counts as expired.
    clock_->advance(std::chrono::seconds(29));
    EXPECT_EQ(cache_.load(dir_.path()), first);  // the same shared list
    clock_->advance(std::chrono::seconds(1));
    auto rebuilt = cache_.load(dir_.path());
    EXPECT_NE(rebuilt, first);
    EXPECT_EQ(rebuilt->size(), registry::builtin_agents().size());
    EXPECT_EQ(first->size(), registry::builtin_agents().size() + 1);  // held lists stay valid

    // Both folders are empty by now, so it takes a separate list per folder to make these two
    // differ.
    orvo::test::TempDir other;
    EXPECT_NE(cache_.load(other.path()), rebuilt);
}

TEST_F(DefinitionsFolder, WithoutAFolderTheTableIsLoggedOncePerBuild) {
    std::string const line = "the lab agent definitions folder was not found; agents cannot run";
    // Counts exact matches at error level, so the same text logged at another level would not
    // count.
    auto count = [&] {
        int n = 0;
        for (auto const& l : logs_.records()) n += l.message == line && l.level == log::Level::Error;
        return n;
    };
    auto a = cache_.load(std::nullopt);
    auto b = cache_.load(std::nullopt);
    EXPECT_EQ(a, b);
    EXPECT_EQ(count(), 1);
    ASSERT_EQ(a->size(), 18u);
    for (std::size_t i = 0; i < a->size(); ++i) EXPECT_EQ((*a)[i], registry::table_definition(registry::builtin_agents()[i]));
    // The message belongs to building the list, not to asking for it: two loads gave one line, and
    // the rebuild after 30 seconds gives the second.
    clock_->advance(std::chrono::seconds(30));
    (void)cache_.load(std::nullopt);
    EXPECT_EQ(count(), 2);
}

// The definition files that ship with the program describe the same organisation as the table.
TEST_F(DefinitionsFolder, ShippedDefinitionsMatchTheTable) {
    auto list = cache_.load(std::filesystem::path(ORVO_LAB_SOURCE_DIR) / "agents");
    ASSERT_EQ(list->size(), 18u);
    for (std::size_t i = 0; i < list->size(); ++i) {
        // Takes a copy, since the prompt is cleared below and the loaded list is shared with the
        // cache.
        auto shipped = (*list)[i];
        SCOPED_TRACE(shipped.id);
        EXPECT_FALSE(shipped.system_prompt.empty());
        // Table definitions carry no prompt, so it has to go before the two can be equal.
        shipped.system_prompt.clear();
        EXPECT_EQ(shipped, registry::table_definition(registry::builtin_agents()[i]));
    }
    // A refused file would have left a log line, even where the table's entry hid the problem.
    EXPECT_TRUE(logs_.records().empty());
}

}  // namespace
}  // namespace orvo::lab::test
