// The start-up routine: program folders, settings, vault, then every subsystem in its fixed order.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <optional>

#include "common/result.h"

namespace orvo {
class App;
}

namespace orvo::lib {

// What start-up starts after the program folders, in this order. The program starts them all; a test may
// name the few it needs.
enum class Subsystem : unsigned {
    Settings = 1u << 0,
    Vault = 1u << 1,
    Projects = 1u << 2,
    Conversations = 1u << 3,
    Approvals = 1u << 4,
    Claude = 1u << 5,
    ChatEngine = 1u << 6,
    Tray = 1u << 7,
    Desktop = 1u << 8,
    Remote = 1u << 9,
    Lab = 1u << 10,
    Mcp = 1u << 11,
    Voice = 1u << 12,
    Cloud = 1u << 13,    // the cloud account client and the price request after start
    Updates = 1u << 14,  // the update check after start
    Automations = 1u << 15,
    Wake = 1u << 16,     // the wake listener's thread, after voice
};

class Subsystems {
public:
    Subsystems(std::initializer_list<Subsystem> named) {
        for (auto one : named) bits_ |= static_cast<unsigned>(one);
    }
    static Subsystems all() { return Subsystems(~0u); }
    static Subsystems none() { return Subsystems(0u); }
    bool has(Subsystem one) const { return (bits_ & static_cast<unsigned>(one)) != 0; }

private:
    explicit Subsystems(unsigned bits) : bits_(bits) {}
    unsigned bits_ = 0;
};

// Runs once on the main thread when the event loop is ready. The first fatal error is logged as
// "backend init failed: {}" and returned; the caller ends the process.
Result<void> setup(App& app, Subsystems only = Subsystems::all());

// Builds and registers AppPaths from the registered known folders and creates its folders.
Result<void> setup_paths(App& app);

// Start-up's notice about the first folder that cannot be written, kept for the window too (`app_info`
// hands it to Home's banner): a notification may have no service to show it, or be switched off.
struct UnwritableFolderNotice {
    std::filesystem::path folder;
    std::string message;
};

// The runtime folder the hand-over socket belongs in was refused (another account's, open to others, reached
// through another account's link): a file opened with Orvo, or a second start, cannot reach the running window.
// Kept for the window (`app_info` hands it to Home's banner), as the log alone would go unseen.
struct RuntimeFolderNotice {
    std::filesystem::path folder;
    std::string message;
};

// The notice for a runtime folder refused for `why` (the folder check's own sentence).
RuntimeFolderNotice runtime_folder_notice(std::filesystem::path const& folder, std::string const& why);

// Start-up's check that the program's folders can be written: each that cannot is logged, and the owner is
// told of the first by a notification and on Home. Answers that folder, or none.
std::optional<std::filesystem::path> tell_unwritable_folder(App& app);

}  // namespace orvo::lib
