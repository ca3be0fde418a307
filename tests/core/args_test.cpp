/*
 * Checks how secrets leave a command's argument record and how memory is overwritten. An Args
 * works on the caller's own JSON, so the tests keep the record beside it and compare it after a
 * read: a taken value has to be gone from there, not just handed out. Refusals are compared with
 * the plain readers' texts, which holds both to one wording. The wiping helpers are tested by
 * themselves.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>

#include <nlohmann/json.hpp>

#include "common/wipe.h"
#include "core/args.h"

namespace orvo::core {
namespace {

using nlohmann::json;

TEST(ArgsTakeSecret, TheSecretLeavesTheRecordAndRefusalsMatchARequiredString) {
    json record = {{"key", "sk-secret-1"}, {"other", 1}};
    Args args("claude_save_api_key", record);
    auto taken = args.take_secret("key");
    ASSERT_TRUE(taken);
    EXPECT_EQ(*taken, "sk-secret-1");
    EXPECT_EQ(record, (json{{"other", 1}}));

    // Taken twice, it is missing, refused with the required reader's own text.
    auto again = args.take_secret("key");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().text(), args.required<std::string>("key").error().text());

    json wrong = {{"key", 5}};
    Args wrong_args("claude_save_api_key", wrong);
    auto refused = wrong_args.take_secret("key");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), wrong_args.required<std::string>("key").error().text());
    // The 5 stays: a value of the wrong type is refused without being removed.
    EXPECT_EQ(wrong, (json{{"key", 5}}));
}

TEST(ArgsTakeSecret, ARecordWithSecretsIsTakenOutWholeWhateverItsReaderSays) {
    json record = {{"id", "e1"}, {"input", {{"title", "Bank"}, {"secret", "pw"}, {"notes", {"pin", "1234"}}}}};
    Args args("vault_update", record);
    std::string seen;
    auto read = args.take_secret_with("input", [&](json const& input) -> Result<std::string> {
        seen = input.dump();
        return input["secret"].get<std::string>();
    });
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, "pw");
    // The reader gets the whole record; its keys come out sorted because nlohmann's default object
    // is an ordered map.
    EXPECT_EQ(seen, R"({"notes":["pin","1234"],"secret":"pw","title":"Bank"})");
    EXPECT_EQ(record, (json{{"id", "e1"}}));

    json refused_record = {{"input", {{"secret", "pw"}}}};
    Args refused_args("vault_create", refused_record);
    auto refused = refused_args.take_secret_with(
        "input", [](json const&) -> Result<int> { return AppError::message("missing field `kind`"); });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "invalid args `input` for command `vault_create`: missing field `kind`");
    // Unlike a wrong type in take_secret, a refusal by the reader still empties the record:
    // `secret` is gone though only `kind` was at fault.
    EXPECT_EQ(refused_record, json::object());
    auto missing = refused_args.take_secret_with("input", [](json const&) -> Result<int> { return 1; });
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), refused_args.missing("input").text());
}

TEST(Wipe, ZeroesBuffersStringsAndEveryStringOfATree) {
    std::array<char, 24> buffer;
    buffer.fill('s');
    wipe(buffer.data(), buffer.size());
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](char c) { return c == 0; }));

    // Emptied in place: the buffer is kept (so it was overwritten, not handed back as it was).
    std::string text(100, 's');
    // At 100 characters the text lies on the heap in the common standard libraries, so an
    // unchanged pointer means the same allocation.
    auto const* data = text.data();
    auto capacity = text.capacity();
    wipe(text);
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(text.data(), data);
    EXPECT_EQ(text.capacity(), capacity);
    EXPECT_EQ(data[0], '\0');

    json tree = {{"secret", "pw"}, {"list", {"a", {{"inner", "b"}}, 3}}, {"flag", true}};
    // Strings go empty at every depth here, \"b\" inside the list's object included; keys, the 3
    // and the true stay.
    wipe_json(tree);
    EXPECT_EQ(tree, (json{{"secret", ""}, {"list", {"", {{"inner", ""}}, 3}}, {"flag", true}}));
}

}  // namespace
}  // namespace orvo::core
