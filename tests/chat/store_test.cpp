/*
 * Runs the conversation store against real files in a temporary folder and checks the list in
 * memory, the conversation files and index.json against one another. Tests seed the folder with
 * hand-written JSON, start a core on it, act through the store's functions and then read the files
 * back directly, so a wrong write can't hide behind the store's own copy. Two fixtures share this:
 * the base one leaves seeding and starting to the test, the derived one starts with two
 * conversations already loaded. File inodes show whether something was written, and captured logs
 * and events show what was reported. Seeding has to come before the start when a test is about
 * what start-up makes of the folder.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "chat/fixture.h"
#include "chat/store/codes.h"
#include "chat/store/store.h"
#include "common/time_text.h"

namespace orvo::chat::store {
namespace {

namespace fs = std::filesystem;
using test::Core;
using test::TempDir;

// Builds a conversation file or an index entry, since both share these fields. The doubled braces
// are fmt's escape for literal ones. The extra text goes in just before the closing brace, so it
// must bring its own leading comma, as in ,"messages":[]. Nothing is escaped, so arguments must
// already be valid inside JSON strings.
std::string conversation_json(std::string_view id, std::string_view updated, std::string_view extra = "") {
    return fmt::format(R"({{"id":"{}","title":"T {}","createdAt":"2026-01-01T00:00:00.000Z","updatedAt":"{}"{}}})", id,
                       id, updated, extra);
}

fs::path conversations(TempDir const& dir) { return dir / "roaming" / "app.orvo.desktop" / "conversations"; }

// Keeps the order of the list, so comparing the result checks the sorting as well as the
// membership.
std::vector<std::string> ids(std::vector<ConversationMeta> const& metas) {
    std::vector<std::string> out;
    for (auto const& m : metas) out.push_back(m.id);
    return out;
}

// The id comes from a hash of the text, so equal texts give equal ids; it must be computed before
// the text is moved into the block. An empty text adds no block at all, which is how tests get
// attachment-only messages and answers without content.
ChatMessage text_message(MessageRole role, std::string text, std::vector<Attachment> attachments = {}) {
    ChatMessage m;
    m.id = "m" + std::to_string(std::hash<std::string>{}(text) % 100000);
    m.role = role;
    m.created_at = time_text::now_rfc3339();
    if (!text.empty()) m.blocks.push_back(TextBlock{std::move(text)});
    m.attachments = std::move(attachments);
    return m;
}

// Owns the folder and the running core. A test seeds files, calls start() and then compares
// listed() or the files on disk with what it expects.
class ChatStoreTest : public ::testing::Test {
protected:
    void seed(std::string_view name, std::string_view content) { test::write_file(conversations(dir_) / name, content); }
    // Can be called again to imitate a restart on the same folder: the assignment destroys the
    // previous core, if there is one, before the store is initialised on the new one.
    Core& start() {
        core_ = std::make_unique<Core>(dir_.path());
        auto done = store::init(core_->app());
        EXPECT_TRUE(done) << done.error().text();
        return *core_;
    }
    // Dereferences the result unchecked, so it needs a core whose store has started.
    std::vector<ConversationMeta> listed() { return *store::list(core_->app()); }

    // Declared before the core so that it is destroyed after it: a store going away may still
    // write its index into this folder.
    TempDir dir_;
    std::unique_ptr<Core> core_;
};

// The offset date on "c" tells sorting by time from sorting by text. As text, 2026-01-02T12:00
// comes after the date of "a" and would put "c" second; as an instant it is two hours before "a"
// and belongs last.
TEST_F(ChatStoreTest, BuildsAMissingIndexFromTheFilesNewestFirst) {
    seed("a.json", conversation_json("a", "2026-01-02T00:00:00.000Z"));
    seed("b.json", conversation_json("b", "2026-01-03T00:00:00.000Z"));
    seed("c.json", conversation_json("c", "2026-01-02T12:00:00+14:00"));  // 2026-01-01T22:00Z
    start();
    EXPECT_EQ(ids(listed()), (std::vector<std::string>{"b", "a", "c"}));
    auto index = parse_index(test::read_file(conversations(dir_) / "index.json"));
    ASSERT_TRUE(index);
    EXPECT_EQ(ids(*index), (std::vector<std::string>{"b", "a", "c"}));
}

// A lone "[" is unfinished JSON. The damaged file has to survive under another name with its
// content untouched, while the list is rebuilt from the conversation files.
TEST_F(ChatStoreTest, SetsABrokenIndexAsideAndRebuildsIt) {
    seed("a.json", conversation_json("a", "2026-01-02T00:00:00.000Z"));
    seed("b.json", conversation_json("b", "2026-01-03T00:00:00.000Z"));
    seed("index.json", "[");
    test::LogCapture logs;
    start();
    EXPECT_TRUE(logs.contains(log::Level::Error, "conversations/index.json is not valid JSON ("));
    EXPECT_EQ(ids(listed()), (std::vector<std::string>{"b", "a"}));

    // The set-aside name has a part that varies, so the copy is found by its prefix; exactly one
    // must exist.
    std::vector<std::string> corrupt;
    for (auto const& entry : fs::directory_iterator(conversations(dir_)))
        if (entry.path().filename().string().starts_with("index.corrupt-")) corrupt.push_back(entry.path().filename());
    ASSERT_EQ(corrupt.size(), 1u);
    EXPECT_EQ(test::read_file(conversations(dir_) / corrupt[0]), "[");

    // The next start neither reads the set-aside copy nor counts it as a conversation.
    start();
    EXPECT_EQ(ids(listed()), (std::vector<std::string>{"b", "a"}));
}

// The seeded index lists the older "a" first, while the list in memory must show "b" first.
// Comparing the file's exact text proves that sorting alone doesn't cause a write.
TEST_F(ChatStoreTest, IntactIndexIsNotRewrittenButSortedInMemory) {
    seed("a.json", conversation_json("a", "2026-01-01T00:00:00.000Z"));
    seed("b.json", conversation_json("b", "2026-01-05T00:00:00.000Z"));
    std::string index = "[" + conversation_json("a", "2026-01-01T00:00:00.000Z") + "," +
                        conversation_json("b", "2026-01-05T00:00:00.000Z") + "]";
    // Seeded after the conversation files, so that none of them is newer than the index and calls
    // for a refresh.
    seed("index.json", index);
    start();
    EXPECT_EQ(ids(listed()), (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(test::read_file(conversations(dir_) / "index.json"), index);
}

// Puts each kind of mismatch side by side: "keep" is in both places, "abc" has a file but no
// entry, "gone" has an entry but no file. The dates make mistakes visible, as "gone" would sort
// first if it stayed.
TEST_F(ChatStoreTest, ReconcilesTheIndexWithTheFolder) {
    seed("keep.json", conversation_json("keep", "2026-01-01T00:00:00.000Z"));
    // The id inside differs from the file name on purpose; the list must show "abc", not
    // "other-id".
    seed("abc.json", conversation_json("other-id", "2026-01-02T00:00:00.000Z", R"(,"messages":[])"));
    seed("upper.JSON", conversation_json("upper", "2026-01-03T00:00:00.000Z"));
    seed("a.b.json", conversation_json("a.b", "2026-01-03T00:00:00.000Z"));
    seed("broken.json", "{");
    seed("index.json", "[" + conversation_json("keep", "2026-01-01T00:00:00.000Z") + "," +
                           conversation_json("gone", "2026-01-09T00:00:00.000Z") + "]");
    test::LogCapture logs;
    start();
    // The file's own name gives the id; a hand-deleted file's entry goes; odd names never enter.
    EXPECT_EQ(ids(listed()), (std::vector<std::string>{"abc", "keep"}));
    EXPECT_TRUE(logs.contains(log::Level::Warn,
                              "skipping unreadable conversation file " + (conversations(dir_) / "broken.json").string() + ": "));
    auto index = parse_index(test::read_file(conversations(dir_) / "index.json"));
    ASSERT_TRUE(index);
    EXPECT_EQ(ids(*index), (std::vector<std::string>{"abc", "keep"}));
}

// A damaged conversation that the index lists is found when it is opened: the answer names the file each
// time, the log says so once.
TEST_F(ChatStoreTest, ADamagedConversationIsNamedAndLoggedOnce) {
    // The text stops after a comma, so it can't be parsed, yet the index entry below keeps the
    // conversation in the list and start-up succeeds.
    seed("a.json", R"({"id":"a","title":"T a",)");
    seed("index.json", "[" + conversation_json("a", "2026-01-01T00:00:00.000Z") + "]");
    test::LogCapture logs;
    auto& core = start();
    auto file = (conversations(dir_) / "a.json").string();
    // Both attempts must return the full error, although the second no longer adds to the log.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto loaded = store::load(core.app(), "a");
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error().code(), "json");
        EXPECT_NE(loaded.error().text().find(file + " is not valid JSON ("), std::string::npos) << loaded.error().text();
    }
    // Counts error records that name the file, whatever else was logged; two failed loads must
    // leave one.
    std::size_t logged = 0;
    for (auto const& r : logs.records())
        if (r.level == log::Level::Error && r.message.find(file) != std::string::npos) ++logged;
    EXPECT_EQ(logged, 1u);
}

// A folder in the index's place is named in the start-up error.
TEST_F(ChatStoreTest, AFolderAtTheIndexIsNamedInTheStartUpError) {
    fs::create_directories(conversations(dir_) / "index.json");
    // Builds the core by hand because start() expects initialisation to succeed, and here it must
    // fail.
    core_ = std::make_unique<Core>(dir_.path());
    auto folder_at_index = store::init(core_->app());
    ASSERT_FALSE(folder_at_index);
    EXPECT_NE(folder_at_index.error().text().find((conversations(dir_) / "index.json").string()), std::string::npos)
        << folder_at_index.error().text();
}

// The files all carry the same date, so the expected order can only come from the index entries.
// There "x" and "y" tie and stay in index order, and "w", one millisecond after the 1970 epoch,
// still ranks above "z", whose date can't be parsed.
TEST_F(ChatStoreTest, EqualDatesKeepTheirOrderAndBadDatesSortLast) {
    for (auto id : {"x", "y", "z", "w"}) seed(std::string(id) + ".json", conversation_json(id, "2026-01-01T00:00:00.000Z"));
    seed("index.json", "[" + conversation_json("z", "not a date") + "," + conversation_json("x", "2026-01-01T00:00:00.000Z") +
                           "," + conversation_json("y", "2026-01-01T00:00:00.000Z") + "," +
                           conversation_json("w", "1970-01-01T00:00:00.001Z") + "]");
    start();
    EXPECT_EQ(ids(listed()), (std::vector<std::string>{"x", "y", "w", "z"}));
}

// An id becomes a file name by adding ".json", so it must not leave the folder or clash with
// index.json. The cases fix the edges: 64 characters pass and 65 fail, and "index" is refused
// while "Index" is accepted, so the comparison respects case.
TEST(ChatStoreIds, AcceptsOnlySafeFileNames) {
    struct Case {
        std::string id;
        bool valid;
    };
    Case const cases[] = {{"3f0c2a9e-1b7d-4c52-9e8f-0a1b2c3d4e5f", true}, {"A_b-9", true}, {std::string(64, 'a'), true},
                          {std::string(65, 'a'), false}, {"", false}, {"index", false}, {"Index", true},
                          {"a.b", false}, {"../x", false}, {"a b", false}, {"caf\u00e9", false}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.id);
        auto checked = store::check_id(c.id);
        EXPECT_EQ(bool(checked), c.valid);
        // The error may be read only when the check failed; an accepted id has none.
        if (!checked) {
            EXPECT_EQ(checked.error().code(), "invalid_id");
        }
    }
}

// The limit counts characters and includes the ellipsis. Text within the limit comes back as it
// is, even with a trailing comma; trimming applies only after a cut.
TEST(ChatStoreText, ClipsAtWordsAndTrimsPunctuation) {
    struct Case {
        std::string_view name;
        std::string text;
        std::size_t max;
        std::string expected;
    };
    std::string word60(60, 'w');
    std::string words = "alpha beta gamma delta epsilon zeta eta theta, iota kappa lambda";  // 64 characters
    // With a limit of 48, 47 characters are left beside the ellipsis. The first 47 of the word
    // list end in "theta, ", so cutting at that space leaves "theta," and trimming drops the
    // comma. In "ab ccc..." the only space is at the third character, too early to cut at, so 47
    // characters are kept. The accented case has 11 characters in 17 bytes; a limit of 10 keeps 9
    // of them.
    Case const cases[] = {
        {"short text unchanged", "ends with a comma,", 48, "ends with a comma,"},
        {"exactly max unchanged", std::string(47, 'a') + ",", 48, std::string(47, 'a') + ","},
        {"one long word", word60, 48, std::string(47, 'w') + "\u2026"},
        {"cut at the last space", words, 48, "alpha beta gamma delta epsilon zeta eta theta\u2026"},
        {"space too early is ignored", "ab " + std::string(60, 'c'), 48, "ab " + std::string(44, 'c') + "\u2026"},
        {"only punctuation", std::string(60, ','), 48, "\u2026"},
        {"characters not bytes", std::string(5, 'x') + "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", 10,
         "xxxxx\u00e9\u00e9\u00e9\u00e9\u2026"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(store::clip_text(c.text, c.max), c.expected);
    }
}

// A title comes from the first user message: its first line without the heading marks and with
// runs of spaces collapsed, or else an attachment's name. If that message yields nothing the title
// stays "New chat", even when a later user message has words.
TEST(ChatStoreText, AutomaticTitles) {
    Attachment report{"i", "report   final.pdf", "/p", "application/pdf", 1, AttachmentKind::Pdf};
    struct Case {
        std::string_view name;
        std::vector<ChatMessage> messages;
        std::string expected;
    };
    Case const cases[] = {
        {"markdown heading", {text_message(MessageRole::User, "## Plan the   trip\nmore lines")}, "Plan the trip"},
        {"rules and quotes only",
         {text_message(MessageRole::User, "---\n> \n>"), text_message(MessageRole::User, "later words")}, "New chat"},
        {"attachment name collapsed", {text_message(MessageRole::User, "", {report})}, "report final.pdf"},
        {"no user message", {text_message(MessageRole::Assistant, "hello")}, "New chat"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(store::auto_title(c.messages), c.expected);
    }
    // The preview keeps the attachment's name with its three spaces, unlike the title above.
    EXPECT_EQ(store::preview_text({text_message(MessageRole::User, "", {report})}), "report   final.pdf");
    // A message holding just a tool block has no text to show, so the preview falls back to the
    // message before it, with its double space collapsed.
    ChatMessage tools_only = text_message(MessageRole::Assistant, "");
    tools_only.blocks.push_back(ToolBlock{"t", "Read", "Reading", nullptr, ToolStatus::Done, "out"});
    EXPECT_EQ(store::preview_text({text_message(MessageRole::User, "earlier  text"), tools_only}), "earlier text");
    EXPECT_EQ(store::preview_text({}), "");
}

// Whitespace is trimmed and collapsed before the title is judged, so one made of blanks and tabs
// is refused rather than stored empty. A long title is cut to 120 characters without an ellipsis.
TEST(ChatStoreText, NormalizesTitles) {
    EXPECT_EQ(*store::normalize_title("  two \t  words "), "two words");
    EXPECT_EQ(*store::normalize_title(std::string(200, 'a')), std::string(120, 'a'));
    EXPECT_EQ(store::normalize_title(" \t ").error().code(), "invalid_input");
}

// Starts with two conversations. "c1" is older and still has the default title, so a save may name
// it from its first message; "c2" has a title of its own and comes first in the list.
class ChatStoreSaving : public ChatStoreTest {
protected:
    void SetUp() override {
        seed("c1.json",
             R"({"id":"c1","title":"New chat","createdAt":"2026-01-01T00:00:00.000Z","updatedAt":"2026-01-01T00:00:00.000Z"})");
        seed("c2.json", conversation_json("c2", "2026-01-02T00:00:00.000Z"));
        start();
    }
    // Like listed(), expects success; tests about failing loads call store::load themselves.
    Conversation loaded(std::string_view id) { return *store::load(core_->app(), id); }
};

// The caller passes the placeholder dates "x" and "y" to show that neither is taken over: the
// creation date comes from the store and the update date is set by the save.
TEST_F(ChatStoreSaving, SaveRefreshesTheSummaryAndMovesItFirst) {
    auto c = Conversation{ConversationMeta{"c1", "New chat", "x", "y"}, {}};
    c.messages.push_back(text_message(MessageRole::User, "# Hello there\nbody"));
    // Clears what start-up emitted, so the single event counted below belongs to the save.
    core_->events().clear();
    auto meta = store::save_message(core_->app(), c);
    ASSERT_TRUE(meta) << meta.error().text();
    EXPECT_EQ(meta->title, "Hello there");
    EXPECT_EQ(meta->message_count, 1u);
    // The preview joins the lines with a space but keeps the heading mark, which the title drops.
    EXPECT_EQ(meta->preview, "# Hello there body");
    EXPECT_EQ(meta->created_at, "2026-01-01T00:00:00.000Z");  // the index entry's, not the caller's
    EXPECT_TRUE(time_text::parse_rfc3339_ms(meta->updated_at));
    // 24 is the length of a UTC date with milliseconds, such as 2026-01-01T00:00:00.000Z.
    EXPECT_EQ(meta->updated_at.size(), 24u);
    EXPECT_EQ(ids(listed()), (std::vector<std::string>{"c1", "c2"}));
    auto events = core_->events().named("chat://event");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].payload["type"], "conversationUpdated");
    EXPECT_EQ(events[0].payload["conversation"]["title"], "Hello there");
    EXPECT_EQ(loaded("c1").messages.size(), 1u);
}

// A copy loaded before a rename, a pin or a project detach must not bring the old values back.
TEST_F(ChatStoreSaving, SaveDoesNotUndoAConcurrentMetaChange) {
    ASSERT_TRUE(store::update_meta(core_->app(), "c2", [](ConversationMeta& m) { m.project_id = "p1"; }));
    // This copy still says project "p1"; the update that follows changes the stored summary behind
    // its back.
    auto stale = loaded("c2");
    ASSERT_TRUE(store::update_meta(core_->app(), "c2", [](ConversationMeta& m) {
        m.project_id.reset();
        m.title = "Renamed";
        m.pinned = true;
        m.claude_session_id = "s-2";
    }));
    stale.messages.push_back(text_message(MessageRole::User, "hi"));
    stale.meta.model = "opus";
    auto saved = store::save_message(core_->app(), stale);
    ASSERT_TRUE(saved);
    EXPECT_FALSE(saved->project_id);
    EXPECT_EQ(saved->title, "Renamed");
    EXPECT_TRUE(saved->pinned);
    EXPECT_EQ(saved->claude_session_id, "s-2");
    EXPECT_EQ(saved->model, "opus");  // the sender sets the model with its message
    // Checks the reloaded conversation as well as the returned summary, since the old project must
    // not come back there either.
    EXPECT_FALSE(loaded("c2").meta.project_id);
}

// Pinning isn't activity, so the date and the place in the list stay. The rest covers files that
// can't be updated: the index still takes the change, and the conversation file is neither
// recreated when missing nor overwritten when damaged.
TEST_F(ChatStoreSaving, UpdateMetaKeepsPlaceAndDateAndSurvivesAMissingFile) {
    auto before = listed();
    auto meta = store::update_meta(core_->app(), "c1", [](ConversationMeta& m) { m.pinned = true; });
    ASSERT_TRUE(meta);
    // Position 1 is "c1", the older of the two.
    EXPECT_EQ(meta->updated_at, before[1].updated_at);
    EXPECT_EQ(ids(listed()), ids(before));

    fs::remove(conversations(dir_) / "c2.json");
    test::LogCapture logs;
    auto renamed = store::update_meta(core_->app(), "c2", [](ConversationMeta& m) { m.title = "New"; });
    ASSERT_TRUE(renamed);
    EXPECT_TRUE(logs.contains(log::Level::Warn, "conversation file c2.json is missing; updating the index only"));
    EXPECT_EQ(listed()[0].title, "New");
    EXPECT_FALSE(fs::exists(conversations(dir_) / "c2.json"));

    // Damages the file while the store is running. The "{" must still be there afterwards, because
    // writing a new file from the summary alone would lose whatever the damaged one held.
    test::write_file(conversations(dir_) / "c1.json", "{");
    ASSERT_TRUE(store::update_meta(core_->app(), "c1", [](ConversationMeta& m) { m.title = "Damaged"; }));
    // The parser's own words stand between these two fragments, so the beginning and the end of
    // the warning are checked separately.
    EXPECT_TRUE(logs.contains(log::Level::Warn, "conversation file c1.json is unreadable ("));
    EXPECT_TRUE(logs.contains(log::Level::Warn, "); updating the index only"));
    EXPECT_EQ(test::read_file(conversations(dir_) / "c1.json"), "{");

    EXPECT_EQ(store::update_meta(core_->app(), "nope", [](ConversationMeta&) {}).error().code(), "not_found");
}

// Tells whether a file was written: the store puts a new file in the old one's place, which
// changes the inode, even if the content is the same. Returns 0 when the file can't be examined.
ino_t inode_of(fs::path const& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The session id is already unset, so resetting it leaves an equal summary, and the file must not
// be replaced.
TEST_F(ChatStoreSaving, AnUnchangedSummaryIsNotWritten) {
    auto file = conversations(dir_) / "c2.json";
    auto before = inode_of(file);
    auto same = store::update_meta(core_->app(), "c2", [](ConversationMeta& m) { m.claude_session_id.reset(); });
    ASSERT_TRUE(same);
    EXPECT_EQ(same->title, "T c2");
    EXPECT_EQ(inode_of(file), before);

    // The counterpart: a real change must give a new inode, which also shows that the comparison
    // above can detect a write.
    ASSERT_TRUE(store::update_meta(core_->app(), "c2", [](ConversationMeta& m) { m.claude_session_id = "s-1"; }));
    EXPECT_NE(inode_of(file), before);
    EXPECT_EQ(store::load(core_->app(), "c2")->meta.claude_session_id, "s-1");
}

// A save renders only the messages it changed, yet writes the file a whole write gives; a file replaced
// behind the store's back is read again, not the copy the store kept of it.
TEST_F(ChatStoreSaving, SavesOfOneMessageWriteTheWholeFileAndSeeAReplacedOne) {
    auto& app = core_->app();
    auto file = conversations(dir_) / "c2.json";
    // Parses the file itself rather than asking the store, whose kept copy could differ from the
    // disk. On a parse error it records a failure and returns an empty conversation.
    auto stored = [&] {
        auto read = parse_conversation(test::read_file(file));
        EXPECT_TRUE(read) << read.error().text();
        return read ? *read : Conversation{};
    };
    auto answer = text_message(MessageRole::Assistant, "");
    answer.status = MessageStatus::Streaming;
    ASSERT_TRUE(store::append_messages(app, "c2", {text_message(MessageRole::User, "first"), answer}, "opus"));
    // The same message id is used throughout, so put_message replaces the answer in place and the
    // count stays at two.
    answer.blocks = {TextBlock{"part"}};
    ASSERT_TRUE(store::put_message(app, "c2", answer));
    // The quotes and the line break need escaping in JSON, so the comparison below also covers
    // escaping in a message rendered on its own.
    answer.blocks = {TextBlock{"the whole \"answer\"\n"}};
    answer.status = MessageStatus::Complete;
    ASSERT_TRUE(store::put_message(app, "c2", answer));

    auto now = stored();
    ASSERT_EQ(now.messages.size(), 2u);
    EXPECT_EQ(std::get<TextBlock>(now.messages[1].blocks[0]).text, "the whole \"answer\"\n");
    EXPECT_EQ(now.meta.model, "opus");
    // Writes the same content in one go to another folder; equal bytes show that the partial
    // rendering leaves no difference in layout or order.
    TempDir other;
    ASSERT_TRUE(store::write_conversation(other / "c2.json", now.meta, now.messages));
    EXPECT_EQ(test::read_file(file), test::read_file(other / "c2.json"));

    // The replacement has no messages. Putting the answer afterwards must give one message; two
    // would mean that the store had used its old copy.
    seed("c2.json", conversation_json("c2", "2026-01-03T00:00:00.000Z"));
    EXPECT_TRUE(loaded("c2").messages.empty());
    ASSERT_TRUE(store::put_message(app, "c2", answer));
    EXPECT_EQ(stored().messages.size(), 1u);
}

// Reading a summary, and a change that leaves it as it was, never wait for a conversation file being written.
TEST_F(ChatStoreSaving, SummariesDoNotWaitForAFileBeingWritten) {
    auto& app = core_->app();
    auto state = *store::store(app);
    std::unique_lock writing(state->mutex_);  // as a save holds it while its file is written
    // The reads need a thread of their own, since this one holds the mutex and has to watch
    // whether they finish.
    auto reads = std::async(std::launch::async, [&app] {
        auto found = store::find_meta(app, "c2");
        auto all = store::list(app);
        // The change leaves the summary equal, so it needs no file write and must get by without
        // the lock.
        auto same = store::update_meta(app, "c2", [](ConversationMeta& m) { m.claude_session_id.reset(); });
        return found && all && all->size() == 2 && same && same->title == "T c2";
    });
    // A limited wait turns a blocked read into a failed check instead of a test that hangs.
    auto status = reads.wait_for(std::chrono::seconds(20));
    // Must come before the assertion. A failed assertion returns from the test, and the future's
    // destructor then waits for its task, which could never finish while this thread still held
    // the lock.
    writing.unlock();
    ASSERT_EQ(status, std::future_status::ready) << "a summary read waited for the file lock";
    EXPECT_TRUE(reads.get());
}

// Changes queued while a file is being written leave at once; once the file is free they run in the order they
// were queued, into the list and the conversation file, and one for a conversation that is not there is dropped
// without a warning.
TEST_F(ChatStoreSaving, QueuedSummaryChangesRunInOrderOnceTheFileIsFree) {
    auto& app = core_->app();
    auto state = *store::store(app);
    test::LogCapture logs;
    {
        // Lives in its own block so that the lock is released before the wait below; the queued
        // changes can't reach the file until then.
        std::unique_lock writing(state->mutex_);  // as a save holds it while its file is written
        auto queuing = std::async(std::launch::async, [&app] {
            store::update_meta_later(app, "c2", [](ConversationMeta& m) {
                m.claude_session_id = "s-1";
                m.model = "opus";
            });
            store::update_meta_later(app, "c2", [](ConversationMeta& m) { m.claude_session_id = "s-2"; });
            store::update_meta_later(app, "gone", [](ConversationMeta& m) { m.title = "Never"; });
        });
        ASSERT_EQ(queuing.wait_for(std::chrono::seconds(20)), std::future_status::ready)
            << "queuing a change waited for the file lock";
    }
    // Queued changes run later, so the summary and the file may be checked only after this
    // returns.
    store::wait_meta_written(app);
    auto meta = store::find_meta(app, "c2");
    ASSERT_TRUE(meta);
    // "s-2" shows that the second change ran after the first, and the model "opus" shows that the
    // first wasn't skipped in its favour.
    EXPECT_EQ(meta->claude_session_id, "s-2");
    EXPECT_EQ(meta->model, "opus");
    // Like a direct update, a queued one leaves the date alone.
    EXPECT_EQ(meta->updated_at, "2026-01-02T00:00:00.000Z");
    auto file = parse_conversation(test::read_file(conversations(dir_) / "c2.json"));
    ASSERT_TRUE(file) << file.error().text();
    EXPECT_EQ(file->meta.claude_session_id, "s-2");
    EXPECT_EQ(file->meta.model, "opus");
    EXPECT_FALSE(logs.contains(log::Level::Warn, "could not store the summary"));
}

// The index file is written from the entries rendered before, renewing only those that changed; after
// saves, a rename and a deletion it is still the whole list's rendering.
TEST_F(ChatStoreSaving, TheIndexFileIsTheListAfterChangesAndADeletion) {
    auto& app = core_->app();
    auto index_file = conversations(dir_) / "index.json";
    // Flushes first, as the index file otherwise lags behind the list, then compares it with a
    // fresh rendering of the whole list. Any stale, misplaced or leftover entry makes the texts
    // differ.
    auto written_whole = [&] {
        EXPECT_TRUE(store::flush_index(app));
        return test::read_file(index_file) == render_pretty(to_json(listed()));
    };
    // The append moves "c1" from second to first place, so entries rendered earlier have to change
    // places too.
    ASSERT_TRUE(store::append_messages(app, "c1", {text_message(MessageRole::User, "hello")}, std::nullopt));
    EXPECT_TRUE(written_whole());
    ASSERT_TRUE(store::update_meta(app, "c2", [](ConversationMeta& m) { m.title = "Renamed"; }));
    ASSERT_TRUE(store::append_messages(app, "c2", {text_message(MessageRole::User, "again")}, "opus"));
    EXPECT_TRUE(written_whole());
    // Removing an entry must also take its rendered text and the separator out of the file.
    ASSERT_TRUE(store::remove(app, "c1"));
    EXPECT_TRUE(written_whole());
    EXPECT_EQ(ids(listed()), (std::vector<std::string>{"c2"}));
}

// A save is durable with its conversation file; the index file follows a moment later, once for a burst.
TEST_F(ChatStoreSaving, TheIndexFileFollowsSavesAndIsCurrentAtTheNextStart) {
    auto index_file = conversations(dir_) / "index.json";
    // Start-up built the missing index, so there is a file to compare with.
    auto written_at_start = inode_of(index_file);
    auto c = loaded("c2");
    c.messages.push_back(text_message(MessageRole::User, "one"));
    ASSERT_TRUE(store::save_message(core_->app(), c));
    EXPECT_EQ(inode_of(index_file), written_at_start) << "the save waited for the index file";
    c.messages.push_back(text_message(MessageRole::Assistant, "two"));
    ASSERT_TRUE(store::save_message(core_->app(), c));

    // Forces the pending write instead of waiting for it; the one file then holds the result of
    // both saves.
    ASSERT_TRUE(store::flush_index(core_->app()));
    auto index = parse_index(test::read_file(index_file));
    ASSERT_TRUE(index);
    ASSERT_EQ(ids(*index), (std::vector<std::string>{"c2", "c1"}));
    EXPECT_EQ((*index)[0].message_count, 2u);
    EXPECT_EQ((*index)[0].preview, "two");
    auto flushed = inode_of(index_file);
    ASSERT_TRUE(store::flush_index(core_->app()));
    EXPECT_EQ(inode_of(index_file), flushed) << "nothing changed, nothing written";

    // The store going away writes what the index file still lacks.
    c.messages.push_back(text_message(MessageRole::User, "three"));
    ASSERT_TRUE(store::save_message(core_->app(), c));
    // Destroying the core takes the store with it, and no flush is called here, so the third
    // message can reach the index only through that last write.
    core_.reset();
    index = parse_index(test::read_file(index_file));
    ASSERT_TRUE(index);
    EXPECT_EQ((*index)[0].message_count, 3u);
}

// Without its last write (the program was killed), the index is brought up to date from the newer files.
TEST_F(ChatStoreTest, AStaleIndexEntryIsRefreshedFromANewerConversationFile) {
    // The entry for "a" has a count of 1 and an older date than its file below, as if the last
    // index write had been lost.
    std::string index = "[" + conversation_json("a", "2026-01-01T00:00:00.000Z", R"(,"messageCount":1)") + "," +
                        conversation_json("b", "2026-01-02T00:00:00.000Z") + "]";
    seed("index.json", index);
    seed("b.json", conversation_json("b", "2026-01-02T00:00:00.000Z"));
    // Written after the index: two messages, a newer date and preview.
    seed("a.json", conversation_json("a", "2026-01-03T00:00:00.000Z",
                                     R"(,"preview":"latest","messageCount":2,"messages":[)"
                                     R"({"id":"m1","role":"user","createdAt":"2026-01-03T00:00:00.000Z","blocks":[],"status":"complete"},)"
                                     R"({"id":"m2","role":"assistant","createdAt":"2026-01-03T00:00:00.000Z","blocks":[],"status":"complete"}])"));
    // The file for "b" was also written after the index, so its time is set back by five seconds;
    // just "a" then counts as newer.
    fs::last_write_time(conversations(dir_) / "b.json",
                        fs::last_write_time(conversations(dir_) / "index.json") - std::chrono::seconds(5));
    start();
    auto metas = listed();
    ASSERT_EQ(ids(metas), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(metas[0].message_count, 2u);
    EXPECT_EQ(metas[0].preview, "latest");
    EXPECT_EQ(metas[0].updated_at, "2026-01-03T00:00:00.000Z");
    // The refreshed entry must reach the disk too, not just the list in memory.
    auto on_disk = parse_index(test::read_file(conversations(dir_) / "index.json"));
    ASSERT_TRUE(on_disk);
    EXPECT_EQ((*on_disk)[0].message_count, 2u);
}

// An answer may finish after its conversation was deleted. The late save must fail instead of
// creating the file anew, and it must send no event that would bring the conversation back on
// screen.
TEST_F(ChatStoreSaving, DeletedConversationCannotComeBack) {
    ASSERT_TRUE(store::remove(core_->app(), "c1"));
    // Drops the events of the removal, so the empty list checked below speaks for the refused save
    // alone.
    core_->events().clear();
    auto c = Conversation{ConversationMeta{"c1", "T", "x", "y"}, {text_message(MessageRole::User, "late answer")}};
    auto saved = store::save_message(core_->app(), c);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().code(), "not_found");
    EXPECT_EQ(saved.error().text(), "This conversation was deleted.");
    EXPECT_FALSE(fs::exists(conversations(dir_) / "c1.json"));
    EXPECT_TRUE(core_->events().events().empty());
    EXPECT_EQ(store::remove(core_->app(), "c1").error().code(), "not_found");
}

TEST_F(ChatStoreTest, LoadShowsAnswersCutOffByAnEarlierRunAsStopped) {
    // The output argument is spliced in as raw JSON with its own leading comma; an empty one
    // leaves the field out.
    auto tool = [](std::string_view id, std::string_view status, std::string_view output) {
        return fmt::format(R"({{"type":"tool","id":"{}","name":"n","title":"t","input":null,"status":"{}"{}}})", id, status,
                           output);
    };
    // The error argument is raw JSON as well: null, or a string with its quotes.
    auto message = [&](std::string_view id, std::string_view created, std::string_view status, std::string blocks,
                       std::string_view error) {
        return fmt::format(R"({{"id":"{}","role":"assistant","createdAt":"{}","status":"{}","error":{},"blocks":[{}]}})", id,
                           created, status, error, blocks);
    };
    // One block for each outcome: a running tool without output gets the standard text, a pending
    // one keeps its partial output, and a finished one stays as it is.
    std::string old_blocks = tool("t1", "running", "") + "," + tool("t2", "pending", R"(,"output":"partial")") + "," +
                             tool("t3", "done", "") + R"(,{"type":"text","text":"so far"})";
    // An unreadable date still counts as an earlier run, and an error already present is kept. The
    // completed message holds a running tool to show that tools are corrected only in answers that
    // were streaming.
    std::string messages = message("old", "2020-01-01T00:00:00.000Z", "streaming", old_blocks, "null") + "," +
                           message("kept-error", "garbage", "streaming", "", R"("Earlier failure")") + "," +
                           message("finished", "2020-01-01T00:00:00.000Z", "complete", tool("t4", "running", ""), "null");
    seed("c.json", conversation_json("c", "2026-01-01T00:00:00.000Z", ",\"messages\":[" + messages + "]"));
    start();

    auto c = store::load(core_->app(), "c");
    ASSERT_TRUE(c) << c.error().text();
    auto const& old = c->messages[0];
    EXPECT_EQ(old.status, MessageStatus::Stopped);
    EXPECT_EQ(old.error, "Interrupted: Orvo was closed before this answer finished.");
    EXPECT_EQ(std::get<ToolBlock>(old.blocks[0]).status, ToolStatus::Error);
    EXPECT_EQ(std::get<ToolBlock>(old.blocks[0]).output, "Interrupted before the tool finished.");
    EXPECT_EQ(std::get<ToolBlock>(old.blocks[1]).status, ToolStatus::Error);
    EXPECT_EQ(std::get<ToolBlock>(old.blocks[1]).output, "partial");
    EXPECT_EQ(std::get<ToolBlock>(old.blocks[2]).status, ToolStatus::Done);
    EXPECT_EQ(c->messages[1].status, MessageStatus::Stopped);
    EXPECT_EQ(c->messages[1].error, "Earlier failure");
    EXPECT_EQ(std::get<ToolBlock>(c->messages[2].blocks[0]).status, ToolStatus::Running);  // only streaming answers

    // An answer streaming in this run is left alone, and the load writes nothing back.
    auto fresh = *c;
    fresh.messages = {c->messages[2]};
    fresh.messages[0].status = MessageStatus::Streaming;
    // The current date sets this answer apart from those above, whose dates are from 2020 or
    // unreadable.
    fresh.messages[0].created_at = time_text::now_rfc3339();
    ASSERT_TRUE(store::save_message(core_->app(), fresh));
    EXPECT_EQ(store::load(core_->app(), "c")->messages[0].status, MessageStatus::Streaming);
    // A well-formed id without a conversation and a malformed id give different codes, so callers
    // can tell them apart.
    EXPECT_EQ(store::load(core_->app(), "missing").error().code(), "not_found");
    EXPECT_EQ(store::load(core_->app(), "a.b").error().code(), "invalid_id");
}

// Creates the core without initialising the store, which is the state a request meets when it
// arrives too early. It must get an error that invites another try, not an empty list that looks
// like lost conversations.
TEST(ChatStoreNotReady, OperationsWaitForStartUp) {
    TempDir dir;
    Core core(dir.path());
    auto listed = store::list(core.app());
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().code(), "not_ready");
    EXPECT_EQ(listed.error().text(), "Conversations are still loading. Try again in a moment.");
}

}  // namespace
}  // namespace orvo::chat::store
