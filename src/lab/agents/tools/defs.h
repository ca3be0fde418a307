// The lab tool table: every tool lab agents call on "/lab/tools", each declared once with the profile that grants
// it, its title, the description the agent reads, its input schema, whether it only reads and the operation that
// carries it out; the shared schema shapes.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "lab/agents/tools/endpoint.h"
#include "lab/agents/tools/tool_args.h"

namespace orvo::lab::tools::defs {

// What carries out a counted, permitted call of the tool: a step that answers at once, which runs on the store
// lane in one step with the call's activity event, or an operation the call awaits (one that waits on the research
// runtime, a sync or a child), which takes its own store work off the asynchronous threads.
using QuickStep = ToolAnswer (*)(LabToolCall const&);
using AwaitedOperation = boost::asio::awaitable<ToolAnswer> (*)(LabToolCall const&);

struct ToolOperation {
    constexpr ToolOperation(QuickStep step) : quick(step) {}
    constexpr ToolOperation(AwaitedOperation operation) : awaited(operation) {}

    // None of both: listed, not carried out in this version.
    explicit constexpr operator bool() const { return quick || awaited; }

    QuickStep quick = nullptr;
    AwaitedOperation awaited = nullptr;
};

struct LabToolDef {
    std::string_view name;
    std::string_view group;
    std::string_view title;
    std::string description;
    nlohmann::json (*input_schema)();
    bool read_only;
    ToolOperation operation;
};

// In listing order; `lab_context` first.
std::span<LabToolDef const> lab_tools();
// Byte-wise, case-sensitive match of the whole name.
LabToolDef const* find_tool(std::string_view name);
// A tool is open to a run when its group is "core" or one of the run's profiles, compared exactly.
bool granted(LabToolDef const& tool, std::vector<std::string> const& profiles);

nlohmann::json tool_json(LabToolDef const& tool);
// {"tools": [...]} of the tools open to a run with these profiles, in table order.
nlohmann::json list_tools(std::vector<std::string> const& profiles);

// Shared shapes of the input schemas.
using Property = std::pair<std::string_view, nlohmann::json>;
nlohmann::json props(std::initializer_list<Property> entries);
nlohmann::json object_schema(nlohmann::json properties, std::initializer_list<std::string_view> required);
nlohmann::json empty_schema();
nlohmann::json plain_prop(std::string_view type);
nlohmann::json string_prop(std::string_view description);
nlohmann::json enum_prop(std::initializer_list<std::string_view> values,
                         std::optional<std::string_view> description = std::nullopt);
// The same for a word list a tool's operation also reads.
nlohmann::json choice_prop(std::span<std::string_view const> values,
                           std::optional<std::string_view> description = std::nullopt);
nlohmann::json integer_prop(std::int64_t minimum, std::int64_t maximum, std::string_view description);
nlohmann::json integer_prop(args::Whole const& arg, std::string_view description);
nlohmann::json date_prop(std::string_view description);
nlohmann::json string_list_prop(std::int64_t max_items, std::string_view description);
nlohmann::json string_list_prop(args::List const& arg, std::string_view description);
// A list of strings with no bound on its length.
nlohmann::json string_array_prop(std::optional<std::string_view> description = std::nullopt);
nlohmann::json any_object_prop(std::string_view description);
// "type" as a list of the type names, in order.
nlohmann::json typed_prop(std::initializer_list<std::string_view> types, std::string_view description);
nlohmann::json refs_prop();
nlohmann::json provenance_prop();
// An object schema inside another, with its required names, or with no "required" keyword at all.
nlohmann::json inline_object(nlohmann::json properties, std::initializer_list<std::string_view> required,
                             std::optional<std::string_view> description = std::nullopt);
nlohmann::json inline_object(nlohmann::json properties, std::nullopt_t no_required,
                             std::optional<std::string_view> description = std::nullopt);
nlohmann::json object_list_prop(nlohmann::json items, std::optional<std::int64_t> min_items,
                                std::optional<std::int64_t> max_items, std::optional<std::string_view> description);

}  // namespace orvo::lab::tools::defs
