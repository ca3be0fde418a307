// A lab record described once, by a table of its fields. Each field names its JSON key, its column and the
// member that holds it, and how the value is read from a row, bound to its column and written as JSON. The
// table drives the row mapper, the insert of the fields the author gives (the record's draft) and the
// record's JSON form, whose keys come in table order.
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json_record.h"
#include "lab/store/db.h"
#include "lab/store/ids.h"
#include "lab/store/json_records.h"
#include "lab/store/store.h"

namespace orvo::lab::store::record_fields {

using ojson = nlohmann::ordered_json;

// How one value is read from a named column, bound to it and written as JSON.
template <class V>
struct Codec {
    StoreResult<V> (*read)(Statement const& row, std::string_view column);
    StoreResult<Value> (*bind)(V const& value);
    ojson (*json)(V const& value);
    std::string_view shape;  // the JSON form's kind, as the page declares it: "string", "string | null", "string[]", …
};

Codec<std::string> text();
Codec<std::optional<std::string>> optional_text();
Codec<std::int64_t> integer();
Codec<std::optional<std::int64_t>> optional_integer();
Codec<bool> flag();                              // an integer column, 0 for false
Codec<std::vector<std::string>> text_list();  // a JSON list of texts in a text column
// A JSON object in a text column, written with its keys in ascending byte order.
Codec<nlohmann::json> object();
Codec<std::optional<nlohmann::json>> optional_object();
// An object column that stores only an object: any other value is the store's JSON error `Refusal`.
template <std::string_view const& Refusal>
Codec<nlohmann::json> object_only() {
    auto codec = object();
    codec.bind = [](nlohmann::json const& v) -> StoreResult<Value> {
        if (!v.is_object()) return LabStoreError::json(std::string(Refusal));
        return Value::of(TRY(compact_json(v)));
    };
    return codec;
}
// The compact text of a written value; text that is not UTF-8 is the store's JSON error.
StoreResult<std::string> strict_json(ojson const& value);

// An object of texts in a text column, written in key order.
Codec<std::map<std::string, std::string>> text_map();

// An enumeration kept as its name; `Names` lists the names in enum order.
template <class E, auto const& Names>
Codec<E> enumeration() {
    return {[](Statement const& row, std::string_view column) { return enum_column<E>(row, column, Names); },
            [](E const& v) -> StoreResult<Value> { return Value::of(std::string(Names[static_cast<int>(v)])); },
            [](E const& v) { return ojson(Names[static_cast<int>(v)]); }, "string"};
}

// The same, or NULL and null.
template <class E, auto const& Names>
Codec<std::optional<E>> optional_enumeration() {
    return {[](Statement const& row, std::string_view column) -> StoreResult<std::optional<E>> {
                if (row.is_null(TRY(row.column_index(column)))) return std::optional<E>{};
                return std::optional<E>(TRY(enum_column<E>(row, column, Names)));
            },
            [](std::optional<E> const& v) -> StoreResult<Value> {
                return v ? Value::of(std::string(Names[static_cast<int>(*v)])) : Value::null();
            },
            [](std::optional<E> const& v) { return v ? ojson(Names[static_cast<int>(*v)]) : ojson(nullptr); },
            "string | null"};
}

// A list of records described by their own JSON table, kept as compact JSON in a text column and read
// strictly from it.
template <class T, json_record::Table<T> const& (*Fields)()>
Codec<std::vector<T>> record_list() {
    using Items = std::vector<T>;
    static json_record::Codec<Items> const items = json_records::list_of(Fields);
    return {[](Statement const& row, std::string_view column) {
                return json_records::column<Items>(row, column, [](json_doc::Node const& node) {
                    return items.read(node, json_records::wording);
                });
            },
            [](Items const& v) -> StoreResult<Value> { return Value::of(TRY(strict_json(items.write(v)))); },
            [](Items const& v) { return items.write(v); }, "object[]"};
}

// A record no patch changes.
struct NoPatch {};

// One field of record T whose author gives the draft D (a base of T; T itself when there is none) and
// which patch P may change.
template <class T, class D, class P = NoPatch>
struct Field {
    std::string_view key;  // empty: not in the JSON form
    Ident column;
    std::function<StoreResult<void>(Statement const&, T&)> read;  // empty: not read from a row
    std::function<ojson(T const&)> json;
    std::function<StoreResult<Value>(D const&)> bind;  // empty: not given by the author
    std::string_view shape;
    bool agents = true;  // also in the agents' view of the record
    std::function<StoreResult<void>(P const&, ColumnPatch&)> patch = {};  // empty: no patch changes it
};

// Where a record is shown: the page's answers, or the agents' tool answers.
enum class View { Page, Agents };

// The field, left out of the agents' view.
template <class T, class D, class P>
Field<T, D, P> page_only(Field<T, D, P> field) {
    field.agents = false;
    return field;
}

template <class T, class D = T, class P = NoPatch>
struct Table {
    using F = Field<T, D, P>;
    std::vector<F> fields;

    // A field of the record, read from its column and written under its key.
    template <class V, class C>
        requires std::derived_from<T, C>
    static F field(std::string_view key, Ident column, V C::*m, Codec<V> codec) {
        return {key, column,
                [m, read = codec.read, column](Statement const& row, T& record) -> StoreResult<void> {
                    record.*m = TRY(read(row, column.view()));
                    return {};
                },
                [m, json = codec.json](T const& record) { return json(record.*m); },
                {},
                codec.shape};
    }

    // The same, also set by a patch whose member `from` holds a value.
    template <class V, class C, class Q>
        requires std::derived_from<T, C> && std::derived_from<P, Q>
    static F field(std::string_view key, Ident column, V C::*m, Codec<V> codec, std::optional<V> Q::*from) {
        return patched(field(key, column, m, codec), from, codec);
    }

    // A field the author gives: also inserted from the draft.
    template <class V, class C>
        requires std::derived_from<D, C>
    static F given(std::string_view key, Ident column, V C::*m, Codec<V> codec) {
        auto out = field(key, column, m, codec);
        out.bind = [m, bind = codec.bind](D const& draft) { return bind(draft.*m); };
        return out;
    }

    // The same, also set by a patch whose member `from` holds a value.
    template <class V, class C, class Q>
        requires std::derived_from<D, C> && std::derived_from<P, Q>
    static F given(std::string_view key, Ident column, V C::*m, Codec<V> codec, std::optional<V> Q::*from) {
        return patched(given(key, column, m, codec), from, codec);
    }

    // The same, taken from the draft's own member `from` where the draft is not a base of the record.
    template <class V, class C, class E>
        requires std::derived_from<D, E>
    static F given(std::string_view key, Ident column, V C::*m, V E::*from, Codec<V> codec) {
        auto out = field(key, column, m, codec);
        out.bind = [from, bind = codec.bind](D const& draft) { return bind(draft.*from); };
        return out;
    }

    // A column the author gives that the record does not hold: inserted from the draft, never read.
    template <class V, class C>
        requires std::derived_from<D, C>
    static F stored(Ident column, V C::*m, Codec<V> codec) {
        return {{}, column, {}, {}, [m, bind = codec.bind](D const& draft) { return bind(draft.*m); }, codec.shape};
    }

    // A field only written, from member `m` of a record that is not a row.
    template <class V, class C>
        requires std::derived_from<T, C>
    static F written(std::string_view key, V C::*m, Codec<V> codec) {
        return {key, "", {}, [m, json = codec.json](T const& record) { return json(record.*m); }, {}, codec.shape};
    }

    // The same, from member `m` of the record's part `part`.
    template <class V, class M>
    static F written(std::string_view key, M T::*part, V M::*m, Codec<V> codec) {
        return {key, "", {}, [part, m, json = codec.json](T const& record) { return json(record.*part.*m); }, {},
                codec.shape};
    }

    // A column only a patch writes, from its member `from`: the record does not hold it.
    template <class V, class Q>
        requires std::derived_from<P, Q>
    static F patch_only(Ident column, std::optional<V> Q::*from, Codec<V> codec) {
        return patched(F{{}, column, {}, {}, {}, codec.shape}, from, codec);
    }

    // The field, also set by a patch whose member `from` holds a value, bound by `codec`.
    template <class V, class Q>
        requires std::derived_from<P, Q>
    static F patched(F out, std::optional<V> Q::*from, Codec<V> const& codec) {
        out.patch = [column = out.column, from, bind = codec.bind](P const& patch,
                                                                     ColumnPatch& columns) -> StoreResult<void> {
            if (auto const& value = patch.*from) columns.set(column, TRY(bind(*value)));
            return {};
        };
        return out;
    }
};

// The columns `patch` sets, in table order.
template <class T, class D, class P>
StoreResult<ColumnPatch> patch_columns(P const& patch, Table<T, D, P> const& table) {
    ColumnPatch columns;
    for (auto const& f : table.fields)
        if (f.patch) TRY(f.patch(patch, columns));
    return columns;
}

// Writes the columns `patch` sets, with `updated_at` at the store's time when it sets any; false when it
// sets some and no row has the id.
template <class T, class D, class P>
StoreResult<bool> update(LabStore& store, Ident table_name, std::string_view id, P const& patch,
                         Table<T, D, P> const& table) {
    auto columns = TRY(patch_columns(patch, table));
    if (columns.empty()) return true;
    columns.set("updated_at", Value::of(store.now_text()));
    return TRY(update_columns_by_id(store.db(), columns, table_name, id)) != 0;
}

// The record of the current row.
template <class T, class D, class P>
StoreResult<T> read_row(Statement const& row, Table<T, D, P> const& table) {
    T record;
    for (auto const& f : table.fields)
        if (f.read) TRY(f.read(row, record));
    return record;
}

template <class T, class D, class P>
StoreResult<std::vector<T>> read_rows(Statement& rows, Table<T, D, P> const& table) {
    std::vector<T> out;
    while (TRY(rows.step())) out.push_back(TRY(read_row(rows, table)));
    return out;
}

// The JSON form for `view`: its keyed fields in table order.
template <class T, class D, class P>
ojson write(T const& record, Table<T, D, P> const& table, View view = View::Page) {
    ojson out = ojson::object();
    for (auto const& f : table.fields)
        if (!f.key.empty() && (f.agents || view == View::Page)) out[std::string(f.key)] = f.json(record);
    return out;
}

// Each keyed field's key and shape, in table order.
template <class T, class D, class P>
ojson shapes(Table<T, D, P> const& table) {
    ojson out = ojson::object();
    for (auto const& f : table.fields)
        if (!f.key.empty()) out[std::string(f.key)] = f.shape;
    return out;
}

// A column the insert sets besides the given ones: bound in order after them, or a fixed SQL value.
struct Extra {
    std::string_view column;
    std::optional<std::string_view> sql;  // empty: bound (by `insert`, to the store's time)
};

// INSERT INTO {table} ({leading…}, {given…}, {extra…}) VALUES (…): the leading columns are bound first
// (?1 on), then the given ones, then the bound extras.
template <class T, class D, class P>
std::string insert_sql(std::string_view table_name, std::vector<std::string_view> const& leading,
                       Table<T, D, P> const& table, std::vector<Extra> const& extra) {
    std::string columns, values;
    int index = 0;
    auto add = [&](std::string_view column, std::optional<std::string_view> sql) {
        if (!columns.empty()) {
            columns += ", ";
            values += ", ";
        }
        columns += column;
        values += sql ? std::string(*sql) : "?" + std::to_string(++index);
    };
    for (auto column : leading) add(column, std::nullopt);
    for (auto const& f : table.fields)
        if (f.bind) add(f.column.view(), std::nullopt);
    for (auto const& e : extra) add(e.column, e.sql);
    return "INSERT INTO " + std::string(table_name) + " (" + columns + ")\nVALUES (" + values + ")";
}

// An insert with the given fields bound; `after` is the first parameter after them.
struct Insert {
    Statement stmt;
    int after = 0;
};

// Prepares `sql` (from `insert_sql`) and binds the given fields of `draft` after `leading` parameters. The
// record's id can be taken after this, so a value that cannot be stored costs no id.
template <class T, class D, class P>
StoreResult<Insert> prepare_insert(Connection& db, std::string const& sql, int leading,
                                   std::type_identity_t<D> const& draft, Table<T, D, P> const& table) {
    auto stmt = TRY(db.cached(sql));
    int index = leading;
    for (auto const& f : table.fields) {
        if (!f.bind) continue;
        TRY(stmt.bind(++index, TRY(f.bind(draft))));
    }
    return Insert{std::move(stmt), index + 1};
}

// Binds `values` in order from parameter `first` on.
template <class... A>
StoreResult<void> bind_from(Statement& stmt, int first, A const&... values) {
    StoreResult<void> result;
    ((result = result ? stmt.bind(first++, values) : std::move(result)), ...);
    return result;
}

// The id an insert took and the store time it stamped the row with.
struct Inserted {
    std::string id;
    std::string at;
};

// Runs `sql` (from `insert_sql` with the id and then the `leading` values as its leading columns) for
// `draft` under the next id of `prefix`, each bound extra taking the store's time once the id is taken; the
// new id with that time, for writers whose later statements stamp the same instant.
template <class T, class D, class P, class... L>
StoreResult<Inserted> insert_stamped(LabStore& store, std::string const& sql, std::string_view prefix,
                                     std::type_identity_t<D> const& draft, Table<T, D, P> const& table,
                                     L const&... leading) {
    auto insert = TRY(prepare_insert(store.db(), sql, 1 + static_cast<int>(sizeof...(L)), draft, table));
    auto id = TRY(next_id(store, prefix));
    auto now = store.now_text();
    TRY(bind_from(insert.stmt, 1, id, leading...));
    for (int i = insert.after, last = insert.stmt.parameter_count(); i <= last; ++i) TRY(insert.stmt.bind(i, now));
    TRY(insert.stmt.execute());
    return Inserted{std::move(id), std::move(now)};
}

// `insert_stamped` for writers that need only the new id.
template <class T, class D, class P, class... L>
StoreResult<std::string> insert(LabStore& store, std::string const& sql, std::string_view prefix,
                                std::type_identity_t<D> const& draft, Table<T, D, P> const& table,
                                L const&... leading) {
    return std::move(TRY(insert_stamped(store, sql, prefix, draft, table, leading...)).id);
}

}  // namespace orvo::lab::store::record_fields
