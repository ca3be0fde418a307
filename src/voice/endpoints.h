// The addresses of the services voice talks to. Fixed in the program; tests register their own loopback
// stand-ins in the managed state before start-up. No setting or variable changes them.
#pragma once

#include <memory>
#include <string>

namespace orvo {
class App;
}

namespace orvo::voice {

struct Endpoints {
    std::string eleven_api = "https://api.elevenlabs.io";
    std::string eleven_web = "elevenlabs.io";
};

// The registered endpoints, else the program's own.
std::shared_ptr<Endpoints const> endpoints(App& app);

}  // namespace orvo::voice
