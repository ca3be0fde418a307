/*
 * Connects the UI's conversation and attachment commands to the chat store. Each handler reads its
 * arguments first, then calls the store and turns the result into JSON; the first failing step
 * ends the command with its error. Creating a conversation takes more work: create_conversation
 * settles the project, the working folder and the title before it writes a record. Nothing is kept
 * here between calls, as the store and the settings hold the state.
 */
#include "chat/commands/commands.h"

#include <filesystem>
#include <system_error>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "chat/store/attachments.h"
#include "chat/store/codes.h"
#include "chat/store/store.h"
#include "common/time_text.h"
#include "common/unicode.h"
#include "core/app.h"
#include "core/args.h"
#include "core/dispatcher.h"
#include "common/log.h"
#include "common/uuid.h"
#include "projects/operations.h"
#include "settings/settings.h"
#include "storage/paths.h"

namespace orvo::chat::commands {
namespace {

namespace fs = std::filesystem;

// Picks the folder in a fixed order: the project's own folder if it exists, then the workspace
// folder from the settings, then the program's default workspace. A missing project folder is
// logged and passed over, never created, whereas the workspace folder is created when needed.
Result<std::string> working_folder(App& app, std::optional<projects::Project> const& project) {
    if (project && project->folder) {
        auto folder = unicode::trim(*project->folder);
        if (!folder.empty()) {
            std::error_code ec;
            if (fs::is_directory(fs::status(folder, ec)) && !ec) return folder;
            log::warn(store::log_target, "project folder {} is missing; using the workspace folder instead", folder);
        }
    }
    fs::path chosen;
    auto configured = unicode::trim(settings::get(app).claude.workspaceDir);
    if (!configured.empty()) {
        chosen = configured;
    } else {
        auto paths = app.state().try_get<storage::AppPaths>();
        // The program's folders are looked up just for the default workspace, so a configured
        // folder works even before they are registered.
        if (!paths) return AppError::coded(store::codes::not_ready, store::codes::not_ready_text);
        chosen = paths->workspace_dir;
    }
    std::error_code ec;
    fs::create_directories(chosen, ec);
    // An error alone does not refuse the folder: if a directory is there all the same, it is used.
    if (ec && !fs::is_directory(chosen))
        return AppError::coded(store::codes::workspace_unavailable,
                               fmt::format("Couldn't create the workspace folder \"{}\": {}. Pick another folder in "
                                           "Settings \u2192 Claude.",
                                           unicode::to_utf8_lossy(chosen.string()), ec.message()));
    // A path may hold bytes that are not valid UTF-8, and this text ends up in a record that is
    // sent as JSON.
    return unicode::to_utf8_lossy(chosen.string());
}

}  // namespace

Result<store::ConversationMeta> create_conversation(App& app, std::optional<std::string> const& project_id,
                                             std::optional<std::string> const& title) {
    std::optional<projects::Project> project;
    // A blank id counts as no project, but an id that get_project refuses fails the command
    // instead of creating a conversation without its project.
    if (project_id && !unicode::is_blank(*project_id)) project = TRY(projects::get_project(app, *project_id));
    auto cwd = TRY(working_folder(app, project));

    store::ConversationMeta meta;
    // A missing or blank title gets the default. A title with text in it must pass
    // normalize_title, and a refusal ends the call before store::create, so no conversation is
    // left behind.
    meta.title = title && !unicode::is_blank(*title) ? TRY(store::normalize_title(*title))
                                                     : std::string(store::default_title);
    meta.id = uuid_v4();
    meta.created_at = time_text::now_rfc3339();
    // Copied rather than read from the clock again, so both times of a new conversation are equal.
    meta.updated_at = meta.created_at;
    if (project) meta.project_id = project->id;
    meta.cwd = std::move(cwd);
    TRY(store::create(app, meta));
    return meta;
}

// Argument names are those the UI sends, such as "projectId". The handlers added with add_ordered
// return ordered JSON, which keeps the members in the order they were written.
void register_commands(core::Dispatcher& dispatcher) {
    dispatcher.add_ordered("conversations_list", [](App& app, core::Args const&) -> Result<nlohmann::ordered_json> {
        return to_json(TRY(store::list(app)));
    });
    dispatcher.add_ordered("conversation_get", [](App& app, core::Args const& args) -> Result<nlohmann::ordered_json> {
        auto id = TRY(args.required<std::string>("id"));
        return to_json(TRY(store::load(app, id)));
    });
    dispatcher.add_ordered("conversation_create", [](App& app, core::Args const& args) -> Result<nlohmann::ordered_json> {
        auto project_id = TRY(args.optional<std::string>("projectId"));
        auto title = TRY(args.optional<std::string>("title"));
        return to_json(TRY(create_conversation(app, project_id, title)));
    });
    dispatcher.add_ordered("conversation_update", [](App& app, core::Args const& args) -> Result<nlohmann::ordered_json> {
        auto id = TRY(args.required<std::string>("id"));
        auto title = TRY(args.optional<std::string>("title"));
        auto pinned = TRY(args.optional<bool>("pinned"));
        std::optional<std::string> new_title;
        // Checked before update_meta, so a refused title changes nothing, not even a `pinned`
        // value sent along with it, and the callback below has no step that can fail.
        if (title) new_title = TRY(store::normalize_title(*title));
        // An argument that was not given leaves its field alone: a call with just `pinned` true
        // keeps the title.
        auto meta = TRY(store::update_meta(app, id, [&](store::ConversationMeta& m) {
            if (new_title) m.title = *new_title;
            if (pinned) m.pinned = *pinned;
        }));
        return to_json(meta);
    });
    // The three below are asynchronous in the command table: the dispatcher runs them as runtime tasks.
    dispatcher.add("conversation_delete", [](App& app, core::Args const& args) -> Result<nlohmann::json> {
        auto id = TRY(args.required<std::string>("id"));
        // The removal comes first: when it fails, TRY returns here and the hook does not run, so a
        // turn in a conversation that still exists is not ended.
        TRY(store::remove(app, id));
        // A turn still streaming ends as stopped and the conversation's Claude Code session ends with it.
        store::run_removed_hook(app, id);
        return nlohmann::json(nullptr);
    });
    dispatcher.add_ordered("attachments_import", [](App& app, core::Args const& args) -> Result<nlohmann::ordered_json> {
        auto paths = TRY(args.required<std::vector<std::string>>("paths"));
        // The import gives one result for all paths, so an error is the answer to the whole call
        // and no partial list is returned.
        auto made = TRY(store::import_files(app, paths));
        auto out = nlohmann::ordered_json::array();
        for (auto const& a : made) out.push_back(to_json(a));
        return out;
    });
    dispatcher.add_ordered("attachment_import_bytes", [](App& app, core::Args const& args) -> Result<nlohmann::ordered_json> {
        auto name = TRY(args.required<std::string>("name"));
        auto mime = TRY(args.required<std::string>("mime"));
        auto data = TRY(args.required<std::string>("dataBase64"));
        return to_json(TRY(store::import_pasted(app, name, mime, data)));
    });
}

}  // namespace orvo::chat::commands
