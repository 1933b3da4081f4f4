// Writes an Arrow IPC file from a JSON description in a file:
//   {"batches": [n1, n2, ...], "columns": [{"name": ..., "type": ..., "values": [...]}]}
// Types: utf8, int32, uint8, float64, bool, date, dict (utf8 values, int32 indices),
// fsl32:N (fixed-size lists of N float32), list32, list64, largelist32, listint. Values
// are given for every row (null for null); "batches" splits the rows into record batches.
//   node write_table.mjs OUT DESCRIPTION.json [OUT DESCRIPTION.json ...]
import { readFileSync, writeFileSync } from 'node:fs';
import {
  Bool, DateDay, Dictionary, Field, FixedSizeList, Float32, Float64, Int32, LargeList, List, Table,
  Uint8, Utf8, tableToIPC, vectorFromArray,
} from 'apache-arrow';

function write(out, spec) {
  const item = (t) => new Field('item', t, true);
  function typeOf(name) {
    if (name.startsWith('fsl32:')) return new FixedSizeList(Number(name.slice(6)), item(new Float32()));
    switch (name) {
      case 'utf8': return new Utf8();
      case 'int32': return new Int32();
      case 'uint8': return new Uint8();
      case 'float64': return new Float64();
      case 'bool': return new Bool();
      case 'date': return new DateDay();
      case 'dict': return new Dictionary(new Utf8(), new Int32());
      case 'list32': return new List(item(new Float32()));
      case 'list64': return new List(item(new Float64()));
      case 'largelist32': return new LargeList(item(new Float32()));
      case 'listint': return new List(item(new Int32()));
      default: throw new Error(`unknown type ${name}`);
    }
  }

  // One dictionary vector per column, sliced per batch (a file holds one per column).
  const whole = spec.columns.map((c) => vectorFromArray(c.values, typeOf(c.type)));
  const tables = [];
  let at = 0;
  for (const n of spec.batches) {
    const cols = {};
    spec.columns.forEach((c, j) => { cols[c.name] = whole[j].slice(at, at + n); });
    tables.push(new Table(cols));
    at += n;
  }
  let table = tables.length > 0 ? tables[0] : new Table(Object.fromEntries(
    spec.columns.map((c, j) => [c.name, whole[j].slice(0, 0)])));
  for (const t of tables.slice(1)) table = table.concat(t);
  writeFileSync(out, tableToIPC(table, 'file'));
}

for (let i = 2; i + 1 < process.argv.length; i += 2) {
  write(process.argv[i], JSON.parse(readFileSync(process.argv[i + 1], 'utf8')));
}
