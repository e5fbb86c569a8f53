// Writes an Avro container file with the independent implementation (avsc): `rows` rows of a
// schema with every Avro type and the usual logical types, in small blocks, with the codec
// given (null, deflate or snappy). Row i holds values the C++ test computes the same way.
//   node avro_write.mjs <file> <codec> <rows>
import avro from 'avsc';
import fs from 'node:fs';
import zlib from 'node:zlib';
import SnappyJS from 'snappyjs';

const [file, codec, rowsText] = process.argv.slice(2);
const rows = Number(rowsText);

const Long = avro.types.LongType.__with({
  fromBuffer: (buf) => buf.readBigInt64LE(),
  toBuffer: (n) => {
    const buf = Buffer.alloc(8);
    buf.writeBigInt64LE(n);
    return buf;
  },
  fromJSON: BigInt,
  toJSON: Number,
  isValid: (n) => typeof n === 'bigint',
  compare: (a, b) => (a < b ? -1 : a > b ? 1 : 0),
});

const schema = {
  type: 'record', name: 'Row', namespace: 'test',
  fields: [
    { name: 'i', type: 'int' },
    { name: 'l', type: 'long' },
    { name: 'f', type: 'float' },
    { name: 'd', type: 'double' },
    { name: 'b', type: 'boolean' },
    { name: 'by', type: 'bytes' },
    { name: 's', type: 'string' },
    { name: 'e', type: { type: 'enum', name: 'Letter', symbols: ['A', 'B', 'C'] } },
    { name: 'fx', type: { type: 'fixed', name: 'Two', size: 2 } },
    { name: 'm', type: { type: 'map', values: 'long' } },
    { name: 'a', type: { type: 'array', items: { type: 'record', name: 'Item', fields: [
      { name: 'x', type: 'int' }, { name: 'y', type: ['null', 'string'] }] } } },
    { name: 'u', type: ['null', 'long'] },
    { name: 'dec', type: { type: 'bytes', logicalType: 'decimal', precision: 18, scale: 2 } },
    { name: 'decf', type: { type: 'fixed', name: 'Dec8', size: 8, logicalType: 'decimal', precision: 18, scale: 3 } },
    { name: 'ts', type: { type: 'long', logicalType: 'timestamp-millis' } },
    { name: 'tsu', type: { type: 'long', logicalType: 'timestamp-micros' } },
    { name: 'dt', type: { type: 'int', logicalType: 'date' } },
    { name: 'tm', type: { type: 'int', logicalType: 'time-millis' } },
    { name: 'tu', type: { type: 'long', logicalType: 'time-micros' } },
    { name: 'id', type: { type: 'string', logicalType: 'uuid' } },
    { name: 'again', type: 'Item' },
  ],
};
const type = avro.Type.forSchema(schema, { registry: { long: Long } });

function be8(n) {
  const buf = Buffer.alloc(8);
  buf.writeBigInt64BE(n);
  return buf;
}

function row(i) {
  const items = [];
  for (let k = 0; k < i % 3; ++k) items.push({ x: i + k, y: k % 2 ? null : `y${i}` });
  const m = {};
  m[`k${i}`] = BigInt(i);
  m.z = BigInt(-i);
  return {
    i: i - 100,
    l: i === 0 ? -(2n ** 63n) : (i % 2 ? -1n : 1n) * (BigInt(i) << 50n),
    f: i + 0.5,
    d: i / 8,
    b: i % 2 === 0,
    by: Buffer.from([i & 255, 0, 255]),
    s: `é${i}✓`,
    e: ['A', 'B', 'C'][i % 3],
    fx: Buffer.from([i & 255, i >> 8]),
    m,
    a: items,
    u: i % 4 === 0 ? null : BigInt(i),
    dec: be8(BigInt(i - 100) * 12345n),
    decf: be8(BigInt(-i)),
    // Longs with a logical type are avsc's own long type, which takes numbers.
    ts: 1700000000000 + i,
    tsu: 1700000000000000 + i,
    dt: 19000 + i,
    tm: i * 1000,
    tu: i * 1000000,
    id: `6BA7B810-9DAD-11D1-80B4-00C04FD4${(i & 0xffff).toString(16).toUpperCase().padStart(4, '0')}`,
    again: { x: -i, y: 'again' },
  };
}

const snappy = (buf, cb) => {
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(zlib.crc32(buf));
  cb(null, Buffer.concat([Buffer.from(SnappyJS.compress(buf)), crc]));
};
const encoder = new avro.streams.BlockEncoder(type, {
  codec,
  blockSize: 512,
  codecs: { null: (buf, cb) => cb(null, buf), deflate: zlib.deflateRaw, snappy },
});
// The header carries the schema as given, logical types included: avsc would drop the
// attributes of logical types it has no class for.
encoder._schema = schema;
const sink = fs.createWriteStream(file);
encoder.pipe(sink);
sink.on('finish', () => console.log('ok'));
for (let i = 0; i < rows; ++i) encoder.write(row(i));
encoder.end();
