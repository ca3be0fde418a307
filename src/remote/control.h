// Remote control's two sides as the app wires them: the agent that answers paired PCs and the
// client that reaches them, with their commands.
#pragma once

#include "remote/agent/commands.h"
#include "remote/client/client.h"
#include "remote/client/commands.h"
