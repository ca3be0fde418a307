/*
 * Reads backtest results and trade charts from JSON text and writes them back, with a table of
 * keys and members per record that drives the reading. A public function builds or is handed a
 * `JsonReader`, `read_one` picks the `Io` of the wanted type, and that `Io` calls those of its
 * members down to strings and numbers. The reader carries the scan position and the nesting depth
 * through all of them, so each must stop right after its own value. The first error ends the read
 * and is returned without a partial result. Writers append to the caller's string.
 */
#include "lab/research/results/reader.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <charconv>
#include <cmath>
#include <string>
#include <type_traits>

#include <fmt/core.h>

#include "common/json_doc.h"
#include "common/json_parse.h"
#include "common/json_read.h"
#include "common/json_record.h"
#include "common/json_writer.h"

namespace orvo::lab::results {

using json_scan::Number;

Result<void> JsonReader::enter() {
    // The level about to open is counted first: 128 nested levels are refused.
    if (++depth_ >= json_parse::max_depth) {
        // The refused level was never opened, so the count goes back to the levels that are.
        --depth_;
        return scan_.fail_here(std::string(json_parse::too_deep_text));
    }
    return {};
}

namespace {

// ---- Values met where another type was expected ----------------------------------------------------

// A double the way the messages show it: plain decimal digits, always with a fraction.
std::string float_text(double v) {
    // Fixed notation never shortens with an exponent: the largest doubles take 309 digits and the
    // smallest over 320 characters, which 400 holds.
    char buffer[400];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed);
    std::string text(buffer, end);
    // The shortest form of a whole number has no point, so 2 becomes `2.0` and cannot be mistaken
    // for an integer in the message.
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
}

std::string number_found(Number const& n) {
    switch (n.kind) {
    case Number::Kind::Unsigned: return fmt::format("integer `{}`", n.unsigned_value);
    case Number::Kind::Signed: return fmt::format("integer `{}`", n.signed_value);
    // Floats leave the switch for the return below, which also gives the function a result on
    // every path.
    case Number::Kind::Float: break;
    }
    return fmt::format("floating point `{}`", float_text(n.float_value));
}

std::string string_found(std::string const& text) {
    std::string out = "string \"";
    for (char c : text) {
        // Only the quote and the backslash are escaped, so `a"b` is shown as `string "a\"b"`;
        // other characters, line breaks included, go into the message as they are.
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + '"';
}

// The error for the value in front of the reader, which is not of the `expected` kind. A scalar is read
// first (its syntax errors win) and the error placed at its end; a container is named where it opens.
AppError invalid_type(JsonReader& reader, std::string_view expected) {
    auto& scan = reader.scan();
    scan.skip_space();
    if (scan.at_end())
        return scan.eof("a value");
    // Used once the scalar has been read, so that `fail_last` has that scalar as the last thing
    // scanned.
    auto fail = [&](std::string found) {
        return scan.fail_last(json_record::invalid_type_text(found, expected));
    };
    switch (scan.peek()) {
    case '{': return scan.fail_here(json_record::invalid_type_text("map", expected));
    case '[': return scan.fail_here(json_record::invalid_type_text("sequence", expected));
    case '"': {
        std::string text;
        if (auto r = scan.string(text); !r) return std::move(r).release_error();
        return fail(string_found(text));
    }
    case 't':
    case 'f': {
        // The first letter only picks the word to expect; `word` then checks the rest, so `tru`
        // ends as a syntax error and not as a wrong type.
        bool value = scan.peek() == 't';
        if (auto r = scan.word(value ? "true" : "false"); !r) return std::move(r).release_error();
        return fail(value ? "boolean `true`" : "boolean `false`");
    }
    case 'n':
        if (auto r = scan.word("null"); !r) return std::move(r).release_error();
        return fail("null");
    default: break;
    }
    char c = scan.peek();
    if (c == '-' || (c >= '0' && c <= '9')) {
        auto n = scan.number();
        if (!n) return std::move(n).release_error();
        return fail(number_found(*n));
    }
    // A character that starts no JSON value, such as `]` or `x`, is a syntax error, so the
    // expected type is left out of the message.
    return scan.fail_here("expected value");
}

// ---- Any JSON value, kept or skipped ---------------------------------------------------------------

// The value in front of the reader as a tree, or passed over. The reader counts the levels it has opened
// itself and refuses its 128th; the document reader refuses a container at its limit, one level further in.
Result<nlohmann::json> any_value(JsonReader& reader) {
    reader.scan().skip_space();
    return json_doc::to_json(TRY(json_doc::read_value(reader.scan(), reader.depth() + 1)));
}

Result<void> skip_any_value(JsonReader& reader) {
    reader.scan().skip_space();
    return json_doc::skip_value(reader.scan(), reader.depth() + 1);
}

// The members of an object, one level deeper: `each(key, true)` right after a key, `each(key, false)` in
// front of its value.
template <class Each>
Result<void> each_member(JsonReader& reader, std::string& key, Each each) {
    // The level is closed only on success. After an error the depth stays raised, which does no
    // harm as long as the caller gives up the read, as the callers here do.
    TRY(reader.enter());
    // Both callbacks end in the one `each`, which must remember between the two calls what it
    // learned from the key. A `fail_last` raised in the key call is placed at the key, before its
    // value has been looked at.
    TRY(reader.scan().members(
        key, [&](std::string const& k, json_scan::Position) { return each(k, true); },
        [&](std::string const& k) { return each(k, false); }));
    reader.leave();
    return {};
}

// The elements of an array, one level deeper: `each()` in front of every element.
template <class Each>
Result<void> each_element(JsonReader& reader, Each each) {
    TRY(reader.enter());
    TRY(reader.scan().elements(each));
    reader.leave();
    return {};
}

// ---- Readers and writers by type -------------------------------------------------------------------

template <class T>
struct Io;

// Decides in `field` whether a record may leave a key out: optional members may, the others may
// not.
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// True when the value in front of the reader is the word null (which is then read).
Result<bool> take_null(JsonReader& reader) {
    auto& scan = reader.scan();
    scan.skip_space();
    // At the end of the text the answer is false and not an error, so the reader of the expected
    // type reports the end in its own way. Any word starting with `n` must then be `null`.
    if (scan.at_end() || scan.peek() != 'n')
        return false;
    TRY(scan.word("null"));
    return true;
}

template <>
struct Io<std::string> {
    static Result<void> read(JsonReader& reader, std::string& out) {
        auto& scan = reader.scan();
        scan.skip_space();
        if (!scan.at_end() && scan.peek() == '"')
            return scan.string(out);
        return invalid_type(reader, "a string");
    }
    // Writing has no way to return an error, so text with bad UTF-8 is written with replacements.
    static void write(std::string const& v, std::string& out) { json_out::append_string(out, v, json_out::BadUtf8::Replace); }
};

template <>
struct Io<double> {
    static Result<void> read(JsonReader& reader, double& out) {
        auto& scan = reader.scan();
        scan.skip_space();
        if (!scan.at_end() && (scan.peek() == '-' || (scan.peek() >= '0' && scan.peek() <= '9'))) {
            // The float value is taken whatever kind the number has, so `3` is accepted as well as
            // `3.0`. This relies on the scanner filling `float_value` for integers too.
            out = TRY(scan.number()).float_value;
            return {};
        }
        return invalid_type(reader, "f64");
    }
    static void write(double v, std::string& out) {
        // JSON has no notation for infinity or NaN, so both become null. An optional double reads
        // that null back as empty, while a plain double refuses it.
        if (std::isfinite(v)) json_out::append_real(out, v);
        else out.append("null", 4);
    }
};

template <>
struct Io<bool> {
    static Result<void> read(JsonReader& reader, bool& out) {
        auto& scan = reader.scan();
        scan.skip_space();
        if (!scan.at_end() && (scan.peek() == 't' || scan.peek() == 'f')) {
            // The first letter settles the value before the word is checked, so `out` may already
            // have changed when a misspelt word fails.
            out = scan.peek() == 't';
            return scan.word(out ? "true" : "false");
        }
        return invalid_type(reader, "a boolean");
    }
    static void write(bool v, std::string& out) { out += v ? std::string_view("true") : std::string_view("false"); }
};

// The integer rule: an integer literal within 64 signed bits, or a whole finite number below 9e15
// written with a fraction or an exponent.
template <>
struct Io<std::int64_t> {
    static Result<void> read(JsonReader& reader, std::int64_t& out) {
        auto& scan = reader.scan();
        scan.skip_space();
        if (!scan.at_end() && (scan.peek() == '-' || (scan.peek() >= '0' && scan.peek() <= '9'))) {
            auto n = TRY(scan.number());
            // An integer literal that fits neither branch, such as 9223372036854775808, falls
            // through to the error below and is not rounded through a double.
            if (!n.fraction_or_exponent) {
                if (n.kind == Number::Kind::Signed) {
                    out = n.signed_value;
                    return {};
                }
                if (n.kind == Number::Kind::Unsigned && n.unsigned_value <= static_cast<std::uint64_t>(INT64_MAX)) {
                    out = static_cast<std::int64_t>(n.unsigned_value);
                    return {};
                }
            } else {
                double v = n.float_value;
                // `1e3` gives 1000 and `2.0` gives 2, while `2.5` and `9e15` itself are refused.
                // The bound lies below 2^53, about 9.007e15, up to which a double holds every
                // whole number exactly, so the cast loses nothing.
                if (std::isfinite(v) && std::trunc(v) == v && std::fabs(v) < 9e15) {
                    out = static_cast<std::int64_t>(v);
                    return {};
                }
            }
            return scan.fail_last(fmt::format("expected an integer, got {}", n.text));
        }
        // A value that is no number is read whole so that the message can quote it: the string
        // `"5"` gives `expected an integer, got "5"`. Null is refused the same way, unless the
        // optional reader has taken it first.
        auto value = TRY(any_value(reader));
        return scan.fail_last(fmt::format("expected an integer, got {}", value.dump()));
    }
    static void write(std::int64_t v, std::string& out) {
        // The longest value, the lowest 64-bit integer, takes 20 characters with its sign, so the
        // conversion cannot run out of room.
        char digits[24];
        out.append(digits, std::to_chars(digits, digits + sizeof digits, v).ptr);
    }
};

template <class T>
struct Io<std::optional<T>> {
    static Result<void> read(JsonReader& reader, std::optional<T>& out) {
        if (TRY(take_null(reader))) {
            out.reset();
            return {};
        }
        // The value is read aside and moved in at the end, so a failed read leaves `out` as it
        // was.
        T value{};
        TRY(Io<T>::read(reader, value));
        out = std::move(value);
        return {};
    }
    static void write(std::optional<T> const& v, std::string& out) {
        if (v) Io<T>::write(*v, out);
        else out.append("null", 4);
    }
};

// The number of elements of the array that opens at `at`, from a quick look at its brackets, commas and strings
// alone. Text that does not read gives some number, which only sizes the list: the reading proper says why.
std::size_t count_elements(std::string_view text, std::size_t at) {
    // For `[1,[2,3],{}]` the commas at depth 1 number two and the one inside the inner array is
    // not counted, so the result is 3. `any` tells `[]` from `[1]`, which both have no comma.
    std::size_t depth = 0, commas = 0;
    bool any = false;
    for (std::size_t i = at; i < text.size(); ++i) {
        char c = text[i];
        if (c == '"') {
            // A string is passed over as a whole, and the character after a backslash with it, so
            // brackets, commas and escaped quotes inside it do not count.
            for (++i; i < text.size() && text[i] != '"'; ++i)
                if (text[i] == '\\') ++i;
            any = true;
            continue;
        }
        switch (c) {
        case '[':
        case '{':
            // A container opened directly inside the array is an element even when it is empty, so
            // `[{}]` counts 1. Deeper ones need no mark, as the container around them has set it
            // already.
            if (depth++ == 1) any = true;
            break;
        case ']':
        case '}':
            // A closing bracket before an opening one means `at` was not at an array.
            if (depth == 0) return 0;
            if (--depth == 0) return any ? commas + 1 : 0;
            break;
        case ',':
            if (depth == 1) ++commas;
            break;
        case ' ':
        case '\t':
        case '\n':
        case '\r': break;
        default: any = true;
        }
    }
    // The text ended before the array closed; the list then starts without reserved room.
    return 0;
}

template <class T>
struct Io<std::vector<T>> {
    static Result<void> read(JsonReader& reader, std::vector<T>& out) {
        auto& scan = reader.scan();
        scan.skip_space();
        if (scan.at_end() || scan.peek() != '[')
            return invalid_type(reader, "a sequence");
        // The list is replaced and not added to, whatever it held before.
        out.clear();
        // Counted first and given their room at once: a list that grew by doubling would hold its old and its
        // new storage at the same time, half again the memory of the trades of a large file. The room asked for
        // stays within four times the text still to read, whatever a hostile count says.
        auto room = count_elements(scan.text(), scan.offset());
        auto left = scan.text().size() - scan.offset();
        // With 100 bytes left and elements of 8 bytes, at most 4 * 100 / 8 + 1 = 51 are reserved.
        // The 1 keeps room for an element larger than four times the remaining text. Too small a
        // number only costs a later growth, since `emplace_back` still extends the list.
        out.reserve(std::min(room, 4 * left / sizeof(T) + 1));
        return each_element(reader, [&]() -> Result<void> {
            // The element is built in place and read there, which spares a move. The reference
            // from `back()` holds because the list does not grow again until this element is
            // complete.
            out.emplace_back();
            return Io<T>::read(reader, out.back());
        });
    }
    static void write(std::vector<T> const& v, std::string& out) {
        out += '[';
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (i) out += ',';
            Io<T>::write(v[i], out);
        }
        out += ']';
    }
};

// (low, high): an array of exactly two numbers.
template <>
struct Io<std::pair<double, double>> {
    static Result<void> read(JsonReader& reader, std::pair<double, double>& out) {
        auto& scan = reader.scan();
        scan.skip_space();
        if (scan.at_end() || scan.peek() != '[')
            return invalid_type(reader, "a tuple of size 2");
        // Opened by hand and not through `each_element`, since the number of elements is fixed;
        // `close_fixed` must give the level back.
        TRY(reader.enter());
        scan.bump();
        double* slots[2] = {&out.first, &out.second};
        for (int k = 0; k < 2; ++k) {
            scan.skip_space();
            if (scan.at_end())
                return scan.eof("a list");
            // A list that closes early is reported with the number of elements read: `[]` gives
            // length 0 and `[1]` gives length 1.
            if (scan.peek() == ']') {
                scan.bump();
                return scan.fail_last(fmt::format("invalid length {}, expected a tuple of size 2", k));
            }
            // The comma belongs in front of every element but the first. After it the double
            // reader takes over, so `[1,]` fails there on the bracket.
            if (k > 0) {
                if (scan.peek() != ',')
                    return scan.fail_here("expected `,` or `]`");
                scan.bump();
            }
            TRY(Io<double>::read(reader, *slots[k]));
        }
        return close_fixed(reader);
    }
    // After the last element of a fixed-length array: only its closing bracket.
    static Result<void> close_fixed(JsonReader& reader) {
        // Shared with the array form of the records. The caller has entered the level, and the
        // successful path here is the one place where it is left.
        auto& scan = reader.scan();
        scan.skip_space();
        if (scan.at_end())
            return scan.eof("a list");
        if (scan.peek() == ']') {
            scan.bump();
            reader.leave();
            return {};
        }
        // The comma is passed first so that the two mistakes get different messages: `[1,2,]` is a
        // trailing comma, while `[1,2,3]` has trailing characters, reported at the 3.
        if (scan.peek() == ',') {
            scan.bump();
            scan.skip_space();
            if (!scan.at_end() && scan.peek() == ']')
                return scan.fail_here("trailing comma");
        }
        return scan.fail_here("trailing characters");
    }
    static void write(std::pair<double, double> const& v, std::string& out) {
        out += '[';
        Io<double>::write(v.first, out);
        out += ',';
        Io<double>::write(v.second, out);
        out += ']';
    }
};

// A free-form object (`costModel`, `params`).
template <>
struct Io<JsonMap> {
    static Result<void> read(JsonReader& reader, JsonMap& out) {
        auto& scan = reader.scan();
        scan.skip_space();
        if (scan.at_end() || scan.peek() != '{')
            return invalid_type(reader, "a map");
        // The check for `{` above comes first because `any_value` would accept a value of any
        // type.
        out = TRY(any_value(reader));
        return {};
    }
    // The map's own order is ascending by key bytes.
    static void write(JsonMap const& v, std::string& out) { json_out::append_value(out, v, -1, json_out::BadUtf8::Replace); }
};

template <>
struct Io<std::map<std::string, std::string>> {
    static Result<void> read(JsonReader& reader, std::map<std::string, std::string>& out) {
        auto& scan = reader.scan();
        scan.skip_space();
        if (scan.at_end() || scan.peek() != '{')
            return invalid_type(reader, "a map");
        std::string key;
        // Carries the entry from the key call to the value call. Entries of a `std::map` do not
        // move when others are added, so the pointer stays good, and a repeated key finds its old
        // entry again.
        std::string* slot = nullptr;
        return each_member(reader, key, [&](std::string const& k, bool at_key) -> Result<void> {
            if (at_key) {
                slot = &out[k];
                return {};
            }
            return Io<std::string>::read(reader, *slot);
        });
    }
    static void write(std::map<std::string, std::string> const& v, std::string& out) {
        out += '{';
        // The entries come out in ascending key order, since that is how the map keeps them, so
        // equal maps give equal text.
        bool first = true;
        for (auto const& [key, value] : v) {
            if (!first) out += ',';
            first = false;
            Io<std::string>::write(key, out);
            out += ':';
            Io<std::string>::write(value, out);
        }
        out += '}';
    }
};

// ---- Vocabularies ----------------------------------------------------------------------------------

template <class E>
Result<E> variant_of(json_scan::Scanner const& scan, std::string const& name) {
    // The position in the list becomes the enum's value, so the names must stand in the order of
    // the enumerators, which must count up from 0 without gaps. The comparison is exact, upper and
    // lower case included.
    auto const& names = Vocabulary<E>::names;
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) return static_cast<E>(i);
    return scan.fail_last(fmt::format("unknown variant `{}`, expected {}", name, json_read::expected_names(names)));
}

// A name, or an object holding only the name with a null value.
template <class E>
    requires std::is_enum_v<E>
struct Io<E> {
    static Result<void> read(JsonReader& reader, E& out) {
        auto& scan = reader.scan();
        scan.skip_space();
        if (scan.at_end())
            return scan.eof("a value");
        std::string name;
        if (scan.peek() == '"') {
            TRY(scan.string(name));
            out = TRY(variant_of<E>(scan, name));
            return {};
        }
        if (scan.peek() != '{')
            return scan.fail_here("expected value");
        // The object form, such as `{"x":null}` for a name x, is read step by step because it must
        // hold exactly one member. It counts as a level, like any other object.
        TRY(reader.enter());
        scan.bump();
        scan.skip_space();
        if (scan.at_end())
            return scan.eof("an object");
        if (scan.peek() != '"')
            return scan.fail_here("invalid value: map, expected map with a single key");
        TRY(scan.string(name));
        // The name is checked before the rest of the object, so an unknown one is reported even if
        // what follows is malformed too.
        out = TRY(variant_of<E>(scan, name));
        scan.skip_space();
        if (scan.at_end())
            return scan.eof("an object");
        if (scan.peek() != ':')
            return scan.fail_here("expected `:`");
        scan.bump();
        // The names carry no data, so null is the one value accepted behind them.
        if (!TRY(take_null(reader)))
            return invalid_type(reader, "unit variant");
        scan.skip_space();
        if (scan.at_end())
            return scan.eof("an object");
        // A comma here would begin a second member, which the form does not allow.
        if (scan.peek() != '}')
            return scan.fail_here("invalid value: map, expected map with a single key");
        scan.bump();
        reader.leave();
        return {};
    }
    static void write(E v, std::string& out) {
        // Names are written without escaping, so a vocabulary must not contain quotes, backslashes
        // or control characters.
        out += '"';
        out += name_of(v);
        out += '"';
    }
};

// ---- Records ---------------------------------------------------------------------------------------

template <class R>
struct Field {
    // One entry of a record's table. The two function pointers hide the member's type, so that
    // members of different types fit into one array and a plain loop can go through them.
    std::string_view key;
    bool required;
    Result<void> (*read)(JsonReader&, R&);
    void (*write)(R const&, std::string&);
};

// Splits the type of a member pointer into its parts: for `&Bin::count` the class is `Bin` and the
// type is that of `count`. `field` can thus work out both from the pointer alone.
template <class>
struct MemberOf;
template <class C, class M>
struct MemberOf<M C::*> {
    using Class = C;
    using Type = M;
};

// Builds a table entry from a member pointer and its key. The pointer is a template argument and
// not a captured value, because only lambdas without captures convert to the plain function
// pointers of `Field`.
template <auto P>
constexpr Field<typename MemberOf<decltype(P)>::Class> field(std::string_view key) {
    using C = typename MemberOf<decltype(P)>::Class;
    using M = typename MemberOf<decltype(P)>::Type;
    // Whether a key is required follows from the member's type, so turning a member into an
    // optional also makes its key optional in the file.
    return {key, !IsOptional<M>::value, [](JsonReader& r, C& c) { return Io<M>::read(r, c.*P); },
            [](C const& c, std::string& out) { Io<M>::write(c.*P, out); }};
}

// Each record's name and field table in declaration order; `index` finds a key's field (size: none).
template <class R>
struct Spec;

// A plain search from the front. A key without a field gives N, one past the last index, which
// `read_object` takes as unknown.
template <class R, std::size_t N>
std::size_t index_in(std::array<Field<R>, N> const& fields, std::string_view key) {
    for (std::size_t i = 0; i < N; ++i)
        if (fields[i].key == key) return i;
    return N;
}


// Chosen for every type that has a `Spec` with a table. The specialization must be declared before
// this is first used for the type.
template <class R>
    requires requires { Spec<R>::fields; }
struct Io<R> {
    static constexpr auto const& fields = Spec<R>::fields;
    static constexpr std::size_t count = Spec<R>::fields.size();

    // A record may come as an object with keys or as an array of its values in table order.
    // Reordering a table therefore changes what the array form means.
    static Result<void> read(JsonReader& reader, R& out) {
        auto& scan = reader.scan();
        scan.skip_space();
        if (!scan.at_end() && scan.peek() == '{')
            return read_object(reader, out);
        if (!scan.at_end() && scan.peek() == '[')
            return read_array(reader, out);
        return invalid_type(reader, fmt::format("struct {}", Spec<R>::name));
    }

    static Result<void> read_object(JsonReader& reader, R& out) {
        auto& scan = reader.scan();
        std::bitset<count> seen;
        // Set by the key call and used by the value call that follows it; `count` stands for a key
        // the record does not know.
        std::size_t current = count;
        std::string key;
        TRY(each_member(reader, key, [&](std::string const& k, bool at_key) -> Result<void> {
            if (at_key) {
                current = Spec<R>::index(k);
                if (current < count) {
                    // Only known keys are checked for repeats. The error is raised at the second
                    // key, before its value could replace the first one.
                    if (seen[current])
                        return scan.fail_last(fmt::format("duplicate field `{}`", k));
                    seen.set(current);
                }
                return {};
            }
            // Unknown keys are accepted and their values passed over, but those values must still
            // be well-formed JSON.
            if (current >= count)
                return skip_any_value(reader);
            return fields[current].read(reader, out);
        }));
        // Done after the closing brace, since keys may come in any order. The first gap in table
        // order is the one reported, and an absent optional member keeps the value it had.
        for (std::size_t i = 0; i < count; ++i)
            if (fields[i].required && !seen[i])
                return scan.fail_last(fmt::format("missing field `{}`", fields[i].key));
        return {};
    }

    static Result<void> read_array(JsonReader& reader, R& out) {
        auto& scan = reader.scan();
        TRY(reader.enter());
        scan.bump();
        for (std::size_t i = 0; i < count; ++i) {
            scan.skip_space();
            if (scan.at_end())
                return scan.eof("a list");
            // For `Bin`, with three fields, an array that closes after two gives `invalid length
            // 2, expected struct Bin with 3 elements`. Optional members count as well: here they
            // must be given as null and cannot be left out.
            if (scan.peek() == ']') {
                scan.bump();
                return scan.fail_last(
                    fmt::format("invalid length {}, expected struct {} with {} elements", i, Spec<R>::name, count));
            }
            if (i > 0) {
                if (scan.peek() != ',')
                    return scan.fail_here("expected `,` or `]`");
                scan.bump();
                // Looks past the comma, so that one right before the bracket is named as such and
                // not as a wrong value.
                scan.skip_space();
                if (!scan.at_end() && scan.peek() == ']')
                    return scan.fail_here("trailing comma");
            }
            TRY(fields[i].read(reader, out));
        }
        // Refuses elements beyond the last field and leaves the level entered above. The function
        // depends on nothing in the pair type it is borrowed from.
        return Io<std::pair<double, double>>::close_fixed(reader);
    }

    static void write(R const& record, std::string& out) {
        // The store has its own writer for metric sets, so the write functions in that table are
        // not used on this path.
        if constexpr (std::is_same_v<R, MetricSet>) {
            store::append_metric_set(record, out);
        } else {
            out += '{';
            // Keys come out in table order and unescaped, so they must be plain text. Empty
            // optional members are written as null and not left out.
            for (std::size_t i = 0; i < count; ++i) {
                if (i) out += ',';
                out += '"';
                out += fields[i].key;
                out += "\":";
                fields[i].write(record, out);
            }
            out += '}';
        }
    }
};


// ---- The tables --------------------------------------------------------------------------------

#define ORVO_RECORD(Type, ...)                                                                       \
    template <>                                                                                      \
    struct Spec<Type> {                                                                              \
        static constexpr std::string_view name = #Type;                                             \
        static constexpr auto fields = std::to_array<Field<Type>>({__VA_ARGS__});                    \
        static std::size_t index(std::string_view key) { return index_in(fields, key); }            \
    }

// A table must come before those of the records that contain its type, because the choice of `Io`
// depends on it: `Bin` stands before `Distribution`, and `Percentiles` before `MonteCarlo`.
ORVO_RECORD(ResultsPeriod, field<&ResultsPeriod::start>("start"), field<&ResultsPeriod::end>("end"),
            field<&ResultsPeriod::in_sample_end>("inSampleEnd"), field<&ResultsPeriod::validation_end>("validationEnd"),
            field<&ResultsPeriod::holdout_start>("holdoutStart"));
ORVO_RECORD(ResultsStats, field<&ResultsStats::t_stat_r>("tStatR"), field<&ResultsStats::expectancy_ci95>("expectancyCi95"),
            field<&ResultsStats::deflated_sharpe>("deflatedSharpe"), field<&ResultsStats::n_trials>("nTrials"),
            field<&ResultsStats::pbo>("pbo"));
ORVO_RECORD(BenchmarkRow, field<&BenchmarkRow::name>("name"), field<&BenchmarkRow::net_return>("netReturn"),
            field<&BenchmarkRow::cagr>("cagr"), field<&BenchmarkRow::sharpe>("sharpe"),
            field<&BenchmarkRow::max_drawdown>("maxDrawdown"));
ORVO_RECORD(EquityPoint, field<&EquityPoint::date>("date"), field<&EquityPoint::equity>("equity"),
            field<&EquityPoint::gross_equity>("grossEquity"), field<&EquityPoint::benchmark>("benchmark"),
            field<&EquityPoint::drawdown>("drawdown"), field<&EquityPoint::exposure>("exposure"),
            field<&EquityPoint::segment>("segment"));
ORVO_RECORD(MonthlyReturn, field<&MonthlyReturn::year>("year"), field<&MonthlyReturn::month>("month"),
            field<&MonthlyReturn::ret>("ret"));
ORVO_RECORD(YearlyReturn, field<&YearlyReturn::year>("year"), field<&YearlyReturn::ret>("ret"),
            field<&YearlyReturn::benchmark>("benchmark"), field<&YearlyReturn::trades>("trades"));
ORVO_RECORD(Bin, field<&Bin::x0>("x0"), field<&Bin::x1>("x1"), field<&Bin::count>("count"));
ORVO_RECORD(Distribution, field<&Distribution::r>("r"), field<&Distribution::pnl>("pnl"));
ORVO_RECORD(SymbolBreakdown, field<&SymbolBreakdown::symbol>("symbol"), field<&SymbolBreakdown::trades>("trades"),
            field<&SymbolBreakdown::net_pnl>("netPnl"), field<&SymbolBreakdown::expectancy_r>("expectancyR"),
            field<&SymbolBreakdown::win_rate>("winRate"), field<&SymbolBreakdown::profit_factor>("profitFactor"));
ORVO_RECORD(RegimeBreakdown, field<&RegimeBreakdown::regime>("regime"), field<&RegimeBreakdown::trades>("trades"),
            field<&RegimeBreakdown::net_pnl>("netPnl"), field<&RegimeBreakdown::expectancy_r>("expectancyR"),
            field<&RegimeBreakdown::win_rate>("winRate"));
ORVO_RECORD(ScorePoint, field<&ScorePoint::score>("score"), field<&ScorePoint::r>("r"),
            field<&ScorePoint::symbol>("symbol"), field<&ScorePoint::trade_id>("tradeId"));
ORVO_RECORD(ScoreBucket, field<&ScoreBucket::lo>("lo"), field<&ScoreBucket::hi>("hi"),
            field<&ScoreBucket::trades>("trades"), field<&ScoreBucket::expectancy_r>("expectancyR"),
            field<&ScoreBucket::win_rate>("winRate"));
ORVO_RECORD(WalkForwardFold, field<&WalkForwardFold::fold>("fold"), field<&WalkForwardFold::train_start>("trainStart"),
            field<&WalkForwardFold::train_end>("trainEnd"), field<&WalkForwardFold::test_start>("testStart"),
            field<&WalkForwardFold::test_end>("testEnd"), field<&WalkForwardFold::params>("params"),
            field<&WalkForwardFold::is_sharpe>("isSharpe"), field<&WalkForwardFold::oos_sharpe>("oosSharpe"),
            field<&WalkForwardFold::oos_return>("oosReturn"), field<&WalkForwardFold::oos_trades>("oosTrades"));
ORVO_RECORD(SensitivityPoint, field<&SensitivityPoint::x>("x"), field<&SensitivityPoint::y>("y"));
ORVO_RECORD(Sensitivity, field<&Sensitivity::x_param>("xParam"), field<&Sensitivity::y_param>("yParam"),
            field<&Sensitivity::x_values>("xValues"), field<&Sensitivity::y_values>("yValues"),
            field<&Sensitivity::metric>("metric"), field<&Sensitivity::grid>("grid"),
            field<&Sensitivity::chosen>("chosen"));
// Used for the trades of a results file, for the trade inside a chart and for
// `TradeRow::serialize`, so a change here shows in all three.
ORVO_RECORD(TradeRow, field<&TradeRow::id>("id"), field<&TradeRow::symbol>("symbol"),
            field<&TradeRow::direction>("direction"), field<&TradeRow::zone_id>("zoneId"),
            field<&TradeRow::score>("score"), field<&TradeRow::signal_date>("signalDate"),
            field<&TradeRow::entry_date>("entryDate"), field<&TradeRow::entry_price>("entryPrice"),
            field<&TradeRow::stop>("stop"), field<&TradeRow::target>("target"),
            field<&TradeRow::exit_date>("exitDate"), field<&TradeRow::exit_price>("exitPrice"),
            field<&TradeRow::exit_reason>("exitReason"), field<&TradeRow::shares>("shares"),
            field<&TradeRow::gross_pnl>("grossPnl"), field<&TradeRow::costs>("costs"),
            field<&TradeRow::dividends>("dividends"), field<&TradeRow::net_pnl>("netPnl"),
            field<&TradeRow::r>("r"), field<&TradeRow::holding_bars>("holdingBars"),
            field<&TradeRow::mfe_r>("mfeR"), field<&TradeRow::mae_r>("maeR"),
            field<&TradeRow::ambiguous>("ambiguous"), field<&TradeRow::segment>("segment"),
            field<&TradeRow::reason>("reason"));
ORVO_RECORD(AblationRow, field<&AblationRow::component>("component"), field<&AblationRow::trades>("trades"),
            field<&AblationRow::expectancy_r>("expectancyR"), field<&AblationRow::sharpe>("sharpe"),
            field<&AblationRow::net_return>("netReturn"), field<&AblationRow::delta_expectancy_r>("deltaExpectancyR"),
            field<&AblationRow::delta_sharpe>("deltaSharpe"));
ORVO_RECORD(Percentiles, field<&Percentiles::p5>("p5"), field<&Percentiles::p50>("p50"), field<&Percentiles::p95>("p95"));
ORVO_RECORD(MonteCarlo, field<&MonteCarlo::n>("n"), field<&MonteCarlo::max_drawdown>("maxDrawdown"),
            field<&MonteCarlo::final_return>("finalReturn"), field<&MonteCarlo::prob_loss>("probLoss"));
ORVO_RECORD(ControlComparison, field<&ControlComparison::n>("n"),
            field<&ControlComparison::real_expectancy_r>("realExpectancyR"),
            field<&ControlComparison::control_expectancy_r>("controlExpectancyR"),
            field<&ControlComparison::percentile>("percentile"), field<&ControlComparison::p_value>("pValue"));
ORVO_RECORD(ChartBar, field<&ChartBar::date>("date"), field<&ChartBar::open>("open"), field<&ChartBar::high>("high"),
            field<&ChartBar::low>("low"), field<&ChartBar::close>("close"), field<&ChartBar::volume>("volume"));
ORVO_RECORD(ChartZone, field<&ChartZone::proximal>("proximal"), field<&ChartZone::distal>("distal"),
            field<&ChartZone::origin_date>("originDate"), field<&ChartZone::known_date>("knownDate"),
            field<&ChartZone::direction>("direction"), field<&ChartZone::score>("score"));
ORVO_RECORD(ChartMarker, field<&ChartMarker::date>("date"), field<&ChartMarker::price>("price"),
            field<&ChartMarker::kind>("kind"), field<&ChartMarker::label>("label"));
ORVO_RECORD(TradeChart, field<&TradeChart::symbol>("symbol"), field<&TradeChart::bars>("bars"),
            field<&TradeChart::zone>("zone"), field<&TradeChart::trade>("trade"), field<&TradeChart::markers>("markers"));
// The lab store's metric set, its keys found by the store's own lookup.
template <>
struct Spec<MetricSet> {
    static constexpr std::string_view name = "MetricSet";
    // Written out without the macro because `index` differs. The store's lookup returns a position
    // that is used in this array, so the order here must be the store's own.
    static constexpr auto fields = std::to_array<Field<MetricSet>>({
        field<&MetricSet::net_return>("netReturn"), field<&MetricSet::cagr>("cagr"),
        field<&MetricSet::sharpe>("sharpe"), field<&MetricSet::sortino>("sortino"),
        field<&MetricSet::calmar>("calmar"), field<&MetricSet::max_drawdown>("maxDrawdown"),
        field<&MetricSet::profit_factor>("profitFactor"), field<&MetricSet::win_rate>("winRate"),
        field<&MetricSet::avg_win>("avgWin"), field<&MetricSet::avg_loss>("avgLoss"),
        field<&MetricSet::expectancy_r>("expectancyR"), field<&MetricSet::trades>("trades"),
        field<&MetricSet::avg_holding_bars>("avgHoldingBars"), field<&MetricSet::exposure>("exposure"),
        field<&MetricSet::turnover>("turnover"), field<&MetricSet::costs>("costs"),
        field<&MetricSet::long_return>("longReturn"), field<&MetricSet::short_return>("shortReturn"),
        field<&MetricSet::long_trades>("longTrades"), field<&MetricSet::short_trades>("shortTrades"),
        field<&MetricSet::days>("days"),
    });
    // Catches a field added on one side only. It compares the number of fields and not their
    // order, so two swapped entries would still compile.
    static_assert(fields.size() == store::metric_set_fields);
    static std::size_t index(std::string_view key) { return store::metric_set_field_index(key); }
};

// A segment map: keys are segment names, a segment given twice keeps its later metric set.
template <>
struct Io<SegmentMetrics> {
    static Result<void> read(JsonReader& reader, SegmentMetrics& out) {
        auto& scan = reader.scan();
        scan.skip_space();
        if (scan.at_end() || scan.peek() != '{')
            return invalid_type(reader, "a map");
        std::string key;
        // Only a starting value; the key call sets the segment before a value is read.
        Segment segment = Segment::Full;
        return each_member(reader, key, [&](std::string const& k, bool at_key) -> Result<void> {
            if (at_key) {
                // An unknown segment name is an error, unlike an unknown key of a record, which is
                // skipped.
                segment = TRY(variant_of<Segment>(scan, k));
                return {};
            }
            // A new set for each segment, so nothing carries over from the one read before.
            MetricSet metrics;
            TRY(Io<MetricSet>::read(reader, metrics));
            out[segment] = metrics;
            return {};
        });
    }
    static void write(SegmentMetrics const& v, std::string& out) {
        out += '{';
        bool first = true;
        for (auto const& [segment, metrics] : v) {
            if (!first) out += ',';
            first = false;
            // The enum writer puts the name in quotes, which is also the form a JSON key needs.
            Io<Segment>::write(segment, out);
            out += ':';
            store::append_metric_set(metrics, out);
        }
        out += '}';
    }
};

// Stands last because it draws on the tables above and on the readers for metric sets and segment
// maps, which must be declared before they are used here.
ORVO_RECORD(BacktestResults, field<&BacktestResults::id>("id"),
            field<&BacktestResults::strategy_version_id>("strategyVersionId"), field<&BacktestResults::mode>("mode"),
            field<&BacktestResults::created_at>("createdAt"), field<&BacktestResults::period>("period"),
            field<&BacktestResults::data_versions>("dataVersions"), field<&BacktestResults::code_version>("codeVersion"),
            field<&BacktestResults::cost_model>("costModel"),
            field<&BacktestResults::low_power_warning>("lowPowerWarning"),
            field<&BacktestResults::segments>("segments"), field<&BacktestResults::gross>("gross"),
            field<&BacktestResults::equity>("equity"), field<&BacktestResults::monthly>("monthly"),
            field<&BacktestResults::yearly>("yearly"), field<&BacktestResults::trades>("trades"),
            field<&BacktestResults::distribution>("distribution"), field<&BacktestResults::by_symbol>("bySymbol"),
            field<&BacktestResults::by_regime>("byRegime"), field<&BacktestResults::score_vs_r>("scoreVsR"),
            field<&BacktestResults::score_buckets>("scoreBuckets"),
            field<&BacktestResults::walk_forward>("walkForward"),
            field<&BacktestResults::sensitivity>("sensitivity"), field<&BacktestResults::ablation>("ablation"),
            field<&BacktestResults::monte_carlo>("monteCarlo"), field<&BacktestResults::control>("control"),
            field<&BacktestResults::benchmark>("benchmark"), field<&BacktestResults::stats>("stats"),
            field<&BacktestResults::warnings>("warnings"));


#undef ORVO_RECORD

template <class T>
Result<T> read_one(JsonReader& reader) {
    // Starts from an empty value, so optional members missing from the text end up empty. Only the
    // one value is read; whatever follows it is left to the caller.
    T value{};
    TRY(Io<T>::read(reader, value));
    return value;
}

}  // namespace

Result<BacktestResults> read_backtest_results(std::string_view bytes) {
    JsonReader reader(bytes);
    auto& scan = reader.scan();
    scan.skip_space();
    // Empty or blank input is reported as a missing value before a record is tried.
    if (scan.at_end())
        return scan.eof("a value");
    auto results = TRY(read_one<BacktestResults>(reader));
    scan.skip_space();
    // The input must hold one value only: a second one, or stray text after the closing brace,
    // makes the whole read fail.
    if (!scan.at_end())
        return scan.fail_here("trailing characters");
    return results;
}

// The functions from here on read one part from a reader the caller has already placed in front of
// it. They do not check what follows, and the levels the caller has open count towards the depth
// limit.
Result<BacktestMode> read_backtest_mode(JsonReader& r) { return read_one<BacktestMode>(r); }
Result<ResultsPeriod> read_results_period(JsonReader& r) { return read_one<ResultsPeriod>(r); }
Result<ResultsStats> read_results_stats(JsonReader& r) { return read_one<ResultsStats>(r); }
Result<std::vector<BenchmarkRow>> read_benchmark(JsonReader& r) { return read_one<std::vector<BenchmarkRow>>(r); }
Result<JsonMap> read_json_object(JsonReader& r) { return read_one<JsonMap>(r); }
Result<std::int64_t> read_integer(JsonReader& r) { return read_one<std::int64_t>(r); }
Result<std::vector<EquityPoint>> read_equity(JsonReader& r) { return read_one<std::vector<EquityPoint>>(r); }
Result<std::vector<MonthlyReturn>> read_monthly(JsonReader& r) { return read_one<std::vector<MonthlyReturn>>(r); }
Result<std::vector<YearlyReturn>> read_yearly(JsonReader& r) { return read_one<std::vector<YearlyReturn>>(r); }
Result<Distribution> read_distribution(JsonReader& r) { return read_one<Distribution>(r); }
Result<std::vector<Bin>> read_bins(JsonReader& r) { return read_one<std::vector<Bin>>(r); }
Result<std::vector<SymbolBreakdown>> read_by_symbol(JsonReader& r) { return read_one<std::vector<SymbolBreakdown>>(r); }
Result<std::vector<RegimeBreakdown>> read_by_regime(JsonReader& r) { return read_one<std::vector<RegimeBreakdown>>(r); }
Result<std::vector<ScorePoint>> read_score_points(JsonReader& r) { return read_one<std::vector<ScorePoint>>(r); }
Result<std::vector<ScoreBucket>> read_score_buckets(JsonReader& r) { return read_one<std::vector<ScoreBucket>>(r); }
// For the optional parts null is a success with an empty result, so a caller must tell an error
// from an empty value.
Result<std::optional<std::vector<WalkForwardFold>>> read_walk_forward(JsonReader& r) {
    return read_one<std::optional<std::vector<WalkForwardFold>>>(r);
}
Result<std::optional<Sensitivity>> read_sensitivity(JsonReader& r) { return read_one<std::optional<Sensitivity>>(r); }
Result<std::optional<SensitivityPoint>> read_sensitivity_point(JsonReader& r) {
    return read_one<std::optional<SensitivityPoint>>(r);
}
Result<std::vector<TradeRow>> read_trades(JsonReader& r) { return read_one<std::vector<TradeRow>>(r); }
Result<TradeRow> read_trade_row(JsonReader& r) { return read_one<TradeRow>(r); }
Result<TradeDirection> read_trade_direction(JsonReader& r) { return read_one<TradeDirection>(r); }
Result<SegmentMetrics> read_segment_metrics(JsonReader& r) { return read_one<SegmentMetrics>(r); }
Result<std::optional<std::vector<AblationRow>>> read_ablation(JsonReader& r) {
    return read_one<std::optional<std::vector<AblationRow>>>(r);
}
Result<std::optional<MonteCarlo>> read_monte_carlo(JsonReader& r) { return read_one<std::optional<MonteCarlo>>(r); }
Result<std::optional<ControlComparison>> read_control_comparison(JsonReader& r) {
    return read_one<std::optional<ControlComparison>>(r);
}
Result<Percentiles> read_percentiles(JsonReader& r) { return read_one<Percentiles>(r); }

// Appends to `out` without clearing it, so rows can be written one after another; commas between
// them are up to the caller.
void TradeRow::serialize(std::string& out) const { Io<TradeRow>::write(*this, out); }

void write_backtest_results(BacktestResults const& results, std::string& out) { Io<BacktestResults>::write(results, out); }

// Holds the whole text in memory; `write_backtest_results` adds to a string the caller already
// has.
std::string backtest_results_text(BacktestResults const& results) {
    std::string out;
    write_backtest_results(results, out);
    return out;
}

Result<TradeChart> read_trade_chart(std::string_view text) {
    JsonReader reader(text, false);
    auto& scan = reader.scan();
    // Empty text needs no check of its own here, since the record reader reports the missing value
    // itself.
    auto chart = TRY(read_one<TradeChart>(reader));
    scan.skip_space();
    // As with the results, anything but white space after the chart is refused.
    if (!scan.at_end())
        return scan.fail_here("trailing characters");
    return chart;
}

void write_trade_chart(TradeChart const& chart, std::string& out) { Io<TradeChart>::write(chart, out); }

}  // namespace orvo::lab::results
