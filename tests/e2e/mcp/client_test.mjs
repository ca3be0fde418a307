// The official MCP client against Orvo's local tool server: connects with the bearer token over
// Streamable HTTP, initialises, lists the tools and works with a project. Exits non-zero on any failure.
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";
import assert from "node:assert/strict";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";

const server = spawn(process.argv[2], [], { stdio: ["pipe", "pipe", "inherit"] });
const fail = (error) => {
  console.error(error);
  server.kill();
  process.exit(1);
};
const limit = setTimeout(() => fail(new Error("the test did not finish in time")), 60_000);

const endpoint = await new Promise((resolve, reject) => {
  createInterface({ input: server.stdout }).once("line", (line) => resolve(JSON.parse(line)));
  server.once("exit", (code) => reject(new Error(`the server exited early (${code})`)));
}).catch(fail);

try {
  const url = new URL(`http://127.0.0.1:${endpoint.port}/tools`);

  // Without the token the client cannot even initialise.
  const stranger = new Client({ name: "orvo-e2e-stranger", version: "1.0.0" });
  await assert.rejects(stranger.connect(new StreamableHTTPClientTransport(url)));

  const transport = new StreamableHTTPClientTransport(url, {
    requestInit: { headers: { Authorization: `Bearer ${endpoint.token}` } },
  });
  const client = new Client({ name: "orvo-e2e", version: "1.0.0" });
  await client.connect(transport);
  assert.deepEqual(client.getServerVersion(), { name: "mivor", version: "0.3.0" });
  assert.ok(["2025-11-25", "2025-06-18", "2025-03-26"].includes(transport.protocolVersion),
            `negotiated ${transport.protocolVersion}`);
  assert.match(client.getInstructions(), /^Orvo desktop tools/);

  const { tools } = await client.listTools();
  assert.equal(tools.length, 43);
  assert.equal(tools[0].name, "get_context");
  assert.equal(tools[42].name, "wait");
  assert.equal(tools.filter((t) => t.annotations.readOnlyHint).length, 13);

  const created = await client.callTool({ name: "project_create", arguments: { name: "Škola" } });
  assert.equal(created.isError, false);
  const project = JSON.parse(created.content[0].text).project;
  assert.equal(project.name, "Škola");

  const task = await client.callTool({
    name: "project_add_task",
    arguments: { project: "skola", title: "Read chapter 3", priority: "high" },
  });
  assert.equal(task.isError, false, task.content[0].text);

  const listed = await client.callTool({ name: "projects_list", arguments: {} });
  const projects = JSON.parse(listed.content[0].text).projects;
  assert.deepEqual(projects.map((p) => [p.id, p.openTasks]), [[project.id, 1]]);

  const refused = await client.callTool({ name: "project_get", arguments: { project: "nothing" } });
  assert.equal(refused.isError, true);
  assert.equal(refused.content[0].text, 'No project named "nothing" was found.');

  await client.close();
  console.log("mcp client e2e: ok");
} catch (error) {
  fail(error);
}
clearTimeout(limit);
server.stdin.end();
await new Promise((resolve) => server.once("exit", resolve));
