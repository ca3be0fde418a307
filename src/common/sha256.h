// SHA-256 digests as lower-case hex text.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace orvo {

// 64 hex digits.
std::string sha256_hex(std::string_view bytes);

// The digest of a stream fed piece by piece.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(Sha256 const&) = delete;
    Sha256& operator=(Sha256 const&) = delete;
    void update(std::string_view bytes);
    // 64 hex digits; the digest is finished with it.
    std::string hex();

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

}  // namespace orvo
