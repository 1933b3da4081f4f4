// Writes a vector table as Parquet with parquet-wasm: an Int64 `id` column and a `vec`
// column of DIMS float32 values per row (a list, or a fixed-size list with "fixed"),
// drawn around 16 cluster centres so that the rows form blobs; with CLUSTERS, around that
// many Gaussian centres (components N(0, 1), spread 0.35) instead, row r in cluster r % CLUSTERS.
// An OUT ending in .arrow is written as an Arrow IPC file of the same table instead.
//   node write_vectors.mjs OUT ROWS DIMS [CODEC=zstd] [list|fixed] [ROW_GROUP_ROWS] [CLUSTERS]
import { writeFileSync } from 'node:fs';
import {
  Field, FixedSizeList, Float32, Int64, List, Table, makeData, makeVector, tableToIPC,
} from 'apache-arrow';
import * as pw from 'parquet-wasm';

const [out, rowsText, dimsText, codecText = 'zstd', form = 'list', groupText = '131072', clustersText = '0'] =
  process.argv.slice(2);
const rows = Number(rowsText);
const dims = Number(dimsText);
const codecs = {
  none: pw.Compression.UNCOMPRESSED, snappy: pw.Compression.SNAPPY, gzip: pw.Compression.GZIP,
  zstd: pw.Compression.ZSTD, lz4raw: pw.Compression.LZ4_RAW,
};

// A small deterministic generator: the same arguments give the same file.
let state = 0x9e3779b9;
const next = () => {
  state ^= state << 13; state >>>= 0;
  state ^= state >>> 17;
  state ^= state << 5; state >>>= 0;
  return state / 4294967296;
};
// A standard normal draw (Box-Muller).
const normal = () => Math.sqrt(-2 * Math.log(1 - next())) * Math.cos(2 * Math.PI * next());
const values = new Float32Array(rows * dims);
const clusters = Number(clustersText);
if (clusters > 0) {
  const centres = new Float32Array(clusters * dims).map(normal);
  for (let r = 0; r < rows; ++r) {
    const c = (r % clusters) * dims;
    for (let d = 0; d < dims; ++d) values[r * dims + d] = centres[c + d] + 0.35 * normal();
  }
} else {
  for (let r = 0; r < rows; ++r) {
    const blob = r % 16;
    for (let d = 0; d < dims; ++d) {
      values[r * dims + d] = (d % 16 === blob ? 10 : 0) + (next() - 0.5);
    }
  }
}
const child = makeData({ type: new Float32(), length: rows * dims, data: values });
const item = new Field('item', new Float32(), false);
let vec;
if (form === 'fixed') {
  vec = makeData({ type: new FixedSizeList(dims, item), length: rows, nullCount: 0, child });
} else {
  const offsets = new Int32Array(rows + 1);
  for (let r = 0; r <= rows; ++r) offsets[r] = r * dims;
  vec = makeData({ type: new List(item), length: rows, nullCount: 0, valueOffsets: offsets, child });
}
const ids = new BigInt64Array(rows);
for (let r = 0; r < rows; ++r) ids[r] = BigInt(r);
const table = new Table({ id: makeVector(ids), vec: makeVector(vec) });
if (out.endsWith('.arrow')) {
  writeFileSync(out, tableToIPC(table, 'file'));
  process.exit(0);
}
const props = new pw.WriterPropertiesBuilder().setCompression(codecs[codecText])
  .setMaxRowGroupSize(Number(groupText)).build();
writeFileSync(out, pw.writeParquet(pw.Table.fromIPCStream(tableToIPC(table, 'stream')), props));
