// IMAP responses: finding where one ends in the bytes read so far (lines and their literals), and reading
// it into its tag and either a status with its text or a list of values (atoms, strings, lists, NIL).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace orvo::email::imap {

struct Value {
    enum class Kind { Atom, String, Nil, List };
    Kind kind = Kind::Nil;
    std::string text;          // Atom and String (quoted or literal)
    std::vector<Value> items;  // List

    bool is_atom(std::string_view word) const;  // ASCII case ignored
    bool is_number() const;
};

struct Response {
    std::string tag;     // "*" untagged, "+" continuation, else the command's tag
    std::string status;  // OK, NO, BAD, PREAUTH or BYE, upper-cased; empty for data
    std::string code;    // the bracketed response code of a status, without the brackets
    std::string text;    // the human text of a status (after its code)
    std::vector<Value> data;  // an untagged data response, its values in order ("12", "FETCH", (…))

    bool is_status() const { return !status.empty(); }
};

// A failure to read the bytes as IMAP; `what` names it in the client's own words. `over_budget`: the bytes
// may be sound, but their values would hold more memory than was left.
struct ParseError {
    std::string what;
    bool over_budget = false;
};

// Finds the ends of responses in a growing buffer. It remembers how far it scanned, so every byte is looked
// at once however the bytes arrive.
class ResponseFramer {
public:
    enum class Status { Complete, NeedMore, TooLong };

    // Scans `buffer` from where the last call stopped. Complete: the first response ends at `end()`.
    Status scan(std::string_view buffer);
    std::size_t end() const { return end_; }
    // After the caller removed the first `end()` bytes of the buffer.
    void reset();
    std::string const& failure() const { return failure_; }

private:
    std::size_t pos_ = 0;       // next byte to look at
    std::size_t line_start_ = 0;
    std::size_t literal_left_ = 0;
    std::size_t end_ = 0;
    std::string failure_;
};

// The memory a response holds, as `parse_response` counts it: each value with its place in the list holding it
// and its text, and the tag, code and text of a status or continuation as kept.
inline constexpr std::size_t value_memory = 2 * sizeof(Value);

// One complete response, its final line end included. Refused (`over_budget`) as soon as the values built
// would hold more than `budget` bytes; `held` then gets what the response holds.
Result<Response, ParseError> parse_response(std::string_view bytes, std::size_t budget, std::size_t& held);
// The same without a budget.
Result<Response, ParseError> parse_response(std::string_view bytes);

// `text` as an IMAP quoted string: in double quotes, with `"` and `\` escaped.
std::string quoted(std::string_view text);

}  // namespace orvo::email::imap
