#include "common/json_parse.h"

#include <string>
#include <type_traits>

#include <nlohmann/json.hpp>

namespace orvo::json_parse {
namespace {

// The library's own tree builder, with a depth count in front: one level too many stops the reader
// there, before the level is built.
template <class J>
class DepthLimited {
public:
    using number_integer_t = typename J::number_integer_t;
    using number_unsigned_t = typename J::number_unsigned_t;
    using number_float_t = typename J::number_float_t;
    using string_t = typename J::string_t;
    using binary_t = typename J::binary_t;

    DepthLimited(J& root, bool allow_exceptions) : builder_(root, allow_exceptions) {}

    bool too_deep() const { return too_deep_; }
    bool errored() const { return builder_.is_errored(); }

    bool null() { return builder_.null(); }
    bool boolean(bool value) { return builder_.boolean(value); }
    bool number_integer(number_integer_t value) { return builder_.number_integer(value); }
    bool number_unsigned(number_unsigned_t value) { return builder_.number_unsigned(value); }
    bool number_float(number_float_t value, string_t const& text) { return builder_.number_float(value, text); }
    bool string(string_t& value) { return builder_.string(value); }
    bool binary(binary_t& value) { return builder_.binary(value); }
    bool start_object(std::size_t size) { return enter() && builder_.start_object(size); }
    bool key(string_t& value) { return builder_.key(value); }
    bool end_object() {
        --depth_;
        return builder_.end_object();
    }
    bool start_array(std::size_t size) { return enter() && builder_.start_array(size); }
    bool end_array() {
        --depth_;
        return builder_.end_array();
    }
    // The reader passes the error as its own type, which the builder throws as it is. A number too large for
    // a double comes as `out_of_range`; it is broken input like any other, so it is thrown as a `parse_error`.
    template <class Error>
    bool parse_error(std::size_t position, std::string const& token, Error const& error) {
        if constexpr (std::is_same_v<Error, typename J::parse_error>)
            return builder_.parse_error(position, token, error);
        else
            return builder_.parse_error(position, token,
                                        J::parse_error::create(101, position, "number overflow parsing '" + token + "'", nullptr));
    }

private:
    bool enter() {
        if (++depth_ <= max_depth)
            return true;
        too_deep_ = true;
        return false;
    }

    nlohmann::detail::json_sax_dom_parser<J> builder_;
    std::size_t depth_ = 0;
    bool too_deep_ = false;
};

template <class J>
J read(std::string_view text, bool allow_exceptions) {
    J value;
    DepthLimited<J> reader(value, allow_exceptions);
    bool read_whole = J::sax_parse(text, &reader);
    if (reader.too_deep() && allow_exceptions)
        throw J::parse_error::create(101, 0, std::string(too_deep_text), nullptr);
    if (!read_whole || reader.errored())
        return J(nlohmann::detail::value_t::discarded);
    return value;
}

}  // namespace

template <class J>
J parse(std::string_view text) {
    return read<J>(text, true);
}

template <class J>
J parse_or_discard(std::string_view text) {
    return read<J>(text, false);
}

template nlohmann::json parse<nlohmann::json>(std::string_view);
template nlohmann::ordered_json parse<nlohmann::ordered_json>(std::string_view);
template nlohmann::json parse_or_discard<nlohmann::json>(std::string_view);
template nlohmann::ordered_json parse_or_discard<nlohmann::ordered_json>(std::string_view);

}  // namespace orvo::json_parse
