// Key names of the owner's own shortcuts: the table and parser the global shortcuts share.
#pragma once

#include "platform/key_names.h"

namespace orvo::shortcuts {

using platform::KeyName;
using platform::key_names;
using platform::parse_key;

}  // namespace orvo::shortcuts
