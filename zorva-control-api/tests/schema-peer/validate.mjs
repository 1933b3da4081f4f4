// Compiles every agent tool schema with Ajv (JSON Schema draft 2020-12) and checks each
// case: {"documents": {name: schema}, "cases": [{"document", "instance", "valid", "label"}]}.
// Prints one line per disagreement and a summary; exits 1 on any compile error or
// disagreement.
import { readFileSync } from "node:fs";
import Ajv2020 from "ajv/dist/2020.js";

const input = JSON.parse(readFileSync(process.argv[2], "utf8"));
const ajv = new Ajv2020({ strict: true, allowUnionTypes: true, allErrors: false });
const integer = (lo, hi) => ({ type: "number", validate: (x) => Number.isInteger(x) && x >= lo && x <= hi });
ajv.addFormat("uint32", integer(0, 4294967295));
ajv.addFormat("uint64", integer(0, 18446744073709551615));
ajv.addFormat("double", { type: "number", validate: (x) => Number.isFinite(x) });
ajv.addFormat("float", { type: "number", validate: (x) => Number.isFinite(x) });

let failures = 0;
const validators = {};
for (const [name, schema] of Object.entries(input.documents)) {
  try {
    validators[name] = ajv.compile(schema);
  } catch (e) {
    console.log(`compile ${name}: ${e.message}`);
    failures++;
  }
}
let checked = 0;
for (const c of input.cases) {
  const v = validators[c.document];
  if (!v) continue;
  const ok = v(c.instance);
  checked++;
  if (ok !== c.valid) {
    failures++;
    const why = ok ? "accepted" : JSON.stringify(v.errors[0]);
    console.log(`${c.document} ${c.label}: expected ${c.valid ? "valid" : "invalid"}, ${why}: ${JSON.stringify(c.instance)}`);
  }
}
console.log(`${Object.keys(validators).length} documents compiled, ${checked} cases checked, ${failures} disagreements`);
process.exit(failures ? 1 : 0);
