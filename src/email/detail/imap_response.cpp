/*
 * Cuts the server's byte stream into responses and turns each into a Response.
 * ResponseFramer::scan() looks only at line ends and the literal sizes before them, and keeps its
 * place between calls while the buffer grows. Once it reports Complete, the caller passes exactly
 * those bytes to parse_response() and calls reset() before scanning for the next response. A
 * Parser then walks the bytes once by recursive descent, charging what it keeps against a budget.
 * quoted() serves the other direction, text to be sent.
 */
#include "email/detail/imap_response.h"

#include <charconv>
#include <limits>

#include <fmt/core.h>

#include "common/unicode.h"
#include "email/limits.h"

namespace orvo::email::imap {

// A quoted string with the same letters does not match: the kind tells a keyword from data.
bool Value::is_atom(std::string_view word) const { return kind == Kind::Atom && unicode::ascii_iequal(text, word); }

// Digits of any length pass, so converting the text to an integer can still overflow. An empty
// text or "-1" does not pass.
bool Value::is_number() const {
    return kind == Kind::Atom && !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

namespace {

// "{123}" or "{123+}" closing the line; its size, or none.
std::optional<std::size_t> literal_size(std::string_view line) {
    if (line.empty() || line.back() != '}')
        return std::nullopt;
    auto open = line.rfind('{');
    if (open == std::string_view::npos)
        return std::nullopt;
    // Drops both braces: for "{5}", open is 0 and the size 3, which leaves one character, "5".
    auto digits = line.substr(open + 1, line.size() - open - 2);
    if (!digits.empty() && digits.back() == '+')
        digits.remove_suffix(1);
    // Twelve digits fit a 64-bit size; where size_t is narrower, from_chars reports the overflow
    // below.
    if (digits.empty() || digits.size() > 12)
        return std::nullopt;
    std::size_t size = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), size);
    // from_chars stops at the first non-digit, so "{12x}" is caught by the end check and counts as
    // ordinary text.
    if (error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return size;
}

}  // namespace

// Traced on "* 1 FETCH (BODY[] {5}\r\nhello)\r\n": the first line ends at 23 and announces 5
// bytes, which are skipped to 28; the rest, ")", announces nothing, so the response is Complete
// with end() at 31.
ResponseFramer::Status ResponseFramer::scan(std::string_view buffer) {
    while (pos_ < buffer.size()) {
        // Literal bytes are stepped over unread, since a line end inside them does not end the
        // response. The line goes on right after them.
        if (literal_left_ > 0) {
            auto take = std::min(literal_left_, buffer.size() - pos_);
            pos_ += take;
            literal_left_ -= take;
            if (literal_left_ == 0)
                line_start_ = pos_;
            continue;
        }
        auto newline = buffer.find('\n', pos_);
        if (newline == std::string_view::npos) {
            // line_start_ stays put, so a line split over two reads is still taken whole, while
            // the search resumes at the new bytes.
            pos_ = buffer.size();
            break;
        }
        auto line = buffer.substr(line_start_, newline - line_start_);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        pos_ = newline + 1;
        if (auto size = literal_size(line)) {
            // Refused on the announced size, before the literal's bytes are waited for.
            if (*size > limits::max_literal_bytes) {
                failure_ = fmt::format("a literal of {} bytes is larger than the {} bytes accepted", *size,
                                       limits::max_literal_bytes);
                return Status::TooLong;
            }
            // With "{0}" nothing is skipped, and the next line still belongs to this response.
            literal_left_ = *size;
            line_start_ = pos_;
            continue;
        }
        end_ = pos_;
        return Status::Complete;
    }
    // Inside a literal the distance from line_start_ would count the literal's bytes, so only a
    // plain unfinished line is measured.
    if (literal_left_ == 0 && pos_ - line_start_ > limits::max_line_bytes) {
        failure_ = fmt::format("a response line is longer than the {} bytes accepted", limits::max_line_bytes);
        return Status::TooLong;
    }
    return Status::NeedMore;
}

// The positions count from the front of the buffer given to scan(), so they are void once that
// front moves.
void ResponseFramer::reset() {
    pos_ = 0;
    line_start_ = 0;
    literal_left_ = 0;
    end_ = 0;
}

namespace {

// Parses a single response. at_ moves forward only, except for the one step back in response();
// the values copy their text, so the result does not depend on the input's lifetime.
class Parser {
public:
    Parser(std::string_view bytes, std::size_t budget) : in_(bytes), budget_(budget) {}

    std::size_t held() const { return held_; }

    Result<Response, ParseError> response() {
        Response out;
        out.tag = word();
        if (out.tag.empty())
            return fail("the response has no tag");
        if (!charge_text(out.tag.size()))
            return over_budget();
        if (out.tag == "+") {
            if (!at_end() && in_[at_] == ' ')
                ++at_;
            auto text = rest_of_line();
            if (!charge_text(text.size()))
                return over_budget();
            out.text = std::string(text);
            return out;
        }
        if (!space())
            return fail("nothing follows the tag");
        // Kept because word() stops only at spaces and line ends: a first word that is no status
        // is read again as a proper value, which may be a list or a string.
        auto first_at = at_;
        auto first = word();
        std::string upper = first;
        for (auto& c : upper)
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
        // PREAUTH and BYE count only when untagged; with a command's tag they fail below.
        // Connection::command() relies on this.
        bool untagged = out.tag == "*";
        bool status = upper == "OK" || upper == "NO" || upper == "BAD" || (untagged && (upper == "PREAUTH" || upper == "BYE"));
        if (status) {
            out.status = upper;
            if (!status_text(out))
                return over_budget();
            return out;
        }
        if (!untagged)
            return fail(fmt::format("a tagged response with \u201C{}\u201D instead of OK, NO or BAD", clip(first)));
        at_ = first_at;
        // "* 12 FETCH (UID 7)" gives the atoms 12 and FETCH and a list of two. A space before the
        // line end passes, since the loop tests for the end again after space().
        while (!at_line_end()) {
            auto value = next_value(0);
            if (!value)
                return std::move(value).release_error();
            out.data.push_back(std::move(value).release_value());
            if (at_line_end())
                break;
            if (!space())
                return fail("values are not separated by a space");
        }
        if (out.data.empty())
            return fail("an untagged response without content");
        // False when bytes follow the line end, so the input must stop where the framer put the
        // end.
        if (!finish_line())
            return fail("unexpected bytes after the response");
        return out;
    }

private:
    // Server bytes may not be valid UTF-8, so they are converted before they go into an error
    // message.
    static std::string clip(std::string_view text) { return unicode::clip(unicode::to_utf8_lossy(text), 40); }
    static ParseError fail(std::string what) { return ParseError{std::move(what)}; }

    bool at_end() const { return at_ >= in_.size(); }
    // A bare "\n" ends the line, but a "\r" does so only with "\n" after it.
    bool at_line_end() const {
        return at_end() || in_[at_] == '\n' || (in_[at_] == '\r' && at_ + 1 < in_.size() && in_[at_ + 1] == '\n');
    }
    bool finish_line() {
        if (at_ < in_.size() && in_[at_] == '\r')
            ++at_;
        if (at_ < in_.size() && in_[at_] == '\n')
            ++at_;
        return at_end();
    }
    bool space() {
        if (at_end() || in_[at_] != ' ')
            return false;
        while (!at_end() && in_[at_] == ' ')  // some servers pad with two
            ++at_;
        return true;
    }
    std::string word() {
        auto start = at_;
        while (!at_end() && in_[at_] != ' ' && in_[at_] != '\r' && in_[at_] != '\n')
            ++at_;
        return std::string(in_.substr(start, at_ - start));
    }
    std::string_view rest_of_line() {
        auto start = at_;
        while (!at_line_end())
            ++at_;
        auto text = in_.substr(start, at_ - start);
        finish_line();
        return text;
    }
    // False once the code and text kept would pass the budget.
    bool status_text(Response& out) {
        // A status without text, such as "a1 OK", is valid and leaves code and text empty.
        if (at_end() || in_[at_] != ' ') {
            finish_line();
            return true;
        }
        ++at_;
        auto text = rest_of_line();
        // "[UIDVALIDITY 3] ready" becomes the code "UIDVALIDITY 3" and the text "ready". Without a
        // closing bracket all of it stays text.
        if (text.starts_with('[')) {
            auto close = text.find(']');
            if (close != std::string_view::npos) {
                out.code = std::string(text.substr(1, close - 1));
                text.remove_prefix(close + 1);
                while (text.starts_with(' '))
                    text.remove_prefix(1);
            }
        }
        if (!charge_text(out.code.size() + text.size()))
            return false;
        // Each ill-formed byte becomes a three-byte replacement character: what is kept is counted, not what came.
        out.text = unicode::to_utf8_lossy(text);
        // Charges only the growth, as the original length was charged above: four bytes of which
        // one is ill-formed become six, so two are added here.
        return charge_text(out.text.size() - text.size());
    }

    static bool is_atom_char(char c) {
        // The cast keeps bytes from 0x80 up from being negative, which would fail the first test.
        // The backslash is allowed, so a flag like "\Seen" is an atom.
        auto u = static_cast<unsigned char>(c);
        return u > 0x20 && u != 0x7F && c != '(' && c != ')' && c != '{' && c != '"' && c != ']';
    }

    // Counts a value of `text_bytes` about to be built; false once the budget is spent.
    bool charge(std::size_t text_bytes) {
        // The sum keeps the refused value too, so held() is then above the budget and the caller's
        // total shows the limit as passed.
        held_ += value_memory + text_bytes;
        return held_ <= budget_;
    }
    // Counts text the response itself keeps (its tag, status code and text).
    bool charge_text(std::size_t bytes) {
        held_ += bytes;
        return held_ <= budget_;
    }
    ParseError over_budget() const {
        // The flag makes read_response() report TooLarge instead of a parse failure.
        return ParseError{fmt::format("its values would hold more than the {} bytes of memory left", budget_), true};
    }

    // Chooses by the first character without consuming it. Only entering a list raises the depth:
    // in "((a))" the inner list has depth 2.
    Result<Value, ParseError> next_value(std::size_t depth) {
        if (at_end())
            return fail("the response ends inside a value");
        char c = in_[at_];
        if (c == '(')
            return list(depth + 1);
        if (c == '"')
            return quoted_string();
        if (c == '{')
            return literal();
        return atom();
    }

    Result<Value, ParseError> list(std::size_t depth) {
        // Lists are read by recursion, so this bounds the stack a response can use.
        if (depth > limits::max_list_depth)
            return fail(fmt::format("lists nest deeper than {} levels", limits::max_list_depth));
        if (!charge(0))
            return over_budget();
        ++at_;  // "("
        Value out;
        out.kind = Value::Kind::List;
        while (true) {
            // A literal consumes the line end after its size itself, so a line end met here means
            // the list was cut short.
            if (at_end() || at_line_end())
                return fail("a list is not closed");
            if (in_[at_] == ')') {
                ++at_;
                return out;
            }
            // Spaces are skipped but not required, because IMAP writes some nested lists without
            // them, as in "((a)(b))".
            if (in_[at_] == ' ') {
                ++at_;
                continue;
            }
            auto item = next_value(depth);
            if (!item)
                return item;
            out.items.push_back(std::move(item).release_value());
        }
    }

    Result<Value, ParseError> quoted_string() {
        ++at_;  // the opening quote
        Value out;
        out.kind = Value::Kind::String;
        while (true) {
            if (at_end() || in_[at_] == '\r' || in_[at_] == '\n')
                return fail("a quoted string is not closed");
            char c = in_[at_++];
            if (c == '"')
                return charge(out.text.size()) ? Result<Value, ParseError>(std::move(out)) : over_budget();
            // The character after a backslash is taken as it is, so an escaped quote does not end
            // the string.
            if (c == '\\') {
                if (at_end())
                    return fail("a quoted string is not closed");
                c = in_[at_++];
            }
            out.text.push_back(c);
        }
    }

    // Reads again the size the framer skipped by, this time to copy the bytes. They are kept raw
    // and may hold line ends or zero bytes.
    Result<Value, ParseError> literal() {
        auto close = in_.find('}', at_);
        if (close == std::string_view::npos)
            return fail("a literal's size is not closed");
        auto digits = in_.substr(at_ + 1, close - at_ - 1);
        if (!digits.empty() && digits.back() == '+')
            digits.remove_suffix(1);
        std::size_t size = 0;
        auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), size);
        if (digits.empty() || error != std::errc() || end != digits.data() + digits.size())
            return fail("a literal's size is not a number");
        at_ = close + 1;
        if (at_ < in_.size() && in_[at_] == '\r')
            ++at_;
        if (at_ >= in_.size() || in_[at_] != '\n')
            return fail("a literal's size does not end its line");
        ++at_;
        // Written as a subtraction because at_ + size could overflow for a huge size; at_ is at
        // most in_.size() here.
        if (in_.size() - at_ < size)
            return fail("the response ends inside a literal");
        // Charged before the copy, so a refused literal is not allocated.
        if (!charge(size))
            return over_budget();
        Value out;
        out.kind = Value::Kind::String;
        out.text = std::string(in_.substr(at_, size));
        at_ += size;
        return out;
    }

    // An atom may carry a bracketed section with spaces in it ("BODY[HEADER.FIELDS (FROM)]") and a
    // partial range after it ("BODY[TEXT]<0>").
    Result<Value, ParseError> atom() {
        auto start = at_;
        while (!at_end()) {
            char c = in_[at_];
            if (c == '[') {
                // Only as far as the section's end: looking for the line's end from every "[" would read a long
                // line once per section on it.
                auto close = in_.find_first_of("]\n", at_);
                // Stopping at a line end means the bracket was not closed on its own line.
                if (close == std::string_view::npos || in_[close] != ']')
                    return fail("a section is not closed");
                // Reading goes on after the bracket, so a range such as "<0>" joins the same atom.
                at_ = close + 1;
                continue;
            }
            if (!is_atom_char(c))
                break;
            ++at_;
        }
        // An atom must take at least one character; an empty one would let the loop in list() run
        // without moving on.
        if (at_ == start)
            return fail(fmt::format("unexpected \u201C{}\u201D", clip(in_.substr(at_, 1))));
        if (!charge(at_ - start))
            return over_budget();
        Value out;
        out.text = std::string(in_.substr(start, at_ - start));
        // Only the bare word is Nil; a quoted "NIL" comes from quoted_string() and stays a String.
        out.kind = unicode::ascii_iequal(out.text, "NIL") ? Value::Kind::Nil : Value::Kind::Atom;
        if (out.kind == Value::Kind::Nil)
            out.text.clear();
        return out;
    }

    std::string_view in_;
    std::size_t at_ = 0;
    std::size_t budget_;
    // Starts at the size of the Response itself, so even a response without values uses up budget.
    std::size_t held_ = sizeof(Response);
};

}  // namespace

Result<Response, ParseError> parse_response(std::string_view bytes, std::size_t budget, std::size_t& held) {
    Parser parser(bytes, budget);
    auto parsed = parser.response();
    // Set on failure as well, so the caller can count what a refused response held.
    held = parser.held();
    return parsed;
}

Result<Response, ParseError> parse_response(std::string_view bytes) {
    std::size_t held = 0;
    return parse_response(bytes, std::numeric_limits<std::size_t>::max(), held);
}

// Undone by Parser::quoted_string(). A backslash between two letters, three characters, comes out
// as six: two quotes and one escape are added. Empty text gives just the two quotes.
std::string quoted(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    for (char c : text) {
        if (c == '"' || c == '\\')
            out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

}  // namespace orvo::email::imap
