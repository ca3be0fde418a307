// The worker protocol against the stand-in worker: framing and line limits, ids, progress, replies, error
// mapping and redaction, and the redaction rules themselves.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "lab/research/worker/redact.h"
#include "../runtime_fixture.h"

namespace orvo::lab::test {
namespace {

using json = nlohmann::json;
using worker::PoolKind;

TEST(Redact, MarkersAndKnownValues) {
    struct Case {
        char const* name;
        std::string text;
        std::vector<std::string> known;
        std::string want;
    } cases[] = {
        {"bearer", "Authorization: Bearer abcdef123", {}, "Authorization: Bearer [redacted]"},
        {"json key", R"({"api_key": "s3cr3t-value", "n": 1})", {}, R"({"api_key": "[redacted]", "n": 1})"},
        {"capital marker", "url?APIKEY=ABCDEFGH&x=1", {}, "url?APIKEY=[redacted]&x=1"},
        {"token in a line", "retry with token=abcdefgh;", {}, "retry with token=[redacted];"},
        {"short marker value", "apikey=12345 done", {}, "apikey=12345 done"},
        {"known value inside a word", "xxmk-123456yy and mk-123456", {"mk-123456"}, "xx[redacted]yy and [redacted]"},
        {"short known value", "abcde is short", {"abcde"}, "abcde is short"},
        {"ranges do not overlap", "token=apikey=abcdefgh", {}, "token=[redacted]"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(worker::redact(c.text, c.known), c.want);
    }
}

class WorkerProtocol : public ::testing::Test {
protected:
    StandInLab lab_;
};

TEST_F(WorkerProtocol, BannerBeforeTheReadyLineIsSkippedAndIdsCountPerProcess) {
    lab_.startup("banner");
    std::vector<std::string> ids;
    std::set<int> pids;
    for (int i = 0; i < 5; ++i) {
        auto answer = lab_.compute("pid");
        ASSERT_TRUE(answer) << answer.error().text();
        ids.push_back((*answer)["id"].get<std::string>());
        pids.insert((*answer)["pid"].get<int>());
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"r1", "r2", "r3", "r4", "r5"}));
    EXPECT_EQ(pids.size(), 1u);
}

TEST_F(WorkerProtocol, LinesUpTo64MiBAreReadAndLongerOnesRefusedWithTheirLength) {
    constexpr std::size_t limit = 67'108'864;
    auto fits = lab_.compute("big", {{"bytes", limit}}, std::chrono::seconds(60));
    ASSERT_TRUE(fits) << fits.error().text();
    EXPECT_EQ(fits->get_ref<std::string const&>().size(), limit - std::string(R"({"id":"r1","ok":true,"result":""})").size() - 1);

    auto over = lab_.compute("big", {{"bytes", limit + 1}}, std::chrono::seconds(60));
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().code(), "worker_protocol");
    EXPECT_EQ(over.error().text(), "The compute worker sent a 67108865-byte line for `big`, larger than Orvo reads; the "
                                   "worker was restarted.");
    // The worker was replaced: the next request starts a new process at r1.
    auto next = lab_.compute("pid");
    ASSERT_TRUE(next);
    EXPECT_EQ((*next)["id"], "r1");
}

TEST_F(WorkerProtocol, LinesOfOtherRequestsAndNoiseAreSkippedWhileTheReplyIsAwaited) {
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(lab_.compute("echo"));
    std::vector<json> progress;
    json params = {{"lines",
                    {R"({"id":"r3","ok":true,"result":"stale"})", "not json at all", "[1,2]", R"({"ok":true})",
                     R"({"id":"r4","progress":{"message":"half","pct":50}})", R"({"id":"r4","progress":7})", "   ",
                     R"({"id":"r4","ok":true,"result":"fresh"})"}}};
    auto answer = await(lab_.app(), worker::call_with_progress(lab_.app(), PoolKind::Compute, "lines", params,
                                                               std::chrono::seconds(20),
                                                               [&](json const& v) { progress.push_back(v); }));
    ASSERT_TRUE(answer) << answer.error().text();
    EXPECT_EQ(*answer, "fresh");
    ASSERT_EQ(progress.size(), 2u);
    EXPECT_EQ(progress[0], json({{"message", "half"}, {"pct", 50}}));
    EXPECT_EQ(progress[1], 7);
}

TEST_F(WorkerProtocol, ReplyShapes) {
    struct Case {
        char const* name;
        json params;
        char const* code;  // empty: success
        std::string text;
    } cases[] = {
        {"no result", {{"lines", {R"({"id":"r1","ok":true})"}}}, "", "null"},
        {"ok as text", {{"lines", {R"({"id":"r1","ok":"true"})"}}}, "worker_protocol",
         "The compute worker answered `lines` without `ok`."},
        {"last line without a line feed", {{"lines", {R"({"id":"r1","ok":true,"result":3})"}}, {"raw", true}, {"then_exit", true}},
         "", "3"},
        {"end before the reply", {{"lines", json::array()}, {"then_exit", true}}, "worker_crashed",
         "The research runtime's compute worker stopped while running `lines`."},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        worker::drain_pool(lab_.app(), PoolKind::Compute);
        auto answer = lab_.compute("lines", c.params);
        if (std::string_view(c.code).empty()) {
            ASSERT_TRUE(answer) << answer.error().text();
            EXPECT_EQ(answer->dump(), c.text);
        } else {
            ASSERT_FALSE(answer);
            EXPECT_EQ(answer.error().code(), c.code);
            EXPECT_EQ(answer.error().text(), c.text);
        }
    }
}

TEST_F(WorkerProtocol, WorkerErrorsAreMappedAndTheWorkerStaysInService) {
    auto first = lab_.compute("pid");
    ASSERT_TRUE(first);
    struct Case {
        json params;
        char const* code;
        char const* message;
    } cases[] = {
        {{{"code", "bad_request"}, {"message", "no such symbol"}}, "bad_request", "no such symbol"},
        {{{"code", "Data"}, {"message", "m"}}, "worker_error", "m"},
        {{{"code", "rate_limit"}}, "rate_limit", "the research runtime reported an error without details"},
        {{{"bare", true}}, "worker_error", "the research runtime reported an error without details"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.params.dump());
        auto answer = lab_.compute("fail", c.params);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().code(), c.code);
        EXPECT_EQ(answer.error().text(), c.message);
    }
    auto after = lab_.compute("pid");
    ASSERT_TRUE(after);
    EXPECT_EQ((*after)["pid"], (*first)["pid"]);
    EXPECT_EQ((*after)["id"], "r6");
}

TEST_F(WorkerProtocol, KeysInWorkerMessagesComeBackRedacted) {
    ScopedEnv key("MASSIVE_API_KEY", "mk-live-0123456789");
    ScopedEnv socrata("SOCRATA_APP_TOKEN", "socrata-abcdef");
    auto answer = lab_.call(PoolKind::Data, "fail",
                            {{"code", "auth"}, {"message", "key mk-live-0123456789 and socrata-abcdef were refused"}});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().code(), "auth");
    EXPECT_EQ(answer.error().text(), "key [redacted] and [redacted] were refused");
}

TEST_F(WorkerProtocol, AWorkerThatDiesNamesItsLastStandardErrorLine) {
    auto answer = lab_.compute("exit", {{"stderr", "fatal: token=abcdefghijk broke"}});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().code(), "worker_crashed");
    EXPECT_EQ(answer.error().text(), "The research runtime's compute worker stopped while running `exit` (last output: "
                                     "fatal: token=[redacted] broke).");
}

}  // namespace
}  // namespace orvo::lab::test
