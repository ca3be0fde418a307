/*
 * Runs the mail reader against a scripted IMAP server: a test scripts `imap`, starts the program
 * with account records, calls `read` and checks the mail or error as well as the commands the
 * server saw. The command log keeps growing across the reads of one test, so later checks count on
 * from earlier ones, while each new script takes the place of the last. A full read logs five
 * commands in a fixed order: LOGIN, EXAMINE, SEARCH, FETCH, LOGOUT. The arrival cutoffs assume a
 * clock standing at 01:30 +01:00 on 5 March 2025.
 */
#include <gtest/gtest.h>

#include <fmt/core.h>

#include "email/codes.h"
#include "email/limits.h"
#include "email/mail_fixture.h"
#include "support/log_capture.h"

namespace orvo::test {
namespace {

using nlohmann::json;

// PEEK keeps the server from marking a message as seen just because it was fetched, and `<0.6000>`
// asks for the first 6,000 bytes of the text only.
constexpr char const* fetch_items = "(UID FLAGS INTERNALDATE RFC822.HEADER BODY.PEEK[TEXT]<0.6000>)";

// Builds one scripted message whose sender, default subject and body all carry the UID, so a check
// can tell which message it got. The header holds no Date line, so an unreadable `internal_date`
// leaves the reader no second date to sort by.
json message(int uid, std::string internal_date, std::string subject = "", std::vector<std::string> flags = {}) {
    return {{"uid", uid},
            {"flags", flags},
            {"internaldate", std::move(internal_date)},
            {"header", fmt::format("From: Sender {} <s{}@example.org>\r\nSubject: {}\r\n\r\n", uid, uid,
                                   subject.empty() ? fmt::format("Message {}", uid) : subject)},
            {"body", fmt::format("Body of message {}.", uid)}};
}

class ReaderTest : public MailFixture {};

// The arguments of `read` are hours back, the largest number of messages, and whether only unread
// ones are wanted.
TEST_F(ReaderTest, SendsTheGoldenWireAndFetchesTheTenNewestOfThirty) {
    json messages = json::array();
    // All thirty share one arrival time, so the order of the result rests on the tie rule alone.
    for (int uid = 1; uid <= 30; ++uid)
        messages.push_back(message(uid, "05-Mar-2025 01:00:00 +0100"));
    // The password holds a quote and a backslash, the two characters that need escaping inside an
    // IMAP quoted string.
    imap.script({{"messages", messages}, {"user", "owner@example.com"}, {"password", "app \"pass\\"}});
    start_with(records(account("m1", "owner@example.com", "app \"pass\\")));

    auto mail = read("m1", 1, 10, true);
    ASSERT_TRUE(mail) << mail.error().text();
    ASSERT_EQ(mail->size(), 10u);
    // Equal arrival times keep the order the server answered in (by sequence number here).
    EXPECT_EQ(mail->front().subject, "Message 21");
    EXPECT_EQ(mail->back().subject, "Message 30");
    EXPECT_EQ(mail->front().from, "Sender 21 <s21@example.org>");
    EXPECT_EQ(mail->front().snippet, "Body of message 21.");
    EXPECT_EQ(mail->front().date, "2025-03-05T01:00:00+01:00");
    EXPECT_TRUE(mail->front().unread);

    // SINCE compares whole days and ignores time and zone, so the search starts a day before the
    // cutoff's date: one hour back from 01:30 is 00:30 on 5 March, searched from the 4th. The UIDs
    // are asked for newest first, although the result above runs from 21 to 30.
    EXPECT_EQ(imap.commands(),
              (std::vector<std::string>{"LOGIN \"owner@example.com\" \"app \\\"pass\\\\\"", "EXAMINE \"INBOX\"",
                                        "UID SEARCH UNSEEN SINCE 04-Mar-2025",
                                        std::string("UID FETCH 30,29,28,27,26,25,24,23,22,21 ") + fetch_items, "LOGOUT"}));
}

TEST_F(ReaderTest, SortsByArrivalDropsEarlierArrivalsAndKeepsUnreadableOnes) {
    // The cutoff is 00:30:00 and counts as inside: 00:29:59 is dropped and 00:30:00 is kept. The
    // last date has its day padded with a space, the fixed-width form IMAP uses for days below
    // ten.
    imap.script({{"messages",
                  {message(1, "05-Mar-2025 00:29:59 +0100", "before since"),
                   message(2, "05-Mar-2025 02:00:00 +0100", "newest", {"\\Seen"}),
                   message(3, "not a date", "odd date"), message(4, " 5-Mar-2025 00:30:00 +0100", "exactly since")}}});
    start_with(records(account("m1")));
    auto mail = read("m1");
    ASSERT_TRUE(mail) << mail.error().text();
    std::vector<std::string> subjects;
    for (auto const& m : *mail)
        subjects.push_back(m.subject);
    // The odd date sorts by its Date header (none), so last.
    EXPECT_EQ(subjects, (std::vector<std::string>{"newest", "exactly since", "odd date"}));
    EXPECT_FALSE(mail->front().unread);
    // Without the unread argument UNSEEN is left out. Index 2 is the search, after LOGIN and
    // EXAMINE.
    EXPECT_EQ(imap.commands()[2], "UID SEARCH SINCE 04-Mar-2025");
}

// IMAP has no way to write an empty UID set, so a FETCH without hits would be a syntax error.
TEST_F(ReaderTest, AnEmptySearchSendsNoFetch) {
    imap.script({{"messages", json::array()}});
    start_with(records(account("m1")));
    auto mail = read("m1", 0, 0);
    ASSERT_TRUE(mail) << mail.error().text();
    EXPECT_TRUE(mail->empty());
    auto commands = imap.commands();
    // LOGIN, EXAMINE, UID SEARCH and LOGOUT; the size is asserted first because the next line
    // indexes the last of them.
    ASSERT_EQ(commands.size(), 4u);
    EXPECT_EQ(commands[3], "LOGOUT");
}

TEST_F(ReaderTest, ClampsItsArguments) {
    json messages = json::array();
    // More messages than the upper limit of 100, so the clamp and not the supply decides the
    // count.
    for (int uid = 1; uid <= 120; ++uid)
        messages.push_back(message(uid, "05-Mar-2025 01:00:00 +0100"));
    imap.script({{"messages", messages}});
    start_with(records(account("m1")));
    // 1000 hours are 744 (31 days) before 01:30 on 5 March: 2 February, searched from the 1st.
    auto many = read("m1", 1000, 500);
    ASSERT_TRUE(many) << many.error().text();
    EXPECT_EQ(many->size(), 100u);
    EXPECT_EQ(imap.commands()[2], "UID SEARCH SINCE 01-Feb-2025");
    // Zero messages becomes one. Zero hours must be raised too: a cutoff at 01:30 would drop mail
    // that arrived at 01:00.
    auto one = read("m1", 0, 0);
    ASSERT_TRUE(one) << one.error().text();
    EXPECT_EQ(one->size(), 1u);
    // The first read logged indexes 0 to 4, so the second has LOGIN at 5, EXAMINE at 6, the search
    // at 7 and FETCH at 8. Only the highest UID is fetched.
    EXPECT_EQ(imap.commands()[8], std::string("UID FETCH 120 ") + fetch_items);
}

TEST_F(ReaderTest, ServesLiteralsOfFullMessages) {
    // The literal length counts line ends: the From line has 47 bytes, its CRLF makes 49 and the
    // CRLF of the empty line makes 51. The reader has to resume right after byte 51, where the
    // BODY item continues the same answer.
    imap.script({{"raw_fetch",
                  {"* 1 FETCH (UID 9 FLAGS () INTERNALDATE \"05-Mar-2025 01:00:00 +0100\" RFC822.HEADER {51}",
                   "From: =?UTF-8?Q?Ji=C5=99=C3=AD?= <j@example.cz>", "",
                   " BODY[TEXT]<0> NIL)", "* 2 FETCH (FLAGS (\\Seen))", "* 3 FETCH (UID 77 FLAGS ())"}},
                 {"search", {9}}});
    start_with(records(account("m1")));
    auto mail = read("m1");
    ASSERT_TRUE(mail) << mail.error().text();
    // The unsolicited flag update and the UID that was not asked for are no messages.
    ASSERT_EQ(mail->size(), 1u);
    // The encoded word is decoded from its UTF-8 bytes: C5 99 is U+0159 and C3 AD is U+00ED.
    EXPECT_EQ(mail->front().from, "Ji\u0159\u00ED <j@example.cz>");
    // A missing Subject gets a placeholder, while a NIL body just gives an empty snippet.
    EXPECT_EQ(mail->front().subject, "(no subject)");
    EXPECT_EQ(mail->front().snippet, "");
}

// A server that ignores the partial range and sends a whole text: only the 6,000 bytes asked for are parsed.
// Here the HTML element those bytes open closes far beyond them, after the only text.
TEST_F(ReaderTest, ParsesOnlyTheBodyBytesItAskedFor) {
    std::string header = "From: a@example.org\r\nContent-Type: text/html\r\n\r\n";
    std::string body;
    // Each tag has 7 bytes, so the first 6,000 bytes hold 857 whole tags and one more character,
    // with no closing tag among them.
    while (body.size() < (3u << 20))
        body += "<style>";
    body += "</style>Visible\r\n";
    // The tripled braces print a literal marker such as `{51}`. Both sizes are taken from the
    // strings themselves, since a wrong count would shift everything after it.
    imap.script({{"raw_fetch",
                  {fmt::format("* 1 FETCH (UID 9 FLAGS () INTERNALDATE \"05-Mar-2025 01:00:00 +0100\" RFC822.HEADER {{{}}}",
                               header.size()) +
                       "\r\n" + header + fmt::format(" BODY[TEXT]<0> {{{}}}", body.size()) + "\r\n" + body + ")"}},
                 {"search", {9}}});
    start_with(records(account("m1")));
    auto mail = read("m1");
    ASSERT_TRUE(mail) << mail.error().text();
    ASSERT_EQ(mail->size(), 1u);
    EXPECT_EQ(mail->front().from, "a@example.org");
    // "Visible" here would mean that bytes past the requested range had been parsed.
    EXPECT_EQ(mail->front().snippet, "");
}

// Untagged answers of one-letter atoms: a few megabytes on the wire, hundreds as values, refused as they grow.
TEST_F(ReaderTest, RefusesAnswersWhoseValuesWouldHoldTooMuchMemory) {
    // One answer is about 200,000 bytes, and thirty of them make about 6 million. Each two-byte
    // atom turns into a value of its own, which takes far more memory than its text.
    std::string atoms = "* 1 FETCH (";
    for (int i = 0; i < 100'000; ++i)
        atoms += "a ";
    atoms += ")";
    imap.script({{"raw_fetch", std::vector<std::string>(30, atoms)}, {"search", {9}}});
    start_with(records(account("m1")));
    auto mail = read("m1");
    ASSERT_FALSE(mail);
    EXPECT_EQ(mail.error().code(), "email_imap");
    // The sum runs over all answers to one command, and the limit is read from the constant so
    // that the test follows a change to it.
    EXPECT_EQ(mail.error().text(),
              fmt::format("localhost returned an error: response too large: the answers to one command would hold "
                          "more than the {} bytes of memory accepted",
                          email::limits::max_response_memory));
}

// One scripted failure with the error expected from it. The placeholders exist because the
// server's port is known only at run time.
struct FailureCase {
    char const* name;
    json script;
    char const* code;
    std::string message;  // "{hostport}" and "{host}" filled in
    bool exact = true;    // else a prefix
};

TEST_F(ReaderTest, EachStepFailsWithItsCodeAndSentence) {
    // The third account points at a port where no server is expected, so connecting fails before
    // TLS or IMAP begins.
    start_with(records(account("m1"), account("gmail", "someone@gmail.com"), [&] {
                    auto nobody = account("closed");
                    nobody.email->imap_host = "127.0.0.1";
                    nobody.email->imap_port = 9;
                    return nobody;
                }()));
    // Shortened so that each of the three stall cases ends after about 300 ms.
    options->steps.handshake = options->steps.greeting = options->steps.login = std::chrono::milliseconds(300);
    auto hostport = fmt::format("localhost:{}", imap.port());
    std::string untrusted = "Secure connection to {hostport} failed: the server's certificate isn't trusted (";
    // Failures while connecting name host and port, whereas timeouts and refused commands name the
    // host alone. From a server reply the bracketed code is dropped, and the refused sign-in also
    // loses its final full stop, so that the text fits inside the parentheses.
    FailureCase cases[] = {
        {"closed before the greeting", {{"close", "greeting"}}, "email_protocol",
         "{hostport} closed the connection before greeting. Is this an IMAP over SSL port?"},
        {"garbage greeting", {{"greeting", "garbage"}}, "email_protocol",
         "{hostport} sent an unreadable greeting: unparsable response: nothing follows the tag"},
        {"unknown authority", {{"tls", "unknown_ca"}}, "email_tls", untrusted, false},
        {"wrong name", {{"tls", "wrong_name"}}, "email_tls", untrusted, false},
        {"TLS 1.1 only", {{"tls", "tls1_1"}}, "email_tls", "Secure connection to {hostport} failed: ", false},
        {"plain IMAP", {{"tls", "plain"}}, "email_tls", "Secure connection to {hostport} failed: ", false},
        {"stall at the handshake", {{"stall", "handshake"}}, "email_timeout",
         "{host} stopped responding. Try again later or check your connection."},
        {"stall at the greeting", {{"stall", "greeting"}}, "email_timeout",
         "{host} stopped responding. Try again later or check your connection."},
        {"stall at LOGIN", {{"stall", "login"}}, "email_timeout",
         "{host} stopped responding. Try again later or check your connection."},
        {"BAD to LOGIN", {{"login_reply", "BAD [CLIENTBUG] Say that again"}}, "email_auth",
         "{host} rejected the sign-in for owner@example.com (Say that again). Check the username and password. Many "
         "providers require a separate app password for IMAP."},
        {"NO to LOGIN ending in a full stop", {{"login_reply", "NO [AUTHENTICATIONFAILED] Authentication failed."}},
         "email_auth",
         "{host} rejected the sign-in for owner@example.com (Authentication failed). Check the username and password. "
         "Many providers require a separate app password for IMAP."},
        {"NO to EXAMINE", {{"examine_reply", "NO Mailbox is locked"}}, "email_imap",
         "{host} returned an error: NO response: Mailbox is locked"},
        {"NO to SEARCH", {{"search_reply", "NO [LIMIT] Too many"}}, "email_imap",
         "{host} returned an error: NO response: Too many"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        imap.script(c.script);
        auto mail = read("m1");
        ASSERT_FALSE(mail);
        EXPECT_EQ(mail.error().code(), c.code);
        auto want = c.message;
        // `{host}` can't match inside `{hostport}` because of its closing brace. One replacement
        // of each is enough, as no message repeats a placeholder.
        for (auto [from, to] : {std::pair<std::string, std::string>{"{hostport}", hostport}, {"{host}", "localhost"}})
            if (auto at = want.find(from); at != std::string::npos)
                want.replace(at, from.size(), to);
        if (c.exact)
            EXPECT_EQ(mail.error().text(), want);
        else
            EXPECT_TRUE(mail.error().text().starts_with(want)) << mail.error().text();
        EXPECT_TRUE(mail.error().text().find("Sekr1t") == std::string::npos) << mail.error().text();
        if (c.message == untrusted) {
            // Advice about the port would mislead here, because the server did speak TLS and only
            // its certificate was refused.
            EXPECT_EQ(mail.error().text().find("port 993"), std::string::npos) << "a certificate is not a port";
        }
    }
    // The table checks only the shared prefix of the two certificate failures; these reads check
    // that the reason from the TLS library follows it.
    imap.script({{"tls", "wrong_name"}});
    EXPECT_NE(read("m1").error().text().find("hostname mismatch"), std::string::npos);
    imap.script({{"tls", "unknown_ca"}});
    EXPECT_NE(read("m1").error().text().find("unable to get local issuer certificate"), std::string::npos);

    auto refused = read("closed");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code(), "email_connect");
    EXPECT_EQ(refused.error().text(), "Couldn't connect to 127.0.0.1:9: Connection refused");

    // The server expects another password and so refuses the stored one. The host is localhost, so
    // the Gmail advice must come from the account and not from the server.
    imap.script({{"password", "something else"}});
    auto gmail = read("gmail");
    ASSERT_FALSE(gmail);
    EXPECT_EQ(gmail.error().code(), "email_auth");
    EXPECT_EQ(gmail.error().text(),
              "localhost rejected the sign-in for someone@gmail.com (Invalid credentials (Failure)). Gmail needs an App "
              "Password: turn on 2-Step Verification, create one at https://myaccount.google.com/apppasswords and store "
              "it in the Vault instead of your normal password.");
}

TEST_F(ReaderTest, LogsOutAfterEverySignInAndNeverBeforeOne) {
    // A line feed can't stand in a quoted string and would end the LOGIN command early.
    start_with(records(account("m1"), account("lf", "owner@example.com", "line\nfeed")));
    // After the stalled FETCH the server may leave LOGOUT unanswered as well, so both waits are
    // cut short.
    options->steps.fetch = options->steps.logout = std::chrono::milliseconds(300);

    imap.script({{"examine_reply", "NO nope"}});
    ASSERT_FALSE(read("m1"));
    EXPECT_EQ(imap.commands().back(), "LOGOUT");

    // The message is needed so that the search has a hit and the read gets as far as FETCH.
    imap.script({{"messages", {message(1, "05-Mar-2025 01:00:00 +0100")}}, {"stall", "fetch"}});
    auto stalled = read("m1");
    ASSERT_FALSE(stalled);
    EXPECT_EQ(stalled.error().code(), "email_timeout");
    EXPECT_EQ(imap.commands().back(), "LOGOUT");

    // A refused LOGIN opens no session, so it must add exactly one command and no LOGOUT.
    auto before = imap.commands().size();
    imap.script({{"login_reply", "NO go away"}});
    ASSERT_FALSE(read("m1"));
    EXPECT_EQ(imap.commands().size(), before + 1);  // LOGIN alone

    // The empty script lifts the refusal above, so the next error can come only from the stored
    // password.
    imap.script(json::object());
    auto broken = read("lf");
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().code(), "email_auth");
    EXPECT_EQ(broken.error().text(), "The stored username or password contains a line break. Re-enter it in the Vault.");
    EXPECT_EQ(imap.commands().size(), before + 1);  // no LOGIN was sent
}

TEST_F(ReaderTest, ReadsTheAccountAsTheAssistantAndNeverLogsThePassword) {
    imap.script(json::object());
    start_with(records(account("m1", "owner@example.com", "S3cret-pass")));
    // Capturing starts after start-up, so the records checked below belong to the failed read.
    LogCapture logs;
    imap.script({{"login_reply", "NO wrong"}});
    ASSERT_FALSE(read("m1"));
    auto lines = log_lines();
    ASSERT_FALSE(lines.empty());
    // The newest line tells who opened the account and for what purpose.
    EXPECT_EQ(lines.back()["actor"], "mivor");
    EXPECT_EQ(lines.back()["reason"], "Email briefing");
    for (auto const& record : logs.records())
        EXPECT_EQ(record.message.find("S3cret-pass"), std::string::npos) << record.message;
}

}  // namespace
}  // namespace orvo::test
