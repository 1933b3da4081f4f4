// The official TypeScript MCP client, through zorva-mcp, against a real workbench window:
// edits whose effect the window's jobs land, and what an agent is told of them.
//   refused:   patches one of whose commands does not take (a filter value, an operator or a
//              boolean the filter refuses, a path that is not there, a layout that cannot be
//              read) are refused, naming the command, and leave the view as it was.
//   meanwhile: while an edit's own path search lands, a second client is answered at once,
//              and a long job the user starts meanwhile (another path search) neither holds
//              the edit nor becomes part of it.
//   typed:     a search the user types in the window while an edit's path search lands is
//              the user's own step: the agent is told of its path alone, the history names
//              the agent beside its own line only, and undoing the edit keeps the search.
// The edit's path search is held at its start (HOLD_FILE, the window's ZORVA_TEST_HOLD) until
// what is to come meanwhile has come, however fast the machine finds the path.
// usage: node edits.mjs ZORVA_MCP refused BUNDLE
//        node edits.mjs ZORVA_MCP meanwhile HOLD_FILE DROP_FILE USER_SCRIPT
//        node edits.mjs ZORVA_MCP typed HOLD_FILE X_DISPLAY
// Prints one line per failed check and a summary; exits 1 on any failure.
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync, rmSync, truncateSync, writeFileSync } from "node:fs";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { check, finish } from "./checks.mjs";

const [server, mode, ...rest] = process.argv.slice(2);
const show = (v) => String(JSON.stringify(v)).slice(0, 700);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// Longer than an edit on a million nodes under a sanitizer takes to land.
const kCallTimeout = { timeout: 240000 };

async function connect(name) {
  const client = new Client({ name, version: "1.0.0" });
  await client.connect(new StdioClientTransport({ command: server, args: ["--profile", "desktop"], env: process.env,
                                                  stderr: "inherit" }));
  return client;
}
const call = async (client, name, args) =>
  (await client.callTool({ name, arguments: args }, undefined, kCallTimeout)).structuredContent;

async function readySession(client) {
  for (let i = 0; i < 1200; i++) {
    const first = (await call(client, "zorva_sessions", {}))?.data?.sessions?.[0];
    if (first?.readiness === "ready") return first.session_id;
    await sleep(100);
  }
  return null;
}

async function refused(bundle) {
  const client = await connect("zorva-edits-refused");
  const session = await readySession(client);
  check("a ready session", session !== null);
  if (!session) return;
  const state = async () => call(client, "zorva_inspect", { session_id: session });
  const layouts = (await call(client, "zorva_inspect", { session_id: session, sections: ["layouts"] }))?.data?.layouts ?? [];
  const broken = layouts.find((l) => l.slot === "broken");
  check("the slot to damage is listed", broken !== undefined, show(layouts));
  // Damaged after it was listed: its handle still reads, its positions do not.
  truncateSync(`${bundle}/derived/layout/broken/positions.f32`, 100);
  const rev = (await state()).view_revision;
  const cases = [
    ["a value the filter refuses", { filters: [{ field: "followers", op: ">", value: "abc" }] },
     "filter followers > abc: validation error: `abc` is not a valid int64 for this comparison"],
    ["contains on a number", { filters: [{ field: "followers", op: "contains", value: "1" }] },
     "filter followers contains 1: validation error: `contains` applies to text properties"],
    ["a boolean that is not one", { filters: [{ field: "suspended", op: "=", value: "maybe" }] },
     "filter suspended = maybe: validation error: `maybe` is not a valid boolean for this comparison"],
    ["no path between the two", { node_px: 9, focus: { kind: "path", from: "0", to: "60" } },
     "path 0 60: no directed path from `0` to `60`"],
    ["a layout that cannot be read", { layout_id: broken?.layout_id },
     "layout broken: activate layout: format error: "],
  ];
  let n = 0;
  for (const [name, patch, said] of cases) {
    const a = await call(client, "zorva_view_apply",
                         { session_id: session, operation_id: `refused-${++n}`, expected_view_revision: rev, patch });
    const e = a?.error;
    check(`${name}: refused`, a?.ok === false && e?.code === "INVALID_ARGUMENT" && e?.field_path === "patch" &&
                              e?.retryable === false && e?.recovery === "Nothing was changed.", show(a));
    check(`${name}: says what`, typeof e?.message === "string" && e.message.startsWith(said), show(e));
    // The view is the one before: same revision, no filter left, the mask evaluated.
    let s = await state();
    for (let i = 0; i < 100 && !s?.data?.state?.readiness?.mask_ready; i++) {
      await sleep(100);
      s = await state();
    }
    const view = s?.data?.state;
    check(`${name}: the view as it was`, s?.view_revision === rev && view?.display?.filters?.length === 0 &&
                                          view?.readiness?.mask_ready === true && !view?.focus &&
                                          view?.layout?.slot === "ring", show(s));
  }
  const scope = await call(client, "zorva_scope_create", { session_id: session, expected_view_revision: rev,
                                                           source: { kind: "display" }, edges: { kind: "all" } });
  check("a display scope at that revision", scope?.ok === true, show(scope));
  const history = await call(client, "zorva_inspect", { session_id: session, sections: ["history"] });
  check("nothing recorded", history?.data?.history?.every((h) => h.actor === undefined), show(history));
  const preview = await client.callTool({ name: "zorva_view_preview",
                                          arguments: { session_id: session, view_revision: rev, max_side_px: 256,
                                                       wait_ms: 20000 } }, undefined, kCallTimeout);
  check("a preview of that revision", !preview.isError && preview.content.some((c) => c.type === "image"),
        show(preview.structuredContent));
  await client.close();
}

// Two clients on one session, and the first one's edit, a path from one end of the chain to
// the other, whose search is held at its start until `release` is called; none without a
// ready session, or when the search never reaches the hold.
const mine = ["path 0 999999"];
async function longEdit(operationId, hold) {
  const agent = await connect("zorva-edits-agent");
  const other = await connect("zorva-edits-other");
  const session = await readySession(agent);
  check("a ready session", session !== null);
  if (!session || (await readySession(other)) !== session) return null;
  const rev = (await call(agent, "zorva_inspect", { session_id: session })).view_revision;
  const e = { agent, other, session, rev, edited: null, release: () => rmSync(hold, { force: true }) };
  // Lets the search go on and checks the edit's answer, its own change alone; gives its data.
  e.land = async () => {
    e.release();
    await e.answered;
    const d = e.edited?.data;
    check("the edit is answered with its own change", e.edited?.ok === true &&
                                                      JSON.stringify(d?.diff) === JSON.stringify(mine) &&
                                                      d?.view_revision === rev + 1 && d?.undoable === true,
          show(e.edited));
    return d;
  };
  writeFileSync(hold, "");
  e.answered = call(agent, "zorva_view_apply", {
    session_id: session, operation_id: operationId, expected_view_revision: rev, label: "the long path",
    patch: { focus: { kind: "path", from: "0", to: "999999" } },
  }).then((a) => { e.edited = a; });
  const held = () => existsSync(`${hold}.held`) && readFileSync(`${hold}.held`, "utf8").split("\n").includes("shortest path");
  for (let i = 0; i < 2400 && !held(); i++) await sleep(100);
  check("the edit's path search is held", held());
  if (!held()) {
    e.release();
    return null;
  }
  return e;
}

async function meanwhile(hold, drop, userScript) {
  const e = await longEdit("meanwhile-1", hold);
  if (!e) return;
  const { agent, other, session, rev } = e;
  // While the edit's path search is held, the user starts another one, which waits for it to
  // end, and the second client asks.
  writeFileSync(drop, `${userScript}\n`);
  const seen = await call(other, "zorva_inspect", { session_id: session });
  check("the second client is answered while the edit lands", e.edited === null && seen?.ok === true &&
                                                              seen?.view_revision === rev,
        `${show(seen)} after ${show(e.edited)}`);
  const d = await e.land();
  // The user's search lands on its own, as the user's change, and the window records it.
  let s = null;
  const userLinesOf = (v) => (v?.data?.history ?? []).filter((h) => h.command.startsWith("path 1 "));
  for (let i = 0; i < 1200 && ((s?.view_revision ?? 0) < rev + 2 || userLinesOf(s).length === 0); i++) {
    s = await call(other, "zorva_inspect", { session_id: session, sections: ["state", "history"] });
    if ((s?.view_revision ?? 0) < rev + 2 || userLinesOf(s).length === 0) await sleep(100);
  }
  check("the user's search lands after it", s?.view_revision === rev + 2, show(s));
  const entries = s?.data?.history ?? [];
  const agentLines = entries.filter((h) => h.actor === `agent:${d?.transaction_id}`).map((h) => h.command);
  const userLines = userLinesOf(s);
  check("the history tells the agent's edit from the user's", JSON.stringify(agentLines) === JSON.stringify(mine) &&
                                                               userLines.length === 1 && userLines[0].actor === undefined,
        show(entries.slice(-4)));
  await agent.close();
  await other.close();
}

async function typed(hold, display) {
  const e = await longEdit("typed-1", hold);
  if (!e) return;
  const { agent, other, session, rev } = e;
  const seen = await call(other, "zorva_inspect", { session_id: session });
  check("the second client is answered", seen?.ok === true, show(seen));
  // The user, at the window: the search key, a node's ID and Return.
  const xdotool = (...args) => execFileSync("xdotool", args, { env: { ...process.env, DISPLAY: display } }).toString();
  const win = xdotool("search", "--sync", "--name", "^Zorva$").split("\n")[0];
  xdotool("windowfocus", "--sync", win);
  xdotool("key", "slash");
  xdotool("type", "--delay", "60", "5");
  xdotool("key", "Return");
  // The search is the user's step, recorded at once though the edit lands; then the edit's
  // path search goes on.
  const searchAt = (v) => (v?.data?.history ?? []).findIndex((x) => x.command === "search 5");
  let h = null;
  for (let i = 0; i < 1200 && searchAt(h) < 0; i++) {
    h = await call(other, "zorva_inspect", { session_id: session, sections: ["history"], limit: 200 });
    if (searchAt(h) < 0) await sleep(100);
  }
  check("the user's search is recorded while the edit lands", searchAt(h) >= 0 && e.edited === null,
        `${show(h)} after ${show(e.edited)}`);
  const d = await e.land();
  h = await call(other, "zorva_inspect", { session_id: session, sections: ["history"], limit: 200 });
  const entries = h?.data?.history ?? [];
  const searched = searchAt(h);
  const agentAt = entries.findIndex((x) => x.actor === `agent:${d?.transaction_id}`);
  const agentLines = entries.filter((x) => x.actor === `agent:${d?.transaction_id}`).map((x) => x.command);
  check("the user's search is the user's, before the edit's line", searched >= 0 && searched < agentAt &&
                                                                    entries[searched].actor === undefined,
        show(entries.slice(-6)));
  check("the agent is named beside its own line only", JSON.stringify(agentLines) === JSON.stringify(mine),
        show(entries.slice(-6)));
  const undone = await call(agent, "zorva_view_undo", { session_id: session, operation_id: "typed-2",
                                                        transaction_id: d?.transaction_id,
                                                        expected_view_revision: h?.view_revision });
  const view = (await call(other, "zorva_inspect", { session_id: session }))?.data?.state;
  check("the edit is undone", undone?.ok === true, show(undone));
  check("the user's search stays, the agent's path is gone", view?.display?.search === "5" && !view?.focus, show(view));
  await agent.close();
  await other.close();
}

await finish(async () => {
  if (mode === "refused") await refused(rest[0]);
  else if (mode === "meanwhile") await meanwhile(rest[0], rest[1], rest[2]);
  else if (mode === "typed") await typed(rest[0], rest[1]);
  else check("a known mode", false, mode);
});
