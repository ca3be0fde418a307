// The official MCP client against the lab tool route: connects with a run's bearer token over Streamable
// HTTP, initialises, lists the run's tools, reads lab_context and finishes the task; the report lands in the
// run. Exits non-zero on any failure.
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
const limit = setTimeout(() => fail(new Error("the test did not finish in time")), 90_000);
const lines = createInterface({ input: server.stdout })[Symbol.asyncIterator]();
const nextLine = async () => {
  const { value, done } = await lines.next();
  if (done) throw new Error("the server closed its output");
  return JSON.parse(value);
};

const endpoint = await nextLine().catch(fail);

try {
  const url = new URL(`http://127.0.0.1:${endpoint.port}/lab/tools`);

  const stranger = new Client({ name: "orvo-e2e-stranger", version: "1.0.0" });
  await assert.rejects(
    stranger.connect(new StreamableHTTPClientTransport(url, {
      requestInit: { headers: { Authorization: "Bearer not-a-run" } },
    })));

  const transport = new StreamableHTTPClientTransport(url, {
    requestInit: { headers: { Authorization: `Bearer ${endpoint.token}` } },
  });
  const client = new Client({ name: "orvo-e2e-lab", version: "1.0.0" });
  await client.connect(transport);
  assert.deepEqual(client.getServerVersion(), { name: "mivor-lab", version: "0.3.0" });
  assert.match(client.getInstructions(), /^Orvo Trading lab tools for agent sd on task \./);

  const { tools } = await client.listTools();
  assert.equal(tools.length, 19);
  assert.equal(tools[0].name, "lab_context");
  assert.equal(tools[18].name, "lab_hypothesis_revise");

  const context = await client.callTool({ name: "lab_context", arguments: {} });
  assert.equal(context.isError, false);
  const brief = JSON.parse(context.content[0].text);
  assert.equal(brief.you.id, "sd");
  assert.equal(brief.you.critic, "sd-critic");
  assert.equal(brief.budget.toolCallsUsed, 1);

  const refused = await client.callTool({ name: "lab_delegate", arguments: { agentId: "x" } });
  assert.equal(refused.isError, true);
  assert.equal(refused.content[0].text,
               'lab_delegate needs the "manage" tool profile, which your role does not have.');

  const finished = await client.callTool({
    name: "lab_finish_task",
    arguments: { summary: "Checked the lab context.", outcome: "completed" },
  });
  assert.equal(finished.isError, false);
  assert.equal(JSON.parse(finished.content[0].text).recorded, true);
  await client.close();

  server.stdin.end();
  const report = await nextLine();
  assert.deepEqual(report, { summary: "Checked the lab context.", outcome: "completed" });
  clearTimeout(limit);
  console.log("lab client end-to-end test passed");
} catch (error) {
  fail(error);
}
