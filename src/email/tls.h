// The certificates a mail connection trusts. The program always uses the system's store; only a test in
// the same process hands in its own certificate authority. Nothing read at run time adds one.
#pragma once

#include <string>

namespace orvo::email {

class TrustAnchors {
public:
    // The system's verify paths (the ca-certificates bundle).
    static TrustAnchors system() { return TrustAnchors(std::string()); }
    // These PEM certificates and no others.
    static TrustAnchors certificates(std::string pem) { return TrustAnchors(std::move(pem)); }

    bool is_system() const { return pem_.empty(); }
    std::string const& pem() const { return pem_; }

private:
    explicit TrustAnchors(std::string pem) : pem_(std::move(pem)) {}
    std::string pem_;
};

}  // namespace orvo::email
