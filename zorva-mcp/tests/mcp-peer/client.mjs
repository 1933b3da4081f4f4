// The official TypeScript MCP client against zorva-mcp: starts the server over stdio,
// initialises, lists tools, resources and prompts, calls tools and reads resources through a
// window, and reads a preview. Every answer passes the SDK's own schema checks (a refused
// message rejects the call) and the checks below.
// usage: node client.mjs ZORVA_MCP SESSION_ID PNG_BASE64
// Prints one line per failed check and a summary; exits 1 on any failure.
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { McpError } from "@modelcontextprotocol/sdk/types.js";
import { check, fail, finish } from "./checks.mjs";

const [server, sessionId, png] = process.argv.slice(2);
const show = (v) => JSON.stringify(v).slice(0, 400);

const client = new Client({ name: "zorva-mcp-peer", version: "1.0.0" });
client.onerror = (e) => fail(`transport: ${e.message}`);
const transport = new StdioClientTransport({ command: server, args: [], env: process.env, stderr: "inherit" });

async function run() {
  await client.connect(transport);
  const identity = client.getServerVersion();
  check("server name", identity?.name === "zorva", show(identity));
  check("instructions", (client.getInstructions() ?? "").includes("zorva_sessions"));
  const caps = client.getServerCapabilities() ?? {};
  check("capabilities", caps.tools && caps.resources && caps.prompts, show(caps));

  const { tools } = await client.listTools();
  check("14 tools", tools.length === 14, tools.map((t) => t.name).join(","));
  for (const t of tools) check(`${t.name} schemas`, t.inputSchema?.type === "object" && t.outputSchema?.type === "object");
  const { resources } = await client.listResources();
  check("guide resource", resources.some((r) => r.uri === "zorva://docs/quickstart"), show(resources));
  const { resourceTemplates } = await client.listResourceTemplates();
  check("resource templates", resourceTemplates.length === 2, show(resourceTemplates));
  const { prompts } = await client.listPrompts();
  check("prompts", prompts.map((p) => p.name).join(",") === "explore_graph,explain_selection", show(prompts));
  const prompt = await client.getPrompt({ name: "explore_graph", arguments: { goal: "find hubs" } });
  check("prompt text", prompt.messages[0]?.content?.text?.includes("find hubs"), show(prompt));

  const sessions = await client.callTool({ name: "zorva_sessions", arguments: {} });
  check("sessions", !sessions.isError && sessions.structuredContent?.data?.sessions?.[0]?.session_id === sessionId,
        show(sessions));
  const inspect = await client.callTool({ name: "zorva_inspect", arguments: { session_id: sessionId, sections: ["state"] } });
  check("inspect", !inspect.isError && inspect.structuredContent?.ok === true, show(inspect));

  const preview = await client.callTool({
    name: "zorva_view_preview",
    arguments: { session_id: sessionId, view_revision: 7, wait_ms: 5000 },
  });
  const image = preview.content.find((c) => c.type === "image");
  check("preview picture", !preview.isError && image?.mimeType === "image/png" && image?.data === png, show(preview));
  check("preview state", preview.structuredContent?.data?.state === "completed", show(preview.structuredContent));
  check("preview without base64 text", !JSON.stringify(preview.structuredContent).includes(png));

  // A tool's failure is a tool result; an unknown tool is a protocol error.
  const bad = await client.callTool({ name: "zorva_query", arguments: { bad: 1 } });
  check("bad arguments", bad.isError === true && bad.structuredContent?.error?.code === "UNKNOWN_FIELD", show(bad));
  // Requests the server cannot read whole are still answered as the calls they are, each
  // at once (a client that could not match the answer to its call would wait for its
  // time-out instead): a string holding a lone surrogate (a cut emoji), arguments nested
  // past the reader's limit (answered as those nested past the tools' own), and arguments
  // past the size limit.
  const nest = (levels) => (levels === 0 ? 1 : [nest(levels - 1)]);
  const quick = { timeout: 15000 };
  const unreadable = [
    { name: "a lone surrogate", args: { session_id: "\ud800x" }, code: "INVALID_ARGUMENT",
      message: "lone leading surrogate in hex escape", field_path: "session_id" },
    { name: "a lone trailing surrogate", args: { session_id: "\udc00" }, code: "INVALID_ARGUMENT",
      message: "lone trailing surrogate in hex escape", field_path: "session_id" },
    { name: "nested as deep as the tools refuse", args: { session_id: sessionId, query: nest(60) },
      code: "INVALID_ARGUMENT", message: "arguments nest too deeply", field_path: "" },
    { name: "nested past the reader's limit", args: { session_id: sessionId, query: nest(70) },
      code: "INVALID_ARGUMENT", message: "arguments nest too deeply", field_path: "" },
    { name: "past the size limit", args: { session_id: sessionId, query: { text: "a".repeat(9 << 20) } },
      code: "RESOURCE_LIMIT", message: "the arguments make the request larger than the 8388608 bytes a message may hold",
      field_path: "" },
  ];
  for (const u of unreadable) {
    try {
      const r = await client.callTool({ name: "zorva_query", arguments: u.args }, undefined, quick);
      const e = r.structuredContent?.error;
      check(u.name, r.isError === true && e?.code === u.code && e?.message === u.message &&
            e?.field_path === u.field_path && e?.retryable === false, show(r));
    } catch (e) {
      check(u.name, false, String(e));
    }
  }
  // A notification is never answered, however it nests, whatever its strings hold and
  // however long: an answer would reach onerror. The ping after them is answered after
  // anything they might have drawn.
  for (const params of [{ deep: nest(200) }, { text: "\udc00" }, { text: "a".repeat(9 << 20) }]) {
    await client.notification({ method: "notifications/zorva-peer", params });
  }
  await client.ping();
  try {
    await client.callTool({ name: "Zorva_sessions", arguments: {} });
    check("unknown tool refused", false);
  } catch (e) {
    check("unknown tool refused", e instanceof McpError && e.code === -32602, String(e));
  }

  const guide = await client.readResource({ uri: "zorva://docs/quickstart" });
  check("guide", guide.contents[0]?.text?.length > 0, show(guide));
  const state = await client.readResource({ uri: `zorva://sessions/${sessionId}/state` });
  const body = JSON.parse(state.contents[0]?.text ?? "null");
  check("state resource", body?.ok === true, show(state));

  await client.ping();
  await client.close();
}

await finish(run);
