// Writes an Arrow IPC file with apache-arrow: two record batches holding every type the
// store reads, and between them columns of types it does not read (Int32, a dictionary,
// a list), which a reader must be able to skip. The C++ test knows these values.
import { writeFileSync } from 'node:fs';
import {
  Bool, Dictionary, Field, Float32, Float64, Int32, Int64, LargeUtf8, List, Table,
  TimestampMillisecond, Uint32, Uint64, Utf8, tableToIPC, vectorFromArray,
} from 'apache-arrow';

// The file format allows one dictionary per column, so both batches slice one vector.
const dictionary = vectorFromArray(['a', 'b', 'a', 'a', 'b'], new Dictionary(new Utf8(), new Int32()));

function batch(rows, dict) {
  const col = (name, type) => vectorFromArray(rows.map((r) => r[name]), type);
  return new Table({
    b: col('b', new Bool()),
    i32: col('i32', new Int32()),
    i64: col('i64', new Int64()),
    dict,
    u64: col('u64', new Uint64()),
    list: col('list', new List(new Field('item', new Int32(), true))),
    u32: col('u32', new Uint32()),
    f32: col('f32', new Float32()),
    f64: col('f64', new Float64()),
    s: col('s', new Utf8()),
    ls: col('ls', new LargeUtf8()),
    ts: col('ts', new TimestampMillisecond('UTC')),
  });
}

const first = batch([
  { b: true, i32: 1, i64: -3n, u64: 18446744073709551615n, list: [1], u32: 7,
    f32: 0.5, f64: -0, s: 'h\u00e9llo', ls: 'x', ts: 1700000000000 },
  { b: null, i32: 2, i64: null, u64: 0n, list: [2, 3], u32: null,
    f32: null, f64: 1e300, s: null, ls: '\u65e5\u672c', ts: null },
  { b: false, i32: 3, i64: 9007199254740993n, u64: null, list: [], u32: 4294967295,
    f32: -1.25, f64: null, s: '', ls: null, ts: -1 },
], dictionary.slice(0, 3));
const second = batch([
  { b: true, i32: 4, i64: 42n, u64: 5n, list: [4], u32: 0,
    f32: 3, f64: 0.1, s: 'tab\there', ls: '', ts: 0 },
  { b: false, i32: 5, i64: -9223372036854775808n, u64: 6n, list: null, u32: 1,
    f32: null, f64: NaN, s: 'z', ls: 'end', ts: 86400000 },
], dictionary.slice(3, 5));

writeFileSync(process.argv[2], tableToIPC(first.concat(second), 'file'));
