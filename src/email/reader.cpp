/*
 * Fetches recent inbox mail over IMAP on TLS and counts unseen messages, all as coroutines.
 * fetch_new_mail runs one whole visit: connect opens the socket, secures it, reads the greeting
 * and signs in; fetch_summaries then selects the inbox, searches and fetches; logout ends the
 * session whether or not the fetch worked. The commands share one connection, and each is awaited
 * before the next is sent. Waits on the network are cut off by within, and failures come back as
 * AppError results with a text for the user.
 */
#include "email/reader.h"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <map>
#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fmt/core.h>

#include "common/unicode.h"
#include "common/wipe.h"
#include "core/app.h"
#include "core/clock.h"
#include "core/local_time.h"
#include "email/codes.h"
#include "email/detail/connection.h"
#include "email/detail/message.h"
#include "email/text/truncate.h"

namespace orvo::email {
namespace asio = boost::asio;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

ImapSession::ImapSession(std::unique_ptr<imap::Connection> connection) : connection_(std::move(connection)) {}
ImapSession::ImapSession(ImapSession&&) noexcept = default;
ImapSession& ImapSession::operator=(ImapSession&&) noexcept = default;
// A moved-from session has a null connection_, so only the session that still owns the connection
// closes it.
ImapSession::~ImapSession() {
    if (connection_)
        connection_->close();
}

namespace {

// The work's result, or none when the limit passed first; the work is then cancelled.
template <class T>
asio::awaitable<std::optional<T>> within(std::chrono::milliseconds limit, asio::awaitable<T> work) {
    // Awaitables start only when awaited, so the limit runs from the co_await on within, not from
    // the line that builds work.
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    auto waiting = timer.async_wait(asio::as_tuple(asio::use_awaitable));
    // The operator cancels the loser and waits for it to end before resuming here, so work no
    // longer uses the objects it borrowed once within returns.
    auto first = co_await (std::move(work) || std::move(waiting));
    if (first.index() == 0)
        co_return std::move(std::get<0>(first));
    co_return std::nullopt;
}

AppError timed_out(EmailAccount const& account) {
    return AppError::coded(codes::email_timeout,
                           fmt::format("{} stopped responding. Try again later or check your connection.", account.host));
}

// host is taken by value because the coroutine starts only when awaited and needs its own copy
// across the waits.
asio::awaitable<Result<tcp::socket, std::string>> open_socket(std::string host, std::uint16_t port) {
    auto executor = co_await asio::this_coro::executor;
    tcp::resolver resolver(executor);
    auto resolving = resolver.async_resolve(host, std::to_string(port), asio::as_tuple(asio::use_awaitable));
    auto [resolve_error, endpoints] = co_await std::move(resolving);
    if (resolve_error)
        co_return resolve_error.message();
    if (endpoints.empty())
        co_return std::string("could not resolve to any address");
    tcp::socket socket(executor);
    auto connecting = asio::async_connect(socket, endpoints, asio::as_tuple(asio::use_awaitable));
    auto [connect_error, endpoint] = co_await std::move(connecting);
    if (connect_error)
        co_return connect_error.message();
    co_return std::move(socket);
}

asio::awaitable<boost::system::error_code> handshake(tls::Stream& stream) {
    auto shaking = stream.async_handshake(asio::ssl::stream_base::client, asio::as_tuple(asio::use_awaitable));
    auto [error] = co_await std::move(shaking);
    co_return error;
}

asio::awaitable<imap::Outcome<imap::Completion>> run(imap::Connection& connection, std::string text) {
    auto running = connection.command(std::move(text));
    co_return co_await std::move(running);
}

// An IMAP command ends at its line break and a quoted string may not contain one, so connect
// refuses such credentials before LOGIN is built.
bool has_line_break(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

std::string login_command(EmailAccount const& account) {
    auto const& password = account.password.str();
    // "LOGIN ", one space and four quotation marks take 11 of the 16 bytes, and escaping quotes
    // and backslashes at most doubles each string, which gives the factor 2.
    std::string text;
    // Room for the worst case up front: a growing string would leave copies of the password behind.
    text.reserve(16 + 2 * (account.login.size() + password.size()));
    text += "LOGIN ";
    text += imap::quoted(account.login);
    text += ' ';
    // Held in a named string so that it can be wiped after the append; a temporary would be
    // released with the password still in it.
    auto quoted_password = imap::quoted(password);
    text += quoted_password;
    wipe(quoted_password);
    return text;
}

// Accepts a number only when it fills the whole text and fits 32 bits: "4294967295" passes,
// "4294967296" and "12a" give none.
std::optional<std::uint32_t> number(imap::Value const& value) {
    if (!value.is_number())
        return std::nullopt;
    std::uint32_t out = 0;
    auto [end, error] = std::from_chars(value.text.data(), value.text.data() + value.text.size(), out);
    if (error != std::errc() || end != value.text.data() + value.text.size())
        return std::nullopt;
    return out;
}

// Reads answers such as "SEARCH 4 9 17". Several SEARCH answers are joined, order and duplicates
// are left to the caller, and 0 is dropped because an IMAP UID is never 0.
std::vector<std::uint32_t> searched_uids(std::vector<imap::Response> const& untagged) {
    std::vector<std::uint32_t> uids;
    for (auto const& response : untagged) {
        if (response.is_status() || response.data.empty() || !response.data[0].is_atom("SEARCH"))
            continue;
        for (std::size_t i = 1; i < response.data.size(); ++i)
            if (auto uid = number(response.data[i]); uid && *uid > 0)
                uids.push_back(*uid);
    }
    return uids;
}

struct FetchedByUid {
    std::vector<std::uint32_t> order;  // as the server first sent them
    std::map<std::uint32_t, message::Fetched> messages;
};

// The FETCH answers for the UIDs asked for; a server may split one message over several answers.
FetchedByUid fetched_messages(std::vector<imap::Response> const& untagged, std::vector<std::uint32_t> const& wanted) {
    FetchedByUid out;
    for (auto const& response : untagged) {
        auto const& data = response.data;
        // The shape is "12 FETCH (UID 345 FLAGS (...))", where 12 is the sequence number and the
        // list alternates names and values. The size is tested before data[1] and data[2] are
        // touched.
        if (response.is_status() || data.size() < 3 || !data[1].is_atom("FETCH") ||
            data[2].kind != imap::Value::Kind::List)
            continue;
        auto const& items = data[2].items;
        // The UID is looked for in a pass of its own, because it may stand after the other items
        // and decides which entry they fill.
        std::optional<std::uint32_t> uid;
        for (std::size_t i = 0; i + 1 < items.size(); i += 2)
            if (items[i].is_atom("UID"))
                uid = number(items[i + 1]);
        // A server may report flag changes of other messages unasked; those, and answers without a
        // UID, are dropped.
        if (!uid || std::find(wanted.begin(), wanted.end(), *uid) == wanted.end())
            continue;
        // try_emplace leaves an existing entry alone, so a second answer for the same UID adds its
        // fields to those of the first.
        auto [slot, added] = out.messages.try_emplace(*uid);
        if (added)
            out.order.push_back(*uid);
        auto& fetched = slot->second;
        for (std::size_t i = 0; i + 1 < items.size(); i += 2) {
            auto const& name = items[i];
            auto const& value = items[i + 1];
            if (name.kind != imap::Value::Kind::Atom)
                continue;
            // A NIL or wrongly typed value matches no branch, so the field keeps what it had. A
            // partial text comes back under the name "BODY[TEXT]<0>", which is why that name is
            // compared by its first 10 characters.
            if (name.is_atom("FLAGS") && value.kind == imap::Value::Kind::List) {
                fetched.seen = std::any_of(value.items.begin(), value.items.end(),
                                           [](imap::Value const& flag) { return flag.is_atom("\\Seen"); });
            } else if (name.is_atom("INTERNALDATE") && value.kind == imap::Value::Kind::String) {
                fetched.internal_date = value.text;
            } else if (name.is_atom("RFC822.HEADER") && value.kind == imap::Value::Kind::String) {
                fetched.header = value.text;
            } else if (unicode::ascii_iequal(std::string_view(name.text).substr(0, 10), "BODY[TEXT]") &&
                       value.kind == imap::Value::Kind::String) {
                // Only what was asked for: a server may send the whole text, and all of it would be parsed.
                fetched.body = std::string_view(value.text).substr(0, limits::body_bytes);
            }
        }
    }
    return out;
}

// The day before `since`'s calendar date in the PC's zone: SINCE compares dates only, in the server's
// zone, so a day earlier never misses a message; the arrival times sort out the rest.
std::string search_key(std::chrono::system_clock::time_point since, std::chrono::seconds offset, bool unseen_only) {
    using namespace std::chrono;
    // With since at 23:30 UTC on 4 March 2025 and an offset of 3600, the local time is 00:30 on 5
    // March, and the key becomes "SINCE 04-Mar-2025".
    auto local = floor<seconds>(since) + offset;
    year_month_day date(floor<days>(local) - days(1));
    auto day = message::search_date(static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                                    static_cast<unsigned>(date.day()));
    return fmt::format("{}SINCE {}", unseen_only ? "UNSEEN " : "", day);
}

MailOptions const& default_options() {
    static MailOptions const options;
    return options;
}

}  // namespace

std::shared_ptr<MailOptions const> mail_options(App& app) {
    if (auto registered = app.state().try_get<MailOptions>())
        return registered;
    // An aliasing pointer with no owner: it points at the static defaults, which live until the
    // program ends, and never deletes them.
    return std::shared_ptr<MailOptions const>(std::shared_ptr<MailOptions const>(), &default_options());
}

AppError imap_error(EmailAccount const& account, std::string_view client_text) {
    return AppError::coded(codes::email_imap, fmt::format("{} returned an error: {}", account.host,
                                                          truncate_with_ellipsis(client_text, limits::client_error_chars)));
}

// Each failure returns at once and destroys whatever was opened so far; an ImapSession exists only
// after a successful sign-in. account and options are borrowed across the waits, so the caller
// must keep both alive.
asio::awaitable<Result<ImapSession>> connect(EmailAccount const& account, MailOptions const& options) {
    auto hostport = host_port(account);
    auto const& steps = options.steps;

    auto opening = within(steps.connect, open_socket(account.host, account.port));
    auto opened = co_await std::move(opening);
    // within wraps the step's own result, so two tests follow: an empty optional means the limit
    // passed, and a failed result inside it means the step itself went wrong.
    if (!opened)
        co_return AppError::coded(
            codes::email_connect,
            fmt::format("Couldn't reach {} within 20 seconds. Check the IMAP server and port (usually 993).", hostport));
    if (!*opened)
        co_return AppError::coded(codes::email_connect,
                                  fmt::format("Couldn't connect to {}: {}", hostport, opened->error()));

    auto context = tls::client_context(options.trust);
    if (!context)
        co_return AppError::coded(codes::email_tls,
                                  fmt::format("Couldn't set up a secure connection: {}", context.error()));
    auto connection = std::make_unique<imap::Connection>(std::move(*opened).release_value(), *context);
    // Done before the handshake, because the server name goes out in its first message and the
    // host check runs while the certificate is verified.
    if (auto expected = tls::expect_server(connection->stream(), account.host); !expected)
        co_return AppError::coded(codes::email_tls,
                                  fmt::format("Couldn't set up a secure connection: {}", expected.error()));

    auto shaking = within(steps.handshake, handshake(connection->stream()));
    auto shaken = co_await std::move(shaking);
    if (!shaken)
        co_return timed_out(account);
    if (*shaken) {
        if (auto reason = tls::untrusted_certificate(connection->stream()))
            co_return AppError::coded(codes::email_tls,
                                      fmt::format("Secure connection to {} failed: the server's certificate isn't "
                                                  "trusted ({}).",
                                                  hostport, *reason));
        co_return AppError::coded(
            codes::email_tls,
            fmt::format("Secure connection to {} failed: {}. Orvo uses IMAP over SSL/TLS (usually port 993).", hostport,
                        shaken->message()));
    }

    // An IMAP server speaks first, so its greeting has to be read before a command is sent, or it
    // would be mixed in with that command's answers.
    auto greeting_read = within(steps.greeting, connection->read_response());
    auto greeting = co_await std::move(greeting_read);
    if (!greeting)
        co_return timed_out(account);
    if (!*greeting) {
        auto const& failed = greeting->error();
        if (failed.kind == imap::Failure::Kind::Closed)
            co_return AppError::coded(
                codes::email_protocol,
                fmt::format("{} closed the connection before greeting. Is this an IMAP over SSL port?", hostport));
        co_return AppError::coded(codes::email_protocol,
                                  fmt::format("{} sent an unreadable greeting: {}", hostport, failed.description));
    }

    if (has_line_break(account.login) || has_line_break(account.password.str()))
        co_return AppError::coded(codes::email_auth,
                                  "The stored username or password contains a line break. Re-enter it in the Vault.");
    auto signing_in = within(steps.login, run(*connection, login_command(account)));
    auto signed_in = co_await std::move(signing_in);
    if (!signed_in)
        co_return timed_out(account);
    if (!*signed_in) {
        auto const& failed = signed_in->error();
        if (!failed.refused())
            co_return imap_error(account, failed.description);
        // The server's own sentence goes in brackets inside ours, without its closing full stop.
        std::string_view server_text = failed.server_text;
        // "Invalid credentials." ends up as " (Invalid credentials)" in the message; a text that
        // is empty or only full stops adds no brackets.
        while (server_text.ends_with('.'))
            server_text.remove_suffix(1);
        auto said = truncate_with_ellipsis(server_text, limits::sign_in_text_chars);
        auto detail = said.empty() ? std::string() : fmt::format(" ({})", said);
        co_return AppError::coded(codes::email_auth, fmt::format("{} rejected the sign-in for {}{}. {}", account.host,
                                                                 account.login, detail, sign_in_hint(account)));
    }
    co_return ImapSession(std::move(connection));
}

asio::awaitable<Result<std::vector<EmailSummary>>> fetch_summaries(ImapSession& session, EmailAccount const& account,
                                                                   std::chrono::system_clock::time_point since,
                                                                   std::chrono::seconds offset, std::uint32_t max_emails,
                                                                   bool unseen_only) {
    auto& connection = session.connection();
    // EXAMINE opens the inbox read-only, so the visit changes no flags. A mailbox has to be
    // selected before UID SEARCH and UID FETCH are valid.
    auto examining = run(connection, "EXAMINE " + imap::quoted("INBOX"));
    auto examined = co_await std::move(examining);
    if (!examined)
        co_return imap_error(account, examined.error().description);

    auto searching = run(connection, "UID SEARCH " + search_key(since, offset, unseen_only));
    auto searched = co_await std::move(searching);
    if (!searched)
        co_return imap_error(account, searched.error().description);
    auto uids = searched_uids(searched->untagged);
    if (uids.empty())
        co_return std::vector<EmailSummary>{};

    // UIDs grow as messages are added, so descending order puts the newest first and resize drops
    // the oldest. unique removes only neighbours and needs the sort before it. With a limit of 2,
    // the UIDs 7 3 7 9 become 9 7 7 3, then 9 7 3, then 9 7, and the set reads "9,7".
    std::sort(uids.begin(), uids.end(), std::greater<>());
    uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
    if (uids.size() > max_emails)
        uids.resize(max_emails);
    std::string set;
    for (auto uid : uids)
        set += (set.empty() ? "" : ",") + std::to_string(uid);

    // PEEK keeps the fetch from marking messages as seen, and the range asks for only the first
    // 6000 bytes of the text.
    auto fetching = run(connection, fmt::format("UID FETCH {} (UID FLAGS INTERNALDATE RFC822.HEADER BODY.PEEK[TEXT]<0.{}>)",
                                                set, limits::body_bytes));
    auto fetched = co_await std::move(fetching);
    if (!fetched)
        co_return imap_error(account, fetched.error().description);

    auto since_seconds = std::chrono::duration_cast<std::chrono::seconds>(since.time_since_epoch()).count();
    auto by_uid = fetched_messages(fetched->untagged, uids);
    std::vector<message::Ranked> ranked;
    ranked.reserve(by_uid.order.size());
    // order holds only UIDs that have an entry, so operator[] creates none. summarise drops what
    // the search's extra day let in, so the result can be shorter than max_emails.
    for (auto uid : by_uid.order)
        if (auto summary = message::summarise(by_uid.messages[uid], since_seconds))
            ranked.push_back(std::move(*summary));
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](message::Ranked const& a, message::Ranked const& b) { return a.sort_key > b.sort_key; });
    std::vector<EmailSummary> out;
    out.reserve(ranked.size());
    for (auto& one : ranked)
        out.push_back(std::move(one.summary));
    co_return out;
}

asio::awaitable<Result<std::uint32_t>> inbox_unseen(ImapSession& session, EmailAccount const& account,
                                                    MailOptions const& options) {
    // STATUS asks about a mailbox without selecting it, so no EXAMINE is needed first.
    auto asking = within(options.steps.status, run(session.connection(), "STATUS " + imap::quoted("INBOX") + " (UNSEEN)"));
    auto answered = co_await std::move(asking);
    if (!answered)
        co_return timed_out(account);
    if (!*answered)
        co_return imap_error(account, answered->error().description);
    for (auto const& response : (*answered)->untagged) {
        auto const& data = response.data;
        // The shape is "STATUS INBOX (UNSEEN 5)", with the list of names and values at index 2.
        if (response.is_status() || data.size() < 3 || !data[0].is_atom("STATUS") ||
            data[2].kind != imap::Value::Kind::List)
            continue;
        auto const& items = data[2].items;
        for (std::size_t i = 0; i + 1 < items.size(); i += 2)
            if (items[i].is_atom("UNSEEN"))
                if (auto count = number(items[i + 1]))
                    co_return *count;
    }
    // Without a readable UNSEEN count the answer is 0, not an error.
    co_return std::uint32_t{0};
}

asio::awaitable<void> logout(ImapSession& session, MailOptions const& options) {
    auto leaving = within(options.steps.logout, run(session.connection(), "LOGOUT"));
    auto left = co_await std::move(leaving);
    (void)left;  // a failed or slow sign-out changes nothing for the caller
    session.connection().close();
}

asio::awaitable<Result<std::vector<EmailSummary>>> fetch_new_mail(App& app, MailRequest request) {
    auto options = mail_options(app);
    // Requests out of range are adjusted, not refused: max_emails 0 becomes 1 and 500 becomes 100.
    auto max_emails = std::clamp<std::uint32_t>(request.max_emails, 1, limits::max_emails);
    auto since_hours = std::clamp<std::uint32_t>(request.since_hours, 1, 744);
    auto account = account_from_entry(app, request.entry_id, "mivor", "Email briefing");
    if (!account)
        co_return std::move(account).release_error();
    auto clock = core::clock(app);
    auto since = clock->wall() - std::chrono::hours(since_hours);
    // The offset is taken at since, not at the present: after a clock change in between, today's
    // offset could put since on the wrong local date.
    auto offset = core::local_time::offset_at(std::chrono::floor<std::chrono::seconds>(since));

    auto connecting = connect(*account, *options);
    auto connected = co_await std::move(connecting);
    if (!connected)
        co_return std::move(connected).release_error();
    auto& session = *connected;
    auto fetching = within(options->steps.fetch,
                           fetch_summaries(session, *account, since, offset, max_emails, request.unseen_only));
    auto fetched = co_await std::move(fetching);
    // Signing out comes before the result is looked at, so the session is ended after a timeout or
    // an error too. fetched is already complete and does not depend on the connection.
    auto leaving = logout(session, *options);
    co_await std::move(leaving);
    if (!fetched)
        co_return timed_out(*account);
    co_return std::move(*fetched);
}

void init(App& app) { app.state().manage(std::make_shared<MailReader>(MailReader{fetch_new_mail})); }

}  // namespace orvo::email
