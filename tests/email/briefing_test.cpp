#include <gtest/gtest.h>

#include "automations/briefings.h"
#include "automations/fixture.h"
#include "automations/runner.h"
#include "automations/store.h"
#include "email/mail_fixture.h"

namespace orvo::test {
namespace {

using nlohmann::json;

class BriefingTest : public MailFixture {};

// An e-mail briefing of the owner's run reads the account's new mail through the real reader, over TLS from
// the scripted server, and leaves a briefing that lists it (the assistant is not part of this core).
TEST_F(BriefingTest, AnEmailBriefingRunLeavesABriefingOfTheNewMail) {
    json messages = json::array();
    for (int uid = 1; uid <= 3; ++uid)
        messages.push_back({{"uid", uid},
                            {"flags", json::array()},
                            {"internaldate", "05-Mar-2025 01:00:00 +0100"},
                            {"header", fmt::format("From: Sender {0} <s{0}@example.org>\r\nSubject: Topic {0}\r\n\r\n", uid)},
                            {"body", "Hello."}});
    imap.script({{"messages", messages}});
    auto entry = account("m1");
    entry.ai_access = vault::AiAccess::Always;
    start_with(records(std::move(entry)),
               {lib::Subsystem::Settings, lib::Subsystem::Vault, lib::Subsystem::Automations});

    auto made = automations::create(
        t.app(), sample("Mail", automations::IntervalTrigger{60}, {automations::EmailBriefingAction{"m1", 0}}));
    ASSERT_TRUE(made) << made.error().text();
    auto run = await(t.app(), automations::run_automation(t.app(), made->id, automations::RunOrigin::Manual));
    ASSERT_TRUE(run) << run.error().text();
    EXPECT_EQ(run->status, "success") << run->message;

    auto briefings = automations::briefings::list(t.app());
    ASSERT_TRUE(briefings) << briefings.error().text();
    ASSERT_EQ(briefings->size(), 1u);
    EXPECT_EQ(briefings->front().title, "Email briefing \u00B7 3 new");
    for (char const* topic : {"Topic 1", "Topic 2", "Topic 3"})
        EXPECT_NE(briefings->front().body.find(topic), std::string::npos) << briefings->front().body;
    auto commands = imap.commands();
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.back(), "LOGOUT");
}

}  // namespace
}  // namespace orvo::test
