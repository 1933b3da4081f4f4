// The official TypeScript MCP client, through zorva-mcp, against a real workbench window:
// waits for the window's session, inspects it, edits the view, undoes the edit and reads a
// preview picture. Every answer passes the SDK's own schema checks.
// usage: node window.mjs ZORVA_MCP PREVIEW_OUT
// Prints one line per failed check and a summary; exits 1 on any failure.
import { writeFileSync } from "node:fs";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { check, finish } from "./checks.mjs";

const [server, previewOut] = process.argv.slice(2);
const show = (v) => JSON.stringify(v).slice(0, 600);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const client = new Client({ name: "zorva-window-peer", version: "1.0.0" });
const transport = new StdioClientTransport({
  command: server,
  args: ["--profile", "desktop"],
  env: process.env,
  stderr: "inherit",
});

async function run() {
  await client.connect(transport);
  let session = null;
  for (let i = 0; i < 600 && !session; i++) {
    const s = await client.callTool({ name: "zorva_sessions", arguments: {} });
    const first = s.structuredContent?.data?.sessions?.[0];
    if (!s.isError && first?.readiness === "ready") session = first.session_id;
    else await sleep(100);
  }
  check("a ready session", session !== null);
  if (!session) return;

  const inspect = await client.callTool({ name: "zorva_inspect", arguments: { session_id: session } });
  check("inspect", !inspect.isError && inspect.structuredContent?.data?.state?.layout?.slot === "ring", show(inspect));
  const rev = inspect.structuredContent?.view_revision;

  const edit = await client.callTool({
    name: "zorva_view_apply",
    arguments: {
      session_id: session,
      operation_id: "mcp-edit-1",
      expected_view_revision: rev,
      label: "orange nodes",
      patch: { color: { palette: "ice", node_color: "#ff8800" } },
    },
  });
  const edited = edit.structuredContent?.data;
  check("apply", !edit.isError && edited?.view_revision === rev + 1 && edited?.undoable === true, show(edit));

  const undo = await client.callTool({
    name: "zorva_view_undo",
    arguments: {
      session_id: session,
      operation_id: "mcp-undo-1",
      transaction_id: edited?.transaction_id,
      expected_view_revision: rev + 1,
    },
  });
  check("undo", !undo.isError && undo.structuredContent?.view_revision === rev + 2, show(undo));

  // A stale revision is refused as a tool result, not a protocol error.
  const stale = await client.callTool({
    name: "zorva_view_apply",
    arguments: {
      session_id: session,
      operation_id: "mcp-edit-2",
      expected_view_revision: rev,
      patch: { color: { node_color: "#00ff00" } },
    },
  });
  check("stale revision refused", stale.isError === true && typeof stale.structuredContent?.error?.code === "string",
        show(stale));

  const preview = await client.callTool({
    name: "zorva_view_preview",
    arguments: { session_id: session, view_revision: rev + 2, max_side_px: 320, wait_ms: 20000 },
  });
  const image = preview.content.find((c) => c.type === "image");
  check("preview picture", !preview.isError && image?.mimeType === "image/png" && image.data.length > 100,
        show(preview.structuredContent));
  if (image) writeFileSync(previewOut, Buffer.from(image.data, "base64"));
  await client.close();
}

await finish(run);
