// The system layer's entrance for the rest of the app: opening apps and targets, the application
// index, the remote-control session and the desktop's start-up and commands. The operations every
// caller shares are system/ops, open to all layers.
#pragma once

#include "system/apps/index.h"
#include "system/apps/open.h"
#include "system/control/session.h"
#include "system/desktop/commands.h"
#include "system/desktop/init.h"
