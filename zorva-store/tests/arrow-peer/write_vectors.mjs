// Writes an Arrow IPC file of the types vector tables use: narrow integers, half floats,
// view strings, a dictionary that grows between batches, fixed-size and variable lists of
// floats; between them columns of types the store does not read (date, struct, binary,
// large list), which must be skipped so that the columns after them stay in place.
//   node write_vectors.mjs OUT [none|lz4|zstd]
// Compressed bodies go through the zstd and lz4 programs.
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import {
  Binary, DateDay, Dictionary, Field, FixedSizeList, Float16, Float32, Float64, Int16, Int32, Int8,
  LargeList, List, Struct, Table, Uint16, Uint8, Utf8, Utf8View, compressionRegistry, tableToIPC,
  vectorFromArray,
} from 'apache-arrow';

const codec = process.argv[3] ?? 'none';
const pipe = (program, args) => ({ encode: (data) => new Uint8Array(execFileSync(program, args, { input: data })) });
compressionRegistry.set(0, pipe('lz4', ['-q', '-c']));
compressionRegistry.set(1, pipe('zstd', ['-q', '-c']));

const f32 = (n) => new Field('item', new Float32(), true);
const rows = [
  { i8: -128, i16: 300, u8: 255, u16: 65535, h: 0.5, d: 1, st: { a: 1, b: 'x' }, sv: 'short',
    bin: new Uint8Array([1]), cat: 'red', vec: [1, 2, 3], lvec: [0.25], ll: [1], tail: 10 },
  { i8: null, i16: -1, u8: 0, u16: null, h: -2, d: 2, st: { a: 2, b: 'y' },
    sv: 'a string longer than twelve bytes', bin: null, cat: null, vec: null, lvec: [], ll: null, tail: 11 },
  { i8: 7, i16: null, u8: 1, u16: 2, h: null, d: null, st: null, sv: null,
    bin: new Uint8Array([]), cat: 'green', vec: [-1, 0.5, 1e30], lvec: null, ll: [2, 3], tail: null },
  { i8: 0, i16: 0, u8: 3, u16: 4, h: 65504, d: 4, st: { a: 4, b: 'w' }, sv: '',
    bin: new Uint8Array([9, 9]), cat: 'blue', vec: [4, 5, 6], lvec: [1, 2, 3, 4], ll: [], tail: 13 },
  { i8: 1, i16: 2, u8: 4, u16: 5, h: 6.103515625e-05, d: 5, st: { a: 5, b: 'v' },
    sv: 'another long view string value', bin: null, cat: 'red', vec: [7, 8, 9], lvec: [5e-324], ll: [4], tail: 14 },
];

const col = (name, type, part) => vectorFromArray(part.map((r) => r[name]), type);
function table(part, cat) {
  return new Table({
    i8: col('i8', new Int8(), part),
    i16: col('i16', new Int16(), part),
    u8: col('u8', new Uint8(), part),
    u16: col('u16', new Uint16(), part),
    h: col('h', new Float16(), part),
    d: col('d', new DateDay(), part),
    st: col('st', new Struct([new Field('a', new Int32(), true), new Field('b', new Utf8(), true)]), part),
    sv: col('sv', new Utf8View(), part),
    bin: col('bin', new Binary(), part),
    cat,
    vec: col('vec', new FixedSizeList(3, f32()), part),
    lvec: col('lvec', new List(new Field('item', new Float64(), true)), part),
    ll: col('ll', new LargeList(new Field('item', new Int32(), true)), part),
    tail: col('tail', new Int32(), part),
  });
}

// One dictionary vector, sliced: the second batch sees entries the first did not, which
// the writer sends as a delta.
const catType = new Dictionary(new Utf8(), new Int8());
const first = rows.slice(0, 3), second = rows.slice(3);
const cats = vectorFromArray(rows.map((r) => r.cat), catType);
const t = table(first, cats.slice(0, 3)).concat(table(second, cats.slice(3)));
const type = { none: null, lz4: 0, zstd: 1 }[codec];
writeFileSync(process.argv[2], tableToIPC(t, 'file', type));
