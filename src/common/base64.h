// Standard Base64 (RFC 4648 alphabet, "=" padding): plain encoding and a strict decoder that accepts
// only the canonical form, for keys and proofs where two spellings of one value must not both pass.
#pragma once

#include <string>
#include <string_view>

namespace orvo::base64 {

std::string encode(std::string_view bytes);
// Decodes into `out` (replacing its content). Padding must be present and correct and the spare low
// bits of the last character zero; on refusal `out` is wiped and left empty.
bool decode_strict(std::string_view text, std::string& out);

}  // namespace orvo::base64
