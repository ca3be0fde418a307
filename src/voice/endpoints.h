// The addresses of the services voice talks to. Fixed in the program; tests register their own loopback
// stand-ins in the managed state before start-up. No setting or variable changes them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvo {
class App;
}

namespace orvo::voice {

// A published speech runtime archive that may be installed: where it is, its tag, digest and size.
struct RuntimeRelease {
    std::string tag;
    std::string url;
    std::string sha256;
    std::uint64_t size = 0;
};

struct Endpoints {
    std::string eleven_api = "https://api.elevenlabs.io";
    std::string eleven_web = "elevenlabs.io";
    std::string github_api = "https://api.github.com";
    std::string fal_api = "https://fal.run";
    // The runtime archive to install. No runtime for this system is published yet, so there is none.
    std::optional<RuntimeRelease> pinned_runtime;
    // The digests a runtime archive from the release list must carry to be installed.
    std::vector<std::string> trusted_runtime_digests;
};

// The registered endpoints, else the program's own.
std::shared_ptr<Endpoints const> endpoints(App& app);

}  // namespace orvo::voice
