// The mcp_calls baseline: a minimal MCP server on the official TypeScript SDK (stateless Streamable HTTP,
// JSON responses, bearer token checked) serving a get_context tool with an answer of the same shape.
// Prints {"port": …, "token": …} on one line and serves until standard input closes.
import { createServer } from "node:http";
import { createRequire } from "node:module";
import { randomBytes } from "node:crypto";
import os from "node:os";

// The SDK is the one pinned for the end-to-end client test.
const require = createRequire(new URL("../tests/e2e/mcp/package.json", import.meta.url));
const { McpServer } = require("@modelcontextprotocol/sdk/server/mcp.js");
const { StreamableHTTPServerTransport } = require("@modelcontextprotocol/sdk/server/streamableHttp.js");

const token = randomBytes(32).toString("hex");
const expected = `Bearer ${token}`;

function sorted(value) {
  if (Array.isArray(value)) return value.map(sorted);
  if (value && typeof value === "object")
    return Object.fromEntries(Object.keys(value).sort().map((k) => [k, sorted(value[k])]));
  return value;
}

function context() {
  const now = new Date();
  const offset = -now.getTimezoneOffset();
  const sign = offset < 0 ? "-" : "+";
  const pad = (n) => String(Math.abs(n)).padStart(2, "0");
  const zone = `${sign}${pad(Math.trunc(offset / 60))}:${pad(offset % 60)}`;
  return sorted({
    owner: "",
    localTime: now.toLocaleString("en-GB", { weekday: "long", day: "numeric", month: "long", year: "numeric",
                                             hour: "2-digit", minute: "2-digit" }),
    timezone: `UTC${zone}`,
    isoTime: now.toISOString().slice(0, 19) + zone,
    claudeMode: "none",
    model: "default",
    projects: [],
    automations: { total: 0, enabled: 0 },
    enabledCapabilities: ["read files", "edit files", "run commands", "web", "open apps & websites", "vault", "email"],
    confirmPolicy: "risky",
    workspace: os.homedir(),
  });
}

function newServer() {
  const server = new McpServer({ name: "baseline", version: "1.0.0" });
  server.registerTool(
    "get_context",
    { title: "Get context", description: "Current local date/time and an overview.", annotations: { readOnlyHint: true } },
    async () => ({ content: [{ type: "text", text: JSON.stringify(context(), null, 2) }] }),
  );
  return server;
}

const http = createServer((req, res) => {
  if (req.url !== "/tools" || req.method !== "POST") {
    res.writeHead(req.url === "/tools" ? 405 : 404).end();
    return;
  }
  if (req.headers.authorization !== expected) {
    res.writeHead(401).end();
    return;
  }
  const chunks = [];
  req.on("data", (c) => chunks.push(c));
  req.on("end", async () => {
    let body;
    try {
      body = JSON.parse(Buffer.concat(chunks).toString("utf8"));
    } catch {
      res.writeHead(400).end();
      return;
    }
    // The SDK's stateless pattern: a fresh server and transport per request.
    const server = newServer();
    const transport = new StreamableHTTPServerTransport({ sessionIdGenerator: undefined, enableJsonResponse: true });
    res.on("close", () => {
      transport.close();
      server.close();
    });
    await server.connect(transport);
    await transport.handleRequest(req, res, body);
  });
});
http.keepAliveTimeout = 60_000;
http.listen(0, "127.0.0.1", () => {
  console.log(JSON.stringify({ port: http.address().port, token }));
});
process.stdin.on("end", () => process.exit(0));
process.stdin.resume();
