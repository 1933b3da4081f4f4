// Writes Parquet files with parquet-wasm: one table of every column kind the reader
// maps (and one it must skip), under each codec, both data page versions, with and
// without dictionaries, and with the delta and byte-stream-split encodings. Values are
// formulas of the row number that the C++ test recomputes; small pages and row groups
// make each file span several of both.
//   node write.mjs OUT_DIR ROWS
import { writeFileSync } from 'node:fs';
import {
  Binary, Bool, Dictionary, Field, FixedSizeList, Float16, Float32, Float64, Int16, Int32,
  Int64, List, Table, TimestampMillisecond, Uint8, Uint64, Utf8, tableToIPC, vectorFromArray,
} from 'apache-arrow';
import * as pw from 'parquet-wasm';

const [outDir, rowsText] = process.argv.slice(2);
const n = Number(rowsText);
const rows = [...Array(n).keys()];
const col = (f, type) => vectorFromArray(rows.map(f), type);
const item = (t) => new Field('item', t, true);

const table = new Table({
  id: col((i) => (i % 7 === 3 ? null : BigInt(i) * 1000003n - 5000n), new Int64()),
  i32: col((i) => ((i * 7919) % 20001) - 10000, new Int32()),
  i16: col((i) => (i % 2 ? -i : i), new Int16()),
  u8: col((i) => i % 256, new Uint8()),
  u64: col((i) => 9223372036854775808n + BigInt(i), new Uint64()),
  f16: col((i) => (i % 64) * 0.5, new Float16()),
  f32: col((i) => i * 0.25 - 3, new Float32()),
  f64: col((i) => (i % 5 === 0 ? null : i / 3), new Float64()),
  flag: col((i) => (i % 11 === 0 ? null : i % 3 === 0), new Bool()),
  name: col((i) => (i % 13 === 0 ? null : `name-${i}${i % 4 === 0 ? '\u00e9' : ''}`), new Utf8()),
  cat: col((i) => (i % 17 === 0 ? null : ['red', 'green', 'blue'][i % 3]),
    new Dictionary(new Utf8(), new Int32())),
  vec: col((i) => (i % 19 === 0 ? null
    : [...Array(i % 4).keys()].map((j) => ((i + j) % 10 === 9 ? null : i + j * 0.5))),
  new List(item(new Float32()))),
  fvec: col((i) => [i, -i, i * 0.5], new FixedSizeList(3, item(new Float32()))),
  ts: col((i) => 1700000000000 + i * 1000, new TimestampMillisecond('UTC')),
  bin: col((i) => Uint8Array.of(i % 256), new Binary()),
});
const ipc = tableToIPC(table, 'stream');

const C = pw.Compression;
const E = pw.Encoding;
const variants = [];
for (const [codec, c] of [['none', C.UNCOMPRESSED], ['snappy', C.SNAPPY], ['gzip', C.GZIP],
  ['zstd', C.ZSTD], ['lz4raw', C.LZ4_RAW]]) {
  // Every codec with v1 pages and dictionaries, and with v2 pages without; the other two
  // pairings once, uncompressed.
  for (const [version, v] of [['v1', pw.WriterVersion.V1], ['v2', pw.WriterVersion.V2]]) {
    if (version === 'v1' || codec === 'none') {
      variants.push([`${codec}-${version}-dict`, (b) => b.setCompression(c).setWriterVersion(v)]);
    }
    if (version === 'v2' || codec === 'none') {
      variants.push([`${codec}-${version}-plain`,
        (b) => b.setCompression(c).setWriterVersion(v).setDictionaryEnabled(false)]);
    }
  }
}
variants.push(['delta', (b) => b.setWriterVersion(pw.WriterVersion.V2).setDictionaryEnabled(false)
  .setColumnEncoding('id', E.DELTA_BINARY_PACKED).setColumnEncoding('i32', E.DELTA_BINARY_PACKED)
  .setColumnEncoding('u64', E.DELTA_BINARY_PACKED).setColumnEncoding('i16', E.DELTA_BINARY_PACKED)
  .setColumnEncoding('ts', E.DELTA_BINARY_PACKED)
  .setColumnEncoding('name', E.DELTA_LENGTH_BYTE_ARRAY)
  .setColumnEncoding('cat', E.DELTA_BYTE_ARRAY)]);
variants.push(['split', (b) => b.setDictionaryEnabled(false).setCompression(C.ZSTD)
  .setColumnEncoding('f32', E.BYTE_STREAM_SPLIT).setColumnEncoding('f64', E.BYTE_STREAM_SPLIT)
  .setColumnEncoding('vec.list.item', E.BYTE_STREAM_SPLIT)]);

for (const [name, configure] of variants) {
  const props = configure(new pw.WriterPropertiesBuilder()
    .setMaxRowGroupSize(Math.max(1, Math.floor(n / 3) + 1)).setDataPageSizeLimit(256)
    .setWriteBatchSize(32)).build();
  writeFileSync(`${outDir}/${name}.parquet`, pw.writeParquet(pw.Table.fromIPCStream(ipc), props));
}
