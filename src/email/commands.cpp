#include "email/commands.h"

#include <boost/asio/io_context.hpp>
#include <fmt/core.h>

#include "common/log.h"
#include "core/dispatcher_async.h"
#include "email/codes.h"
#include "email/reader.h"
#include "vault/entries.h"

namespace orvo::email {
namespace {

namespace asio = boost::asio;
using nlohmann::ordered_json;

ordered_json test_answer(bool ok, std::string message, std::uint32_t unread) {
    ordered_json out;
    out["ok"] = ok;
    out["message"] = std::move(message);
    out["unread"] = unread;
    return out;
}

// Signs in as the reader does, asks for the inbox's unseen count and signs out again.
asio::awaitable<Result<ordered_json>> test_account(App& app, Result<EmailAccount> account) {
    auto options = mail_options(app);
    if (!account)
        co_return std::move(account).release_error();
    auto connecting = connect(*account, *options);
    auto connected = co_await std::move(connecting);
    if (!connected)
        co_return std::move(connected).release_error();
    auto asking = inbox_unseen(*connected, *account, *options);
    auto unseen = co_await std::move(asking);
    auto leaving = logout(*connected, *options);
    co_await std::move(leaving);
    if (!unseen)
        co_return std::move(unseen).release_error();
    auto who = fmt::format("{} ({})", account->address.empty() ? account->title : account->address, account->host);
    co_return test_answer(true,
                          fmt::format("Connected to {}. {} unread {} in the inbox.", who, *unseen,
                                      *unseen == 1 ? "message" : "messages"),
                          *unseen);
}

constexpr std::string_view actor = "user";
constexpr std::string_view reason = "Email connection test";

// What is tested: the saved entry `vaultEntryId`, or with `input` the settings as typed in the editor, not
// saved, whose password is the typed one or else the one stored with `vaultEntryId`.
struct Subject {
    std::optional<std::string> entry_id;
    std::optional<vault::VaultEntryInput> input;
};

Result<Subject> read_subject(core::Args& args) {
    Subject subject;
    if (auto const& record = args.record(); record.contains("input") && !record["input"].is_null()) {
        subject.entry_id = TRY(args.optional<std::string>("vaultEntryId"));
        subject.input = TRY(args.take_secret_with("input", vault::VaultEntryInput::read));
    } else {
        subject.entry_id = TRY(args.required<std::string>("vaultEntryId"));
    }
    return subject;
}

// Every failure of the test is an answer, not a rejected command; only the code reaches the log.
asio::awaitable<Result<ordered_json>> email_test(App& app, core::Args args) {
    auto subject = read_subject(args);
    if (!subject)
        co_return std::move(subject).release_error();
    auto account = subject->input ? account_from_input(app, std::move(*subject->input), subject->entry_id, actor, reason)
                                  : account_from_entry(app, *subject->entry_id, actor, reason);
    auto testing = test_account(app, std::move(account));
    auto tested = co_await std::move(testing);
    if (tested)
        co_return std::move(tested).release_value();
    log::warn(codes::log_target, "email test failed [{}]", tested.error().code());
    co_return test_answer(false, tested.error().text(), 0);
}

}  // namespace

void register_commands(core::Dispatcher& dispatcher) { core::add_ordered_coroutine(dispatcher, "email_test", email_test); }

}  // namespace orvo::email
