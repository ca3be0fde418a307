/*
 * Keeps conversations as one JSON file each, with an index of their summaries, and holds the list
 * of summaries in memory. A change goes to the conversation file first, then into the list, then
 * out as an event; the index file follows a moment later from a timer. `mutex_` covers the files
 * and the one kept conversation, `list_mutex_` the list. Changing the list takes both, so holding
 * either is enough to read it. Locks are taken in the order `index_write_mutex_`, `mutex_`,
 * `list_mutex_`. `init` must have run before the other calls find a store.
 */
#include "chat/store/store.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include <algorithm>
#include <system_error>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <fmt/core.h>

#include "chat/store/attachments.h"
#include "chat/store/codes.h"
#include "chat/store/events.h"
#include "common/time_text.h"
#include "common/unicode.h"
#include "core/app.h"
#include "core/runtime.h"
#include "common/log.h"
#include "settings/settings.h"
#include "storage/bounded_read.h"
#include "storage/paths.h"
#include "storage/store_bounds.h"
#include "storage/write_atomic.h"

namespace orvo::chat::store {
namespace {

namespace fs = std::filesystem;

constexpr char const* interrupted_text = "Interrupted: Orvo was closed before this answer finished.";
constexpr char const* tool_interrupted_text = "Interrupted before the tool finished.";

AppError not_ready() { return AppError::coded(codes::not_ready, codes::not_ready_text); }

Result<storage::AppPaths> app_paths(App& app) {
    auto paths = app.state().try_get<storage::AppPaths>();
    if (!paths) return not_ready();
    return *paths;
}

fs::path index_path(storage::AppPaths const& paths) { return paths.conversations_dir / "index.json"; }

// A date that cannot be parsed counts as 0, the start of 1970, which puts its conversation behind
// those with a current date.
std::int64_t sort_key(ConversationMeta const& meta) { return time_text::parse_rfc3339_ms(meta.updated_at).value_or(0); }

std::uint32_t capped_count(std::size_t n) {
    return n > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(n);
}

// The position holds only while the caller keeps a lock that prevents changes to the list.
std::optional<std::size_t> position_of(std::vector<ConversationMeta> const& metas, std::string_view id) {
    for (std::size_t i = 0; i < metas.size(); ++i)
        if (metas[i].id == id) return i;
    return std::nullopt;
}

// Device, inode, size and time together tell one state of the file from another. The time is one
// number of nanoseconds: 2 s and 5 ns give 2000000005. Any failure of `stat` counts as no stamp,
// so the caller reads the file itself and gets the real error from there.
std::optional<ChatStore::FileStamp> stamp_of(fs::path const& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return ChatStore::FileStamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                                static_cast<std::uint64_t>(st.st_size),
                                static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// The kept copy of the conversation file, read into it unless it is still the file's; null when the file does
// not exist. Under `mutex_`.
Result<ChatStore::Written*> open_file_locked(ChatStore& state, fs::path const& path, std::string_view id) {
    // The kept copy is used only if the file on disk is still the one it was read from or written
    // to, so a file changed from outside is noticed.
    if (state.written_ && state.written_->id == id)
        if (auto stamp = stamp_of(path); stamp && *stamp == state.written_->stamp)
            return &*state.written_;
    // Dropped before the read, so a failed read leaves no old copy behind. Pointers handed out
    // earlier end here too.
    state.written_.reset();
    // Taken before the read: a file replaced meanwhile no longer matches, and is read again next time.
    auto stamp = stamp_of(path);
    auto read = TRY(read_conversation_file(path));
    if (!read)
        return static_cast<ChatStore::Written*>(nullptr);
    // The renderings start empty and are made at the first write; a conversation that is only read
    // never pays for them.
    state.written_ = ChatStore::Written{std::string(id), std::move(*read), {}, stamp.value_or(ChatStore::FileStamp{})};
    return &*state.written_;
}

// Writes the kept copy's messages under `meta` as its conversation file, rendering only the messages not
// rendered yet. A failed write drops the copy, as the file may no longer hold it. Under `mutex_`.
Result<void> write_kept_locked(ChatStore& state, fs::path const& path, ConversationMeta const& meta) {
    // The caller must have filled `written_`, as nothing here checks it.
    auto& kept = *state.written_;
    auto const& messages = kept.conversation.messages;
    // `rendered` has either one entry for each message or none that can be used, so comparing the
    // counts is enough. `put_kept` keeps to this rule, which is why a save after one new message
    // renders just that one.
    if (kept.rendered.size() != messages.size()) {
        kept.rendered.clear();
        kept.rendered.reserve(messages.size());
        for (auto const& message : messages)
            kept.rendered.push_back(render_file_message(message));
    }
    if (auto written = storage::write_atomic(path, render_conversation_file(meta, kept.rendered)); !written) {
        state.written_.reset();
        return written;
    }
    auto stamp = stamp_of(path);
    // The file is written, so the call succeeds. Without a stamp, though, the copy could not be
    // matched to the file later, so it is given up.
    if (!stamp) {
        state.written_.reset();
        return ok();
    }
    // Summary and stamp are taken over only after the write, so the copy describes what the file
    // holds.
    kept.conversation.meta = meta;
    kept.stamp = *stamp;
    return ok();
}

// Puts `message` in place of the kept copy's message `at`, or after the last one when `at` is their count,
// keeping the renderings in step.
void put_kept(ChatStore::Written& kept, std::size_t at, ChatMessage message) {
    auto& messages = kept.conversation.messages;
    // Has to be asked before the list changes: after the append below the counts would differ even
    // for a copy whose renderings were complete.
    bool rendered = kept.rendered.size() == messages.size();
    // `at` may be at most the number of messages. With 3 messages, 0 to 2 replace and 3 appends.
    if (at == messages.size())
        messages.push_back(std::move(message));
    else
        messages[at] = std::move(message);
    // The renderings of a copy just read are not started here; `write_kept_locked` makes them all
    // at once.
    if (!rendered)
        return;
    if (at == kept.rendered.size())
        kept.rendered.push_back(render_file_message(messages[at]));
    else
        kept.rendered[at] = render_file_message(messages[at]);
}

// The file clock's time now, never later than the date the system gives a file written after this call (the
// kernel dates files from its coarse clock).
timespec file_clock_now() {
    // The precise clock can be ahead of the coarse one by a tick. An index dated with it could
    // look newer than a conversation file saved just afterwards.
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return now;
}

// Writes the index file from a copy of the list when it changed since the last write.
//
// A start takes the index's summary of a conversation whose file is older than the index, so the index is dated
// with the moment its copy was taken, not the end of its write: a save in between (its file written, its summary
// not yet in the list when the copy was taken) would otherwise look older than the index and be lost to it.
// The copy is taken under `mutex_` too, which every conversation file's write holds until its summary is listed.
Result<void> write_index_now(ChatStore& state) {
    // Held over the whole write, so that a slower writer cannot put an older copy of the list over
    // a newer one. It also guards the cached renderings and the round number.
    std::lock_guard writing(state.index_write_mutex_);
    std::vector<ConversationMeta> metas;
    timespec taken{};
    {
        std::lock_guard files(state.mutex_);
        std::lock_guard lock(state.list_mutex_);
        // Cleared even if nothing is to be written, so the next change starts a new timer.
        state.index_queued_ = false;
        if (!state.index_dirty_) return ok();
        // Cleared while the list is copied, not after the write: a change made during the write
        // sets it again and is not lost.
        state.index_dirty_ = false;
        metas = state.metas_;
        taken = file_clock_now();
    }
    // Rendered entries are kept by conversation id, so a save renders the one summary that changed
    // and reuses the text of the others.
    auto& rendered = state.index_rendered_;
    auto const round = ++state.index_round_;
    std::vector<std::string> entries;
    entries.reserve(metas.size());
    for (auto& meta : metas) {
        auto [kept, added] = rendered.try_emplace(meta.id);
        auto& entry = kept->second;
        if (added || entry.meta != meta) {
            // The text is made before the summary is moved into the cache, which leaves `meta`
            // empty.
            entry.text = render_index_entry(meta);
            entry.meta = std::move(meta);
        }
        // Marks the entry as listed in this round. With 4 entries cached and 3 summaries listed,
        // the one left with an older number belongs to a deleted conversation; with equal counts
        // there is nothing to look for.
        entry.round = round;
        entries.push_back(entry.text);
    }
    // The entries of conversations deleted since are forgotten.
    if (rendered.size() > entries.size())
        std::erase_if(rendered, [round](auto const& kept) { return kept.second.round != round; });
    storage::WriteHooks dated;
    // The new file is dated before it takes the index's name, so the index is never seen with the
    // time of its write. If dating fails, the error number is returned and the old index stays.
    dated.rename = [taken](fs::path const& from, fs::path const& to) {
        // The first entry is the access time, left as it is; the second is the modification time,
        // which `init` compares.
        timespec const times[2] = {{0, UTIME_OMIT}, taken};
        if (::utimensat(AT_FDCWD, from.c_str(), times, 0) != 0) return errno;
        return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
    };
    auto written = storage::write_atomic(state.index_path_, render_index_file(entries), dated);
    // Marks the list as changed again but starts no timer. The next change, a flush or the
    // destructor tries again.
    if (!written) {
        std::lock_guard lock(state.list_mutex_);
        state.index_dirty_ = true;
    }
    return written;
}

// After a change of `metas_`, under `list_mutex_`: the index file is written on the blocking pool a moment later,
// once for all the changes made meanwhile.
void queue_index_write(App& app, std::shared_ptr<ChatStore> const& state) {
    // Set even when a timer is already waiting, as that write checks this flag when it runs.
    state->index_dirty_ = true;
    if (state->index_queued_) return;
    state->index_queued_ = true;
    namespace asio = boost::asio;
    // The handler holds the timer's own pointer, which keeps the timer alive until it fires; a
    // plain local would be cancelled at the end of this function.
    auto timer = std::make_shared<asio::steady_timer>(app.runtime().io(), index_write_delay);
    // A waiting write does not keep the store alive. If the store goes first, its destructor
    // writes the index.
    std::weak_ptr<ChatStore> weak = state;
    auto& pool = app.runtime().blocking();
    timer->async_wait([timer, weak, &pool](boost::system::error_code ec) {
        if (ec) return;
        // The timer fires on the io context, which should not wait for a disk, so the write itself
        // moves to the blocking pool.
        asio::post(pool, [weak] {
            auto state = weak.lock();
            if (!state) return;
            if (auto written = write_index_now(*state); !written)
                log::warn(log_target, "could not write {}: {}", unicode::to_utf8_lossy(state->index_path_.string()),
                          written.error().text());
        });
    });
}

}  // namespace

ChatStore::~ChatStore() {
    // No lock is needed for these two reads, as no owner is left. A store that never got its path
    // has nothing to write, and a failed write can only be logged from a destructor.
    if (index_dirty_ && !index_path_.empty())
        if (auto written = write_index_now(*this); !written)
            log::warn(log_target, "could not write {}: {}", unicode::to_utf8_lossy(index_path_.string()),
                      written.error().text());
}

// Writes what is due at once and does nothing when the list has not changed. A timer still waiting
// then finds nothing to do.
Result<void> flush_index(App& app) {
    auto state = TRY(store(app));
    return write_index_now(*state);
}

Result<void> check_id(std::string_view id) {
    // The id becomes a file name as it stands, so slashes and dots are refused and the path stays
    // directly in the folder. "index" is reserved because its file would be index.json. The ranges
    // are spelled out since `isalnum` depends on the locale.
    bool valid = !id.empty() && id.size() <= 64 && id != "index" &&
                 std::all_of(id.begin(), id.end(), [](char c) {
                     return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '_';
                 });
    if (!valid) return AppError::coded(codes::invalid_id, codes::invalid_id_text);
    return ok();
}

Result<std::shared_ptr<ChatStore>> store(App& app) {
    auto state = app.state().try_get<ChatStore>();
    if (!state) return not_ready();
    return state;
}

Result<std::vector<ConversationMeta>> list(App& app) {
    auto state = TRY(store(app));
    // Takes only the list lock, so listing does not wait for a conversation being written.
    std::lock_guard lock(state->list_mutex_);
    return state->metas_;
}

// The id is checked before it is joined to the folder: "a1" gives a1.json there, "../a1" an error.
// The calls that touch a file by id get its path from here.
Result<fs::path> conversation_path(App& app, std::string_view id) {
    TRY(check_id(id));
    auto paths = TRY(app_paths(app));
    return paths.conversations_dir / (std::string(id) + ".json");
}

// Three outcomes: the conversation, an empty optional when there is no file, and an error for a
// file that exists but cannot be read or parsed. Callers depend on the difference between missing
// and damaged.
Result<std::optional<Conversation>> read_conversation_file(fs::path const& path) {
    auto bytes = storage::read_bounded(path, storage::bounds::conversation);
    if (!bytes) {
        if (bytes.error().os_error() == ENOENT) return std::optional<Conversation>{};
        // An error about the size bound is passed on unchanged, so that callers can still
        // recognize it with `over_bound`.
        if (storage::over_bound(bytes.error())) return std::move(bytes).release_error();
        return AppError::io_text(fmt::format("could not read {}: {}", unicode::to_utf8_lossy(path.string()),
                                             bytes.error().text()));
    }
    auto parsed = parse_conversation(*bytes);
    if (!parsed)
        return AppError::json(fmt::format("{} is not valid JSON ({})", unicode::to_utf8_lossy(path.string()),
                                          parsed.error().text()));
    return std::optional<Conversation>(std::move(parsed).release_value());
}

// Renders each message anew and leaves the kept copy alone; a caller that goes on using the store
// must drop that copy itself, as `create_locked` does.
Result<void> write_conversation(fs::path const& path, ConversationMeta const& meta,
                                std::vector<ChatMessage> const& messages) {
    std::vector<std::string> rendered;
    rendered.reserve(messages.size());
    for (auto const& m : messages) rendered.push_back(render_file_message(m));
    return storage::write_atomic(path, render_conversation_file(meta, rendered));
}

// Writes without the change flags, the cache or the dating of `write_index_now`. `init` uses it
// before the store is registered, when no save can come in between.
Result<void> write_index(App& app, std::vector<ConversationMeta> const& metas) {
    auto paths = TRY(app_paths(app));
    std::vector<std::string> entries;
    entries.reserve(metas.size());
    for (auto const& meta : metas) entries.push_back(render_index_entry(meta));
    return storage::write_atomic(index_path(paths), render_index_file(entries));
}

// Replaces a hook set earlier. False means there is no store yet and the hook was not kept.
bool set_removed_hook(App& app, RemovedHook hook) {
    auto state = app.state().try_get<ChatStore>();
    if (!state) return false;
    std::lock_guard lock(state->list_mutex_);
    state->removed_hook_ = std::move(hook);
    return true;
}

void run_removed_hook(App& app, std::string const& id) {
    auto state = app.state().try_get<ChatStore>();
    if (!state) return;
    // The hook is copied under the lock and called without it, so it can use the store's functions
    // itself. `remove` does not call this.
    RemovedHook hook;
    {
        std::lock_guard lock(state->list_mutex_);
        hook = state->removed_hook_;
    }
    if (hook) hook(app, id);
}

void emit_conversation_updated(App& app, ConversationMeta const& meta) {
    // A failed event is only logged, since the change it reports has been made by then.
    auto sent = emit_event(app, ChatEvent{ChatEvent::ConversationUpdated{meta}});
    if (!sent) log::warn(log_target, "failed to emit {}: {}", chat_event_name, sent.error().text());
}

Result<void> init(App& app) {
    auto paths = TRY(app_paths(app));
    auto const& folder = paths.conversations_dir;
    if (auto created = storage::create_private_folders(folder); !created)
        return AppError::io_text(fmt::format("could not create the folder {}: {}", unicode::to_utf8_lossy(folder.string()),
                                             created.error().text()));

    std::vector<ConversationMeta> metas;
    std::set<std::string> damaged_logged;
    bool must_write = false;
    auto index_file = index_path(paths);
    // The index's date is taken before its content is read. If there is none, listed conversations
    // are not compared by date further down.
    std::error_code time_ec;
    auto index_time = fs::last_write_time(index_file, time_ec);
    bool index_dated = !time_ec;
    auto bytes = storage::read_bounded(index_file, storage::bounds::conversation_index);
    // A failed read is carried over as a failed parse, so the last branch below can report an
    // index that is too large and one that is invalid through the same variable.
    auto parsed = bytes ? parse_index(*bytes) : Result<std::vector<ConversationMeta>>(bytes.error());
    if (!bytes && !storage::over_bound(bytes.error())) {
        // A missing index is normal on a first start. Any other read error stops the start, as
        // rebuilding could replace an index that is merely out of reach for now.
        if (bytes.error().os_error() != ENOENT)
            return AppError::io_text(fmt::format("could not read {}: {}", unicode::to_utf8_lossy(index_file.string()),
                                                 bytes.error().text()));
        must_write = true;
    } else if (parsed) {
        metas = std::move(parsed).release_value();
    } else {
        if (bytes)
            log::error(log_target, "conversations/index.json is not valid JSON ({}); rebuilding it from the conversation files",
                       parsed.error().text());
        else
            log::error(log_target, "{}; rebuilding conversations/index.json from the conversation files",
                       parsed.error().text());
        // Moved aside before the rebuilt index is written to the same path. The list is empty at
        // this point, so each conversation file is read below.
        settings::quarantine_file(index_file);
        must_write = true;
    }

    std::error_code ec;
    fs::directory_iterator entries(folder, ec);
    if (ec) {
        // Without a listing there is no telling which files exist, so the summaries from the index
        // are kept as they are.
        log::warn(log_target, "could not list {}: {}", unicode::to_utf8_lossy(folder.string()), ec.message());
    } else {
        std::set<std::string> on_disk;
        for (auto it = entries; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            auto name = it->path().filename();
            if (name.extension().string() != ".json") continue;
            auto stem = name.stem().string();
            // This also passes over index.json itself, as `check_id` refuses "index".
            if (!unicode::is_valid_utf8(stem) || !check_id(stem)) continue;
            on_disk.insert(stem);
        }
        auto before = metas.size();
        // A summary whose file is gone is dropped.
        std::erase_if(metas, [&](ConversationMeta const& m) { return !on_disk.contains(m.id); });
        if (metas.size() != before) must_write = true;

        for (auto const& id : on_disk) {
            auto path = folder / (id + ".json");
            auto known = position_of(metas, id);
            if (known) {
                // The index is written a moment after the conversation files; a file written since then (a
                // kill came first) holds the newer summary.
                if (!index_dated) continue;
                std::error_code ec;
                auto file_time = fs::last_write_time(path, ec);
                // An equal date is read again, because the coarse clock can give a save and the
                // index the same tick. With an index dated 10.000 s, a file from 9.996 s is
                // skipped and one from 10.000 s is read.
                if (ec || file_time < index_time) continue;
            }
            auto read = read_conversation_file(path);
            if (!read) {
                // An entry the index has stays as it is; opening the conversation names the damage.
                if (known) continue;
                log::warn(log_target, "skipping unreadable conversation file {}: {}", unicode::to_utf8_lossy(path.string()),
                          read.error().text());
                // Remembered so that opening the conversation later does not log the same damage a
                // second time.
                damaged_logged.insert(path.string());
                continue;
            }
            // The file was deleted between the listing and the read.
            if (!read->has_value()) continue;
            auto const& file = **read;
            ConversationMeta meta = file.meta;
            // The file name decides, since paths are made from the id; a file copied under another
            // name would otherwise carry the id of the first.
            meta.id = id;
            if (meta.preview.empty()) meta.preview = preview_text(file.messages);
            meta.message_count = capped_count(file.messages.size());
            if (known) {
                // A file may be newer than the index and still say the same; then nothing needs
                // writing.
                if (metas[*known] == meta) continue;
                metas[*known] = std::move(meta);
            } else {
                metas.push_back(std::move(meta));
            }
            must_write = true;
        }
    }

    // Newest first, and equal dates keep their order. The sort alone does not cause a write, so
    // the order in the index file may differ until the next one.
    std::stable_sort(metas.begin(), metas.end(),
                     [](ConversationMeta const& a, ConversationMeta const& b) { return sort_key(a) > sort_key(b); });
    if (must_write)
        if (auto written = write_index(app, metas); !written) {
            if (written.error().kind() != AppError::Kind::Io) return written;
            return AppError::io_text(fmt::format("could not write {}: {}", unicode::to_utf8_lossy(index_file.string()),
                                                 written.error().text()));
        }

    // The store is filled before it is registered, so no other thread can see it half done and no
    // lock is needed.
    auto state = std::make_shared<ChatStore>();
    state->index_path_ = index_file;
    state->metas_ = std::move(metas);
    state->damaged_logged_ = std::move(damaged_logged);
    // The line between runs: a streaming answer created before this moment was cut off earlier, as
    // `stop_interrupted` decides.
    state->loaded_at_ms_ = time_text::now_unix_ms();
    app.state().manage(std::move(state));
    return ok();
}

namespace {

// Writes the kept copy as its conversation after its messages changed and moves it to the front of the list.
// `base` is the summary of a conversation the list lacks; its model is the one to keep either way. Under
// `mutex_`.
Result<ConversationMeta> save_kept_locked(App& app, std::shared_ptr<ChatStore> const& state, fs::path const& path,
                                          ConversationMeta base) {
    // The caller owns the messages and the model only. Every other summary field has its own owner
    // (renames, pins, project detaching, session facts), so the list's entry wins over a copy that was
    // loaded before such a change.
    auto const& messages = state->written_->conversation.messages;
    ConversationMeta meta = std::move(base);
    auto position = position_of(state->metas_, meta.id);
    if (position) {
        // Set aside because the next line overwrites the whole summary with the list's entry. So a
        // title changed while an answer was running survives, and the caller's model does too.
        auto model = std::move(meta.model);
        meta = state->metas_[*position];
        meta.model = std::move(model);
    }
    meta.message_count = capped_count(messages.size());
    meta.preview = preview_text(messages);
    meta.updated_at = time_text::now_rfc3339();
    // A title is made only while there is none or the default one stands, so a name given by the
    // user is kept.
    if (unicode::is_blank(meta.title) || meta.title == default_title) meta.title = auto_title(messages);

    // The file comes before the list: if the write fails, the call ends here with the list
    // unchanged, and the index never reports a save that did not happen.
    TRY(write_kept_locked(*state, path, meta));
    {
        std::lock_guard lock(state->list_mutex_);
        std::vector<ConversationMeta> next;
        next.reserve(state->metas_.size() + 1);
        // The saved conversation goes first and its old place is left out: saving C in [A, B, C]
        // gives [C, A, B]. One that was not listed is simply added in front.
        next.push_back(meta);
        for (std::size_t i = 0; i < state->metas_.size(); ++i)
            if (!position || i != *position) next.push_back(state->metas_[i]);
        state->metas_ = std::move(next);
        queue_index_write(app, state);
    }
    // Sent after the list lock is released but still under `mutex_`, so events leave in the order
    // of the saves.
    emit_conversation_updated(app, meta);
    return meta;
}

// An answer still streaming when an earlier run ended is shown as stopped; true when `message` was one.
bool stop_interrupted(ChatMessage& message, std::int64_t loaded_at_ms) {
    if (message.status != MessageStatus::Streaming) return false;
    auto created = time_text::parse_rfc3339_ms(message.created_at);
    // A creation date that cannot be parsed counts as an earlier run, since nothing shows that the
    // answer is still being written.
    if (created && *created >= loaded_at_ms) return false;  // still streaming in this run
    message.status = MessageStatus::Stopped;
    // An error already recorded says more than the general text and stays, as does any output a
    // tool has left below.
    if (!message.error) message.error = interrupted_text;
    for (auto& block : message.blocks) {
        auto* tool = std::get_if<ToolBlock>(&block);
        // Tools that were done, denied or failed keep their result; only those still waiting or
        // running are closed.
        if (!tool || (tool->status != ToolStatus::Pending && tool->status != ToolStatus::Running)) continue;
        tool->status = ToolStatus::Error;
        if (!tool->output) tool->output = tool_interrupted_text;
    }
    return true;
}

// The kept copy of a conversation about to gain messages, with answers cut off by an earlier run stopped in
// it; the summary to save it under comes from the list, or from the file when the list lacks it. Under `mutex_`.
Result<ChatStore::Written*> open_for_change_locked(ChatStore& state, fs::path const& path, std::string_view id) {
    auto opened = open_file_locked(state, path, id);
    if (!opened) {
        // `insert` tells whether the path is new, so a damaged file is logged once while the error
        // is returned every time.
        if (state.damaged_logged_.insert(path.string()).second)
            log::error(log_target, "could not open a conversation: {}", opened.error().text());
        return std::move(opened).release_error();
    }
    auto* kept = *opened;
    if (!kept) return AppError::coded(codes::not_found, codes::gone_text);
    // A deleted conversation stays deleted for this run, even if a file has turned up under its id
    // again.
    if (state.deleted_ids_.contains(std::string(id))) return AppError::coded(codes::not_found, codes::deleted_text);
    auto& messages = kept->conversation.messages;
    // Only an answer still streaming can be one an earlier run cut off; the others are not copied at every save.
    for (std::size_t i = 0; i < messages.size(); ++i)
        if (messages[i].status == MessageStatus::Streaming)
            if (auto message = messages[i]; stop_interrupted(message, state.loaded_at_ms_))
                put_kept(*kept, i, std::move(message));
    return kept;
}

// Under either lock.
Result<ConversationMeta> find_meta_locked(ChatStore const& state, std::string_view id) {
    // Both cases have the same code and differ in the text, so callers can test for `not_found`
    // alone.
    if (state.deleted_ids_.contains(std::string(id))) return AppError::coded(codes::not_found, codes::deleted_text);
    auto position = position_of(state.metas_, id);
    if (!position) return AppError::coded(codes::not_found, codes::gone_text);
    return state.metas_[*position];
}

// The list's entry wins over the summary in the file, as the list can hold a change that never
// reached the file. Needs one of the two locks.
ConversationMeta summary_of(ChatStore const& state, ChatStore::Written const& kept) {
    auto position = position_of(state.metas_, kept.id);
    return position ? state.metas_[*position] : kept.conversation.meta;
}

}  // namespace

// Stores a whole conversation as the caller has it, replacing the messages in the file;
// `append_messages` and `put_message` start from the stored ones.
Result<ConversationMeta> save_message(App& app, Conversation const& conversation) {
    auto path = TRY(conversation_path(app, conversation.meta.id));
    auto state = TRY(store(app));
    std::lock_guard lock(state->mutex_);
    // A late answer must not bring back a conversation that was deleted while it ran.
    if (state->deleted_ids_.contains(conversation.meta.id))
        return AppError::coded(codes::not_found, codes::deleted_text);
    // Replaces any kept copy without reading the file. The empty renderings make the write render
    // every message; the stamp is filled in after it.
    state->written_ = ChatStore::Written{conversation.meta.id, conversation, {}, {}};
    return save_kept_locked(app, state, path, conversation.meta);
}

Result<ConversationMeta> append_messages(App& app, std::string_view id, std::vector<ChatMessage> const& messages,
                                         std::optional<std::string> const& model) {
    auto path = TRY(conversation_path(app, id));
    auto state = TRY(store(app));
    std::lock_guard lock(state->mutex_);
    auto* kept = TRY(open_for_change_locked(*state, path, id));
    // A copy of the summary, so setting the model on it changes neither the list nor the kept copy
    // before the save.
    auto base = summary_of(*state, *kept);
    // The count is asked anew for each message, so each goes behind the one before. Ids are not
    // compared; `put_message` is the call that replaces.
    for (auto const& message : messages) put_kept(*kept, kept->conversation.messages.size(), message);
    // No model given means the stored one stays.
    if (model) base.model = model;
    return save_kept_locked(app, state, path, std::move(base));
}

Result<ConversationMeta> put_message(App& app, std::string_view id, ChatMessage const& message) {
    auto path = TRY(conversation_path(app, id));
    auto state = TRY(store(app));
    std::lock_guard lock(state->mutex_);
    auto* kept = TRY(open_for_change_locked(*state, path, id));
    auto base = summary_of(*state, *kept);
    auto const& messages = kept->conversation.messages;
    auto found = std::find_if(messages.begin(), messages.end(), [&](ChatMessage const& m) { return m.id == message.id; });
    // When no message has the id, `found` is the end and the difference equals the count, which
    // `put_kept` takes as an append. With 3 messages, a match at the second gives 1 and no match
    // gives 3.
    put_kept(*kept, static_cast<std::size_t>(found - messages.begin()), message);
    return save_kept_locked(app, state, path, std::move(base));
}

Result<ConversationMeta> find_meta(App& app, std::string_view id) {
    TRY(check_id(id));
    auto state = TRY(store(app));
    std::lock_guard lock(state->list_mutex_);
    return find_meta_locked(*state, id);
}

// `change` can run twice, first to see whether it does anything and then again under `mutex_`, so
// it must give the same result when repeated. It may run under `list_mutex_` and must not call
// back into the store.
Result<ConversationMeta> update_meta(App& app, std::string_view id,
                                     std::function<void(ConversationMeta&)> const& change) {
    auto path = TRY(conversation_path(app, id));
    auto state = TRY(store(app));
    // The entry as changed, and whether that changed it. A change that changes nothing is seen from the list
    // alone, without waiting for a file being written.
    auto apply = [&]() -> Result<std::pair<ConversationMeta, bool>> {
        auto position = position_of(state->metas_, id);
        if (!position) return AppError::coded(codes::not_found, codes::gone_text);
        ConversationMeta meta = state->metas_[*position];
        change(meta);
        bool changed = meta != state->metas_[*position];
        return std::pair{std::move(meta), changed};
    };
    std::unique_lock listed(state->list_mutex_);
    if (auto [meta, changed] = TRY(apply()); !changed) {
        listed.unlock();
        emit_conversation_updated(app, meta);
        return meta;
    }
    // Released before `mutex_` is taken: a save takes `mutex_` first, and waiting for it with the
    // list locked could block both for good.
    listed.unlock();

    std::lock_guard lock(state->mutex_);
    // Applied again to the current entry, which may have changed or gone while no lock was held;
    // writing the first result would undo that change.
    auto [meta, changed] = TRY(apply());
    if (!changed) {
        emit_conversation_updated(app, meta);
        return meta;
    }
    auto file = open_file_locked(*state, path, id);
    if (!file) {
        // An unreadable or missing file does not stop a rename or a pin, which then lives in the
        // index alone. A failed write, by contrast, returns before the list is touched.
        log::warn(log_target, "conversation file {}.json is unreadable ({}); updating the index only", id,
                  file.error().text());
    } else if (!*file) {
        log::warn(log_target, "conversation file {}.json is missing; updating the index only", id);
    } else {
        TRY(write_kept_locked(*state, path, meta));
    }

    listed.lock();
    // The entry is replaced where it stands, so unlike a save this does not move the conversation
    // to the front.
    if (auto position = position_of(state->metas_, id)) state->metas_[*position] = meta;
    queue_index_write(app, state);
    listed.unlock();
    emit_conversation_updated(app, meta);
    return meta;
}

// Returns at once and leaves the change to the blocking pool. One task at a time works through the
// queue, so changes are applied in the order they were handed in.
void update_meta_later(App& app, std::string id, std::function<void(ConversationMeta&)> change) {
    auto state = app.state().try_get<ChatStore>();
    if (!state) return;
    {
        std::lock_guard lock(state->later_mutex_);
        state->later_.emplace_back(std::move(id), std::move(change));
        // The running task looks at the queue again before it ends and will find this change.
        if (state->later_running_) return;
        state->later_running_ = true;
    }
    std::weak_ptr<ChatStore> weak = state;
    boost::asio::post(app.runtime().blocking(), [weak, &app] {
        for (;;) {
            // The store is held for one change at a time, so the task does not keep it alive
            // between them; changes still queued go with it.
            auto state = weak.lock();
            if (!state) return;
            std::pair<std::string, std::function<void(ConversationMeta&)>> next;
            {
                std::lock_guard lock(state->later_mutex_);
                // The check and the clearing of the flag share one lock with the adding, so a
                // change is either seen here or starts a new task.
                if (state->later_.empty()) {
                    state->later_running_ = false;
                    state->later_done_.notify_all();
                    return;
                }
                next = std::move(state->later_.front());
                state->later_.pop_front();
            }
            // Runs without `later_mutex_`, so callers can queue more while a file is written.
            auto changed = update_meta(app, next.first, next.second);
            // The conversation may have been deleted while the change waited, which is no failure.
            if (!changed && changed.error().code() != codes::not_found)
                log::warn(log_target, "could not store the summary of conversation {}: {}", next.first,
                          changed.error().text());
        }
    });
}

void wait_meta_written(App& app) {
    auto state = app.state().try_get<ChatStore>();
    if (!state) return;
    std::unique_lock lock(state->later_mutex_);
    // Waits until the queue is empty, changes added meanwhile included. Called from inside a
    // queued change, it would wait for itself. The index file may still be due afterwards;
    // `flush_index` writes it.
    state->later_done_.wait(lock, [&] { return !state->later_running_; });
}

Result<Conversation> load(App& app, std::string_view id) {
    auto path = TRY(conversation_path(app, id));
    auto state = TRY(store(app));
    std::lock_guard lock(state->mutex_);
    auto opened = open_file_locked(*state, path, id);
    if (!opened) {
        // Named in the answer every time, logged once per run.
        if (state->damaged_logged_.insert(path.string()).second)
            log::error(log_target, "could not open a conversation: {}", opened.error().text());
        return std::move(opened).release_error();
    }
    if (!*opened) return AppError::coded(codes::not_found, codes::gone_text);
    // Answers with a copy. Interrupted answers are marked as stopped in that copy only; the stored
    // messages change when the conversation is next saved through `open_for_change_locked`.
    Conversation conversation = (*opened)->conversation;
    conversation.meta = summary_of(*state, **opened);
    for (auto& message : conversation.messages) stop_interrupted(message, state->loaded_at_ms_);
    return conversation;
}

namespace {

Result<void> create_locked(App& app, ConversationMeta const& meta) {
    auto path = TRY(conversation_path(app, meta.id));
    auto state = TRY(store(app));
    std::lock_guard lock(state->mutex_);
    // The file is about to be replaced, so a copy kept under the same id would be out of date.
    if (state->written_ && state->written_->id == meta.id) state->written_.reset();
    TRY(write_conversation(path, meta, {}));
    {
        std::lock_guard listed(state->list_mutex_);
        std::vector<ConversationMeta> next;
        next.reserve(state->metas_.size() + 1);
        // Put in front without looking for an older entry, so the id has to be new.
        next.push_back(meta);
        next.insert(next.end(), state->metas_.begin(), state->metas_.end());
        state->metas_ = std::move(next);
        // Only marked, with no timer, because `create` writes the index right after.
        state->index_dirty_ = true;
    }
    emit_conversation_updated(app, meta);
    return ok();
}

}  // namespace

Result<void> create(App& app, ConversationMeta const& meta) {
    // The locks are released when this returns, and they have to be: `write_index_now` takes both
    // itself.
    TRY(create_locked(app, meta));
    // A new conversation is in the index file at once; creating is rare, and a start after a kill would
    // find it all the same.
    auto state = TRY(store(app));
    if (auto written = write_index_now(*state); !written)
        log::warn(log_target, "could not write {}: {}", unicode::to_utf8_lossy(state->index_path_.string()),
                  written.error().text());
    return ok();
}

Result<void> remove(App& app, std::string_view id) {
    auto path = TRY(conversation_path(app, id));
    auto paths = TRY(app_paths(app));
    auto state = TRY(store(app));
    std::lock_guard lock(state->mutex_);
    // Stays right until the erase at the end, as `mutex_` is held throughout and every change of
    // the list needs it.
    auto position = position_of(state->metas_, id);

    auto read = read_conversation_file(path);
    std::optional<Conversation> file;
    if (!read) {
        log::warn(log_target, "conversation file {}.json is unreadable ({}); deleting it anyway", id, read.error().text());
    } else {
        file = std::move(read).release_value();
    }
    if (!position && !file) {
        std::error_code ec;
        // Looks at the name itself and not at a link's target, so a link that leads nowhere can
        // still be deleted. A damaged file that is not listed passes here too; only a name that
        // does not exist is reported as gone.
        auto status = fs::symlink_status(path, ec);
        if (ec || !fs::exists(status)) return AppError::coded(codes::not_found, codes::gone_text);
    }

    if (file) {
        for (auto const& message : file->messages) {
            for (auto const& attachment : message.attachments) {
                // Only a record whose file really lies in its own folder may take that folder with it.
                auto folder = attachment_folder(paths.attachments_dir, attachment);
                if (!folder) {
                    log::warn(log_target, "leaving attachment {} alone: {}", unicode::to_utf8_lossy(attachment.path),
                              folder.error().text());
                    continue;
                }
                // A folder that cannot be removed is logged and does not stop the deletion of the
                // conversation.
                std::error_code ec;
                fs::remove_all(*folder, ec);
                if (ec && ec != std::errc::no_such_file_or_directory)
                    log::warn(log_target, "could not remove attachment folder {}: {}",
                              unicode::to_utf8_lossy(folder->string()), ec.message());
            }
        }
    }

    if (state->written_ && state->written_->id == id) state->written_.reset();
    std::error_code ec;
    // A file already missing counts as deleted. On any other failure the conversation stays listed
    // and is not marked as deleted, so the call can be repeated.
    fs::remove(path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory)
        return AppError::coded(codes::delete_failed, fmt::format("Couldn't delete the conversation file: {}", ec.message()));

    std::lock_guard listed(state->list_mutex_);
    if (position) {
        state->metas_.erase(state->metas_.begin() + static_cast<std::ptrdiff_t>(*position));
        queue_index_write(app, state);
    }
    // Refuses saves that arrive later in this run, such as the rest of an answer that was still
    // being written.
    state->deleted_ids_.insert(std::string(id));
    return ok();
}

Result<std::string> normalize_title(std::string_view title) {
    // White space is collapsed before the cut, so long runs of it do not use up the 120.
    auto collapsed = unicode::collapse_white_space(title);
    if (collapsed.empty()) return AppError::coded(codes::invalid_input, codes::empty_title_text);
    return unicode::take(collapsed, 120);
}

std::string message_text(std::vector<MessageBlock> const& blocks) {
    std::string out;
    // A flag is used because `out` can be empty after a first block with no text: the blocks ""
    // and "a" give "\na". Thinking and tool blocks add nothing, not even a line break.
    bool first = true;
    for (auto const& block : blocks) {
        auto const* text = std::get_if<TextBlock>(&block);
        if (!text) continue;
        if (!first) out.push_back('\n');
        out += text->text;
        first = false;
    }
    return out;
}

std::string preview_text(std::vector<ChatMessage> const& messages) {
    // Goes from the newest message back. One with neither text nor attachments, such as an answer
    // that so far holds only tool calls, is passed over, and the message before it supplies the
    // preview.
    for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
        auto text = unicode::collapse_white_space(message_text(it->blocks));
        if (!text.empty()) return clip_text(text, 140);
        if (!it->attachments.empty()) return clip_text(it->attachments.front().name, 140);
    }
    return "";
}

std::string clip_text(std::string_view text, std::size_t max) {
    // Counts decoded characters and not bytes, so a cut never splits one.
    auto chars = unicode::decode(text);
    if (chars.size() <= max) return std::string(text);
    // One place is left for the ellipsis.
    std::u32string prefix = chars.substr(0, max == 0 ? 0 : max - 1);
    for (std::size_t i = prefix.size(); i-- > 1;) {
        if (unicode::is_white_space(prefix[i])) {
            // Cuts back to the last space if that keeps at least half. With a limit of 10, "hello
            // brave world" is first "hello bra", has its space at 5 and becomes "hello…"; "ab
            // cdefghijkl" has it at 2 and stays cut within the word as "ab cdefgh…".
            if (i >= max / 2) prefix.resize(i);
            break;
        }
    }
    static constexpr std::u32string_view trailing = U",.;:-\u2013\u2014";
    // Takes off what would look odd before the ellipsis: "wait, -" ends as "wait…".
    while (!prefix.empty() && (unicode::is_white_space(prefix.back()) || trailing.find(prefix.back()) != std::u32string_view::npos))
        prefix.pop_back();
    return unicode::encode(prefix) + "\u2026";
}

std::string auto_title(std::vector<ChatMessage> const& messages) {
    auto first = std::find_if(messages.begin(), messages.end(),
                              [](ChatMessage const& m) { return m.role == MessageRole::User; });
    if (first == messages.end()) return default_title;
    std::string source;
    std::string all = message_text(first->blocks);
    std::size_t start = 0;
    // The `<=` lets the last line through even when it is empty; the step past the end then stops
    // the loop.
    while (start <= all.size()) {
        auto end = all.find('\n', start);
        if (end == std::string::npos) end = all.size();
        auto chars = unicode::decode(unicode::trim(std::string_view(all).substr(start, end - start)));
        std::size_t skip = 0;
        // Skips the signs that open a Markdown heading, list, quote or code: "## Plan" gives
        // "Plan". A line made of nothing else, such as "---", comes out empty and the next one is
        // tried.
        while (skip < chars.size() && std::u32string_view(U"#*->`").find(chars[skip]) != std::u32string_view::npos)
            ++skip;
        auto line = unicode::trim(unicode::encode(std::u32string_view(chars).substr(skip)));
        if (!line.empty()) {
            source = std::move(line);
            break;
        }
        start = end + 1;
    }
    // A message with no usable text is named after its first attachment. If there is none either,
    // the default title stays, and `save_kept_locked` tries again at the next save.
    if (source.empty()) {
        if (first->attachments.empty()) return default_title;
        source = first->attachments.front().name;
    }
    auto title = clip_text(unicode::collapse_white_space(source), 48);
    return title.empty() ? std::string(default_title) : title;
}

}  // namespace orvo::chat::store
