/*
 * Turns one message summary into an ordered JSON object in which a missing date stays present as
 * an explicit null.
 */
#include "email/text/summary.h"

namespace orvo::email {

nlohmann::ordered_json to_json(EmailSummary const& summary) {
    nlohmann::ordered_json out;
    out["from"] = summary.from;
    out["subject"] = summary.subject;
    out["date"] = summary.date ? nlohmann::ordered_json(*summary.date) : nlohmann::ordered_json(nullptr);
    out["snippet"] = summary.snippet;
    out["unread"] = summary.unread;
    return out;
}

}  // namespace orvo::email
