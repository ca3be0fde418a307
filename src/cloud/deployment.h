// Where this build of Orvo finds its maker's services: the cloud account service, the account tokens it
// issues and the signed update manifest. Every value here is public; tests replace them in process.
#pragma once

namespace orvo::cloud {

// The cloud service's function endpoint; every request path is appended to it as text.
inline constexpr char const* BASE_URL = "https://cloud.orvo.app/functions";
// Every account token the service issues begins with these five bytes.
inline constexpr char const* TOKEN_PREFIX = "orvo_";

// The update manifest ("latest.json") in the maker's public release storage.
inline constexpr char const* UPDATE_MANIFEST_URL = "https://releases.orvo.app/desktop/latest.json";
// The minisign public key (Ed25519, base64 of its 42 bytes) that signs every update package.
inline constexpr char const* UPDATE_PUBLIC_KEY = "RWQCszv5qOrStBA7PBat0n0ZK3z/kLfA4BccvPBo2cAa/O4E00WsV431";

}  // namespace orvo::cloud
