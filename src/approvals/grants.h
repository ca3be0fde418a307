// What the desktop tools ask of the approval flow: the one-time grants the owner gives in the approval dialog
// (deletions, vault reads) and whether input control is paused while a question is open. The approval flow
// registers an `ApprovalGrants` in the managed state; without one there is no grant and no pause.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvo {
class App;
}

namespace orvo::approvals {

class ApprovalGrants {
public:
    virtual ~ApprovalGrants() = default;
    // Removes the grant; true when it was there and younger than two minutes.
    virtual bool take_confirmation(std::string_view key) = 0;
    // The refusal text while an approval question is open, else none.
    virtual std::optional<std::string> input_pause_reason() = 0;
};

// False without an approvals state.
bool take_confirmation(App& app, std::string_view key);
std::optional<std::string> input_pause_reason(App& app);

}  // namespace orvo::approvals
