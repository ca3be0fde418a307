// The conversation store: one JSON file per conversation plus an index of their summaries, most
// recently active first, kept in memory under one lock and announced as `conversationUpdated`. A change is
// durable once its conversation file is written; the index file follows shortly after, one write for a burst
// of changes, and start-up brings an index left behind by a kill up to date from the newer conversation files.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "chat/store/records.h"
#include "common/result.h"

namespace orvo {
class App;
}

namespace orvo::chat::store {

inline constexpr char const* log_target = "mivor_lib::chat::store";
inline constexpr char const* default_title = "New chat";

// What a deletion also ends (the conversation's running chat session); the chat engine sets it at start-up.
using RemovedHook = std::function<void(App&, std::string const& id)>;

// How long the index file may lag the list in memory, so that a burst of changes is written once.
inline constexpr std::chrono::milliseconds index_write_delay{500};

// Managed state. Every read or write of a conversation file, and every change of the list, holds `mutex_`.
// The list is also guarded by `list_mutex_`, taken after `mutex_` around each change: reading a summary holds
// only that, so it never waits for a conversation file being written.
struct ChatStore {
    ChatStore() = default;
    ChatStore(ChatStore const&) = delete;
    ChatStore& operator=(ChatStore const&) = delete;
    // Writes the index file when it still lags the list.
    ~ChatStore();

    std::mutex mutex_;
    std::mutex list_mutex_;
    std::vector<ConversationMeta> metas_;  // changed under both locks, read under either
    std::set<std::string> deleted_ids_;    // likewise
    std::set<std::string> damaged_logged_;  // under `mutex_`: files already logged as unreadable in this run
    std::int64_t loaded_at_ms_ = 0;
    RemovedHook removed_hook_;  // under `list_mutex_`

    // The index file's writes, in the order their copies of `metas_` were taken. Taken before the store's
    // locks, never while one is held: a write takes its copy under both.
    std::mutex index_write_mutex_;
    // Under `index_write_mutex_`: each entry as the index file was last written with it, so that a write renders
    // only the entries that changed.
    struct IndexEntry {
        ConversationMeta meta;
        std::string text;
        std::uint64_t round = 0;  // the last write that had it
    };
    std::unordered_map<std::string, IndexEntry> index_rendered_;
    std::uint64_t index_round_ = 0;
    // Under `mutex_`: the conversation file this store wrote or read last, as it stands in the file, with each
    // message's rendering once it was rendered, so that the conversation being talked in is neither read back
    // nor rendered whole at every save. Used only while the file is still the one it was taken from.
    struct FileStamp {
        std::uint64_t device = 0, inode = 0, size = 0;
        std::int64_t modified_ns = 0;
        friend bool operator==(FileStamp const&, FileStamp const&) = default;
    };
    struct Written {
        std::string id;
        Conversation conversation;
        std::vector<std::string> rendered;  // one per message, or empty until the next write renders them
        FileStamp stamp;
    };
    std::optional<Written> written_;
    // The summary changes `update_meta_later` queued, in order, and whether a task of the blocking pool is running
    // them. Under `later_mutex_`, which is taken alone.
    std::mutex later_mutex_;
    std::condition_variable later_done_;
    std::deque<std::pair<std::string, std::function<void(ConversationMeta&)>>> later_;
    bool later_running_ = false;
    std::filesystem::path index_path_;
    bool index_dirty_ = false;   // under `list_mutex_`: `metas_` changed since the index file was last written
    bool index_queued_ = false;  // under `list_mutex_`: a write is on its way
};

// Start-up only: loads, reconciles and sorts the index, then registers the store.
Result<void> init(App& app);
Result<std::shared_ptr<ChatStore>> store(App& app);
Result<std::vector<ConversationMeta>> list(App& app);

// 1 to 64 of A-Z a-z 0-9 - _, and not "index".
Result<void> check_id(std::string_view id);
Result<std::filesystem::path> conversation_path(App& app, std::string_view id);

// None when the file does not exist; a file that cannot be read or parsed is an error naming it.
Result<std::optional<Conversation>> read_conversation_file(std::filesystem::path const& path);
Result<void> write_conversation(std::filesystem::path const& path, ConversationMeta const& meta,
                                std::vector<ChatMessage> const& messages);
Result<void> write_index(App& app, std::vector<ConversationMeta> const& metas);
// Writes the index file now when the list changed since its last write; for the exit and for tests.
Result<void> flush_index(App& app);
void emit_conversation_updated(App& app, ConversationMeta const& meta);

// Stores a whole conversation after its messages changed and moves it to the front of the index.
Result<ConversationMeta> save_message(App& app, Conversation const& conversation);
// Adds messages at the end of the stored conversation (with the model, when given) and saves it as
// `save_message` does, in one hold of the lock.
Result<ConversationMeta> append_messages(App& app, std::string_view id, std::vector<ChatMessage> const& messages,
                                         std::optional<std::string> const& model);
// Replaces the stored message with the same id, or adds it at the end, and saves, in one hold of the lock.
Result<ConversationMeta> put_message(App& app, std::string_view id, ChatMessage const& message);
// The index entry of a conversation; `not_found` when it is not (or no longer) there.
Result<ConversationMeta> find_meta(App& app, std::string_view id);
// Changes summary fields in place (file and index); never moves the entry or touches updatedAt. A change that
// leaves the summary as it was writes nothing and waits for no file. `change` may run twice, once on the list
// alone and once while the file is written.
Result<ConversationMeta> update_meta(App& app, std::string_view id, std::function<void(ConversationMeta&)> const& change);
// Runs `update_meta` on the blocking pool, after the changes queued before it, for a caller that must not wait
// for a conversation file being written (a session's output reader). A failure other than a conversation deleted
// meanwhile is logged.
void update_meta_later(App& app, std::string id, std::function<void(ConversationMeta&)> change);
// Waits until the changes queued so far have run.
void wait_meta_written(App& app);
// The conversation with its index summary and with answers cut off by an earlier run shown as stopped.
Result<Conversation> load(App& app, std::string_view id);

// Stores a new conversation (empty messages) at the front of the index.
Result<void> create(App& app, ConversationMeta const& meta);
// Deletes a conversation's file, index entry and attachment folders; the id stays refused afterwards.
Result<void> remove(App& app, std::string_view id);
// False before the store exists.
bool set_removed_hook(App& app, RemovedHook hook);
// Runs the hook, when one is set, outside the store lock.
void run_removed_hook(App& app, std::string const& id);

Result<std::string> normalize_title(std::string_view title);
std::string preview_text(std::vector<ChatMessage> const& messages);
std::string message_text(std::vector<MessageBlock> const& blocks);
std::string clip_text(std::string_view text, std::size_t max);
std::string auto_title(std::vector<ChatMessage> const& messages);

}  // namespace orvo::chat::store
