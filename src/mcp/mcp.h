// The local MCP server's entrance for other layers: the tool catalogue's schema and tool forms.
#pragma once

#include "mcp/tools/catalogue.h"
