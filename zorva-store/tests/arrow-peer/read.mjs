// Prints what apache-arrow reads from an Arrow IPC file, one fact per line, so that a
// C++ test can compare without a JSON parser:
//   format file | batches N | field J TYPE NULLABLE NAME_HEX | batch K ROWS | cell J ROW VALUE
// Values: null, true/false, decimal integers, floats as the hex of their bits (f32:/f64:;
// half floats widened to f32:), texts as the hex of their UTF-8 bytes (s:), timestamps as
// the stored integer, dictionary slots as their value, lists as [a,b,...].
import { readFileSync } from 'node:fs';
import { RecordBatchReader, Type } from 'apache-arrow';

const hex = (bytes) => Buffer.from(bytes).toString('hex');
const units = ['s', 'ms', 'us', 'ns'];

function typeText(t) {
  switch (t.typeId) {
    case Type.Bool: return 'bool';
    case Type.Int: return `int:${t.bitWidth}:${t.isSigned ? 1 : 0}`;
    case Type.Float: return `float:${[16, 32, 64][t.precision]}`;
    case Type.Utf8: return 'utf8';
    case Type.LargeUtf8: return 'largeutf8';
    case Type.Timestamp: return `timestamp:${units[t.unit]}:${t.timezone ?? ''}`;
    case Type.Utf8View: return 'utf8view';
    case Type.Dictionary: return `dict:${typeText(t.dictionary)}`;
    case Type.List: return `list:${typeText(t.children[0].type)}`;
    case Type.FixedSizeList: return `fixedlist:${t.listSize}:${typeText(t.children[0].type)}`;
    default: return `other:${String(t).replace(/\s+/g, '')}`;
  }
}

function valueText(t, v, data, i) {
  switch (t.typeId) {
    case Type.Bool: return v ? 'true' : 'false';
    case Type.Int: return String(v);
    case Type.Float: {
      const view = new DataView(new ArrayBuffer(8));
      if (t.precision <= 1) {
        view.setFloat32(0, v, true);
        return 'f32:' + view.getUint32(0, true).toString(16).padStart(8, '0');
      }
      view.setFloat64(0, v, true);
      return 'f64:' + view.getBigUint64(0, true).toString(16).padStart(16, '0');
    }
    case Type.Utf8:
    case Type.Utf8View:
    case Type.LargeUtf8: return 's:' + hex(new TextEncoder().encode(v));
    case Type.Dictionary: return valueText(t.dictionary, v);
    case Type.List:
    case Type.FixedSizeList: {
      const parts = [];
      for (let k = 0; k < v.length; ++k) {
        parts.push(v.isValid(k) ? valueText(t.children[0].type, v.get(k)) : 'null');
      }
      return `[${parts.join(',')}]`;
    }
    // The stored integer, whatever unit: read from the value buffer itself.
    case Type.Timestamp: return String(data.values[data.offset + i]);
    default: return 'other';
  }
}

const reader = RecordBatchReader.from(readFileSync(process.argv[2]));
reader.open();
const schema = reader.schema;
console.log(`format ${reader.isFile() ? 'file' : 'stream'}`);
const batches = [...reader];
console.log(`batches ${batches.length}`);
schema.fields.forEach((f, j) => {
  console.log(`field ${j} ${typeText(f.type)} ${f.nullable ? 1 : 0} ${hex(new TextEncoder().encode(f.name))}`);
});
let row0 = 0;
batches.forEach((batch, k) => {
  console.log(`batch ${k} ${batch.numRows}`);
  schema.fields.forEach((f, j) => {
    const column = batch.getChildAt(j);
    const data = column.data[0];
    for (let i = 0; i < batch.numRows; ++i) {
      const text = column.isValid(i) ? valueText(f.type, column.get(i), data, i) : 'null';
      console.log(`cell ${j} ${row0 + i} ${text}`);
    }
  });
  row0 += batch.numRows;
});
