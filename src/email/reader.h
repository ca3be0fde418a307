// The mail reader: an IMAP account of the vault read over TLS, read-only, one connection per call. Sign-in,
// the inbox's new messages as summaries (newest first), the unseen count, and the sign-out.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/result.h"
#include "email/account.h"
#include "email/limits.h"
#include "email/text/summary.h"
#include "email/tls.h"

namespace orvo {
class App;
}

namespace orvo::email {

namespace imap {
class Connection;
}

struct MailOptions {
    TrustAnchors trust = TrustAnchors::system();
    limits::StepLimits steps;
};

// The options a test registered in the managed state, else the program's own (system trust, real limits).
std::shared_ptr<MailOptions const> mail_options(App& app);

// A signed-in connection; it closes when it goes.
class ImapSession {
public:
    explicit ImapSession(std::unique_ptr<imap::Connection> connection);
    ImapSession(ImapSession&&) noexcept;
    ImapSession& operator=(ImapSession&&) noexcept;
    ~ImapSession();

    imap::Connection& connection() { return *connection_; }

private:
    std::unique_ptr<imap::Connection> connection_;
};

// TCP, TLS, the greeting and LOGIN, each within its limit.
boost::asio::awaitable<Result<ImapSession>> connect(EmailAccount const& account, MailOptions const& options);

// EXAMINE, SEARCH and one FETCH of at most `max_emails` of the newest matches; no time limit of its own.
// `offset` is the PC's offset from UTC at `since`, which the search's date is taken in.
boost::asio::awaitable<Result<std::vector<EmailSummary>>> fetch_summaries(ImapSession& session,
                                                                          EmailAccount const& account,
                                                                          std::chrono::system_clock::time_point since,
                                                                          std::chrono::seconds offset,
                                                                          std::uint32_t max_emails, bool unseen_only);

// STATUS of the inbox: its UNSEEN count, 0 when the server gives none.
boost::asio::awaitable<Result<std::uint32_t>> inbox_unseen(ImapSession& session, EmailAccount const& account,
                                                           MailOptions const& options);

// LOGOUT and its completion, at most its limit; never fails. The connection is closed afterwards.
boost::asio::awaitable<void> logout(ImapSession& session, MailOptions const& options);

// `email_imap`: "{host} returned an error: {text}", the client's text cut to 200 characters.
AppError imap_error(EmailAccount const& account, std::string_view client_text);

// The whole read for a caller: arguments clamped (1 to 100 messages, 1 to 744 hours), the account read
// from the vault as "mivor" for "Email briefing", sign-in, the fetch within its limit, sign-out.
boost::asio::awaitable<Result<std::vector<EmailSummary>>> fetch_new_mail(App& app, MailRequest request);

// Registers the reader as the program's MailReader, so the layers above reach it.
void init(App& app);

}  // namespace orvo::email
