// Saves one conversation over and over, growing it each time, and reports every finished save on
// standard output ("saved N"), until it is killed. Argument: the folder that holds the data folder.
#include <cstdio>
#include <memory>

#include "chat/store/store.h"
#include "common/time_text.h"
#include "fakes/recording.h"
#include "core/app.h"
#include "core/runtime.h"
#include "storage/paths.h"

using namespace orvo;

// The exit code tells which step failed: 2 for a wrong argument count, 3 for the folders or the
// store's start-up, 4 for creating the conversation, 5 for a save.
int main(int argc, char** argv) {
    if (argc != 2) return 2;
    Runtime runtime(Runtime::Options{.async_threads = 1, .blocking_threads = 1});
    App app(runtime, {"helper"});
    auto paths = storage::AppPaths::resolve(test::FakeFolders(argv[1]), App::identifier);
    if (!paths || !paths->create_folders()) return 3;
    app.state().manage(std::make_shared<storage::AppPaths>(*paths));
    if (!chat::store::init(app)) return 3;

    chat::store::Conversation conversation;
    conversation.meta.id = "loop";
    conversation.meta.title = "New chat";
    conversation.meta.created_at = time_text::now_rfc3339();
    conversation.meta.updated_at = conversation.meta.created_at;
    // A later run on the same folder goes on with the conversation the killed run left, so its
    // messages add up from run to run.
    if (auto existing = chat::store::load(app, "loop"); existing)
        conversation = *existing;
    else if (!chat::store::create(app, conversation.meta))
        return 4;

    for (unsigned n = 1;; ++n) {
        chat::store::ChatMessage message;
        message.id = "m" + std::to_string(n);
        message.role = n % 2 ? chat::store::MessageRole::User : chat::store::MessageRole::Assistant;
        message.created_at = time_text::now_rfc3339();
        message.status = chat::store::MessageStatus::Streaming;
        // The length cycles between 512 and 1508 characters and the letter changes too: n = 1
        // gives 513 times 'b'.
        message.blocks.push_back(chat::store::TextBlock{std::string(512 + n % 997, static_cast<char>('a' + n % 26))});
        conversation.messages.push_back(std::move(message));
        if (!chat::store::save_message(app, conversation)) return 5;
        std::printf("saved %u\n", n);
        // Output to a pipe is buffered, so without the flush a reader counting lines would learn
        // of finished saves late.
        std::fflush(stdout);
    }
}
