// Reads an Avro container file with the independent implementation (avsc) and prints one JSON
// line: {"codec", "schema" (the writer schema as avsc parsed it), "values"}. Canonical values:
// longs as decimal strings, bytes and fixed as "hex:..", decimals as "dec:<unscaled>e-<scale>",
// timestamp-millis as "ts:<millis>", time-millis as "time:<millis>"; records as objects in
// field order, maps as objects in file order.
import avro from 'avsc';
import zlib from 'node:zlib';
import SnappyJS from 'snappyjs';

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

function unscaled(buf) {
  if (buf.length === 0) return 0n;
  let v = BigInt.asIntN(8, BigInt(buf[0]));
  for (let i = 1; i < buf.length; ++i) v = (v << 8n) | BigInt(buf[i]);
  return v;
}

class Decimal extends avro.types.LogicalType {
  constructor(attrs, opts) {
    super(attrs, opts);
    this.scale = attrs.scale || 0;
    this.precision = attrs.precision;
  }
  _fromValue(buf) { return `dec:${unscaled(buf)}e-${this.scale}`; }
  _toValue(v) { return v; }
}
class TimestampMillis extends avro.types.LogicalType {
  _fromValue(v) { return `ts:${v}`; }
  _toValue(v) { return v; }
}
class TimeMillis extends avro.types.LogicalType {
  _fromValue(v) { return `time:${v}`; }
  _toValue(v) { return v; }
}

// Snappy blocks end with the big-endian CRC-32 of the uncompressed data.
function unsnappy(buf, cb) {
  const data = Buffer.from(SnappyJS.uncompress(buf.subarray(0, buf.length - 4)));
  if (zlib.crc32(data) !== buf.readUInt32BE(buf.length - 4)) return cb(new Error('snappy checksum mismatch'));
  cb(null, data);
}

function canon(v) {
  if (v === null || v === undefined) return null;
  if (typeof v === 'bigint') return String(v);
  if (Buffer.isBuffer(v)) return `hex:${v.toString('hex')}`;
  if (Array.isArray(v)) return v.map(canon);
  if (typeof v === 'object') {
    const o = {};
    for (const k of Object.keys(v)) o[k] = canon(v[k]);
    return o;
  }
  return v;
}

const out = { codec: null, schema: null, values: [] };
avro
  .createFileDecoder(process.argv[2], {
    parseHook: (schema) =>
      avro.Type.forSchema(schema, {
        registry: { long: Long },
        logicalTypes: { decimal: Decimal, 'timestamp-millis': TimestampMillis, 'time-millis': TimeMillis },
      }),
    codecs: { null: (buf, cb) => cb(null, buf), deflate: zlib.inflateRaw, snappy: unsnappy },
  })
  .on('metadata', (type, codec) => {
    out.codec = codec;
    out.schema = type.schema({ exportAttrs: true });
  })
  .on('data', (v) => out.values.push(canon(v)))
  .on('error', (e) => {
    console.log(JSON.stringify({ error: String(e.message) }));
    process.exit(0);
  })
  .on('end', () => console.log(JSON.stringify(out)));
