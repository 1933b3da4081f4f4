// What the peers share: the count of checks, a line for each that fails, and the summary
// line and exit status a test reads at the end of a run.
import { McpError } from "@modelcontextprotocol/sdk/types.js";

let failures = 0;
let checks = 0;

// A failure outside any check (a transport error, a call that threw).
export const fail = (text) => {
  failures++;
  console.log(`FAIL ${text}`);
};

export const check = (label, ok, detail = "") => {
  checks++;
  if (!ok) fail(`${label}${detail ? `: ${detail}` : ""}`);
};

// Runs `body`; what it throws is a failure. Prints "{checks} checks, {failures} failures"
// and exits 1 on any failure.
export async function finish(body) {
  try {
    await body();
  } catch (e) {
    fail(`${e instanceof McpError ? `MCP error ${e.code}` : "error"}: ${e.message}`);
  }
  console.log(`${checks} checks, ${failures} failures`);
  process.exit(failures === 0 ? 0 : 1);
}
