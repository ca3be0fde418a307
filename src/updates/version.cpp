/*
 * Turns version text into three numbers and a list of pre-release identifiers, and orders two such
 * values. Parsing peels off a leading v, then the build part from the plus on, then the
 * pre-release part after the first dash, which leaves three dotted numbers. Identifiers stay text,
 * so the ordering tests again which of them are numeric.
 */
#include "updates/version.h"

#include <charconv>

namespace orvo::updates {
namespace {

bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

std::optional<unsigned long> number(std::string_view s) {
    // "0" passes but "01" does not, and from_chars below refuses a value too large for unsigned
    // long.
    if (!all_digits(s) || (s.size() > 1 && s.front() == '0')) return std::nullopt;
    unsigned long value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return value;
}

std::vector<std::string_view> split(std::string_view s, char by) {
    std::vector<std::string_view> parts;
    while (true) {
        auto at = s.find(by);
        // Empty pieces are kept, so "1..2" gives three parts and the callers can refuse the empty
        // one.
        parts.push_back(s.substr(0, at));
        if (at == std::string_view::npos) return parts;
        s.remove_prefix(at + 1);
    }
}

}  // namespace

std::optional<Version> Version::parse(std::string_view text) {
    if (text.starts_with('v')) text.remove_prefix(1);
    // Cut before the dash is looked for, or "1.2.3+a-b" would seem to have a pre-release part.
    text = text.substr(0, text.find('+'));
    auto dash = text.find('-');
    auto core = split(text.substr(0, dash), '.');
    if (core.size() != 3) return std::nullopt;
    Version v;
    auto major = number(core[0]), minor = number(core[1]), patch = number(core[2]);
    if (!major || !minor || !patch) return std::nullopt;
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    if (dash != std::string_view::npos) {
        for (auto id : split(text.substr(dash + 1), '.')) {
            if (id.empty()) return std::nullopt;
            for (char c : id)
                if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'))
                    return std::nullopt;
            v.pre.emplace_back(id);
        }
    }
    return v;
}

std::strong_ordering Version::operator<=>(Version const& other) const {
    if (auto c = major <=> other.major; c != 0) return c;
    if (auto c = minor <=> other.minor; c != 0) return c;
    if (auto c = patch <=> other.patch; c != 0) return c;
    if (pre.empty() && other.pre.empty()) return std::strong_ordering::equal;
    if (pre.empty()) return std::strong_ordering::greater;
    if (other.pre.empty()) return std::strong_ordering::less;
    for (std::size_t i = 0; i < pre.size() && i < other.pre.size(); ++i) {
        bool a_num = all_digits(pre[i]), b_num = all_digits(other.pre[i]);
        if (a_num && b_num) {
            // Digits are compared without converting them, so their length cannot overflow: "9"
            // sorts before "10" because it is shorter.
            if (pre[i].size() != other.pre[i].size()) return pre[i].size() <=> other.pre[i].size();
            if (auto c = pre[i].compare(other.pre[i]) <=> 0; c != 0) return c;
        } else if (a_num != b_num) {
            return a_num ? std::strong_ordering::less : std::strong_ordering::greater;
        } else if (auto c = pre[i].compare(other.pre[i]) <=> 0; c != 0) {
            return c;
        }
    }
    // With all shared identifiers equal the longer list is greater: "beta" sorts before "beta.1".
    return pre.size() <=> other.pre.size();
}

}  // namespace orvo::updates
