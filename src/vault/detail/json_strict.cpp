/*
 * Parses JSON into a tree, refuses repeated keys and converts the rest, wiping the tree's strings
 * afterwards.
 */
#include "vault/detail/json_strict.h"

#include "common/json_doc.h"

namespace orvo::vault::detail {
namespace {

void wipe_node(json_doc::Node& node) {
    wipe(node.string);
    for (auto& item : node.items)
        wipe_node(item);
    for (auto& member : node.members)
        wipe_node(member.second);
}

}  // namespace

Result<nlohmann::json> parse_strict(std::string_view text) {
    auto doc = TRY(json_doc::parse(text));
    // Declared before the key check so that a refusal wipes too; on success the result is built
    // first.
    struct WipeOnExit {
        json_doc::Node& doc;
        ~WipeOnExit() { wipe_node(doc); }
    } wipe{doc};
    if (json_doc::first_repeated_key(doc))
        return AppError::json("a key is given twice");
    return json_doc::to_json(doc);
}

}  // namespace orvo::vault::detail
