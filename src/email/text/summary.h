// One fetched message as the reader's callers receive it, and the hook through which the layers above the
// reader (the desktop e-mail tool) fetch mail without carrying TLS or MIME themselves.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "common/result.h"

namespace orvo {
class App;
}

namespace orvo::email {

struct EmailSummary {
    std::string from;                 // never empty
    std::string subject;              // "(no subject)" when missing or blank
    std::optional<std::string> date;  // RFC 3339
    std::string snippet;              // at most 300 characters and "…"
    bool unread = false;

    friend bool operator==(EmailSummary const&, EmailSummary const&) = default;
};

// {"from", "subject", "date", "snippet", "unread"} in that order.
nlohmann::ordered_json to_json(EmailSummary const& summary);

struct MailRequest {
    std::string entry_id;  // a vault entry of kind email
    std::uint32_t since_hours = 24;
    std::uint32_t max_emails = 10;
    bool unseen_only = false;
};

using FetchNewMailFn =
    std::function<boost::asio::awaitable<Result<std::vector<EmailSummary>>>(App&, MailRequest)>;

// Managed state the reader registers at start-up; without it there is no mail reader in the program.
struct MailReader {
    FetchNewMailFn fetch;
};

}  // namespace orvo::email
