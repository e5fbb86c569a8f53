// Reads an Arrow IPC file with the independent implementation and prints its schema, batch
// lengths and rows as one canonical JSON line:
//   {"fields":[{"name","type","nullable"}],"batches":[n...],"rows":[{name: value}...]}
// Types: Null, Bool, Int(bits,signed), Float(precision), Utf8, Binary, Decimal(bits,p,s),
// Timestamp(unit,zone), Time(unit,bits), List<item>, Struct<name:type,...>. Values: integers,
// decimals (unscaled) and 64-bit times as decimal strings, binary as hex, others as JSON.
import { readFileSync } from 'node:fs';
import { DataType, TimeUnit, tableFromIPC } from 'apache-arrow';

const table = tableFromIPC(readFileSync(process.argv[2]));

function typeName(t) {
  if (DataType.isNull(t)) return 'Null';
  if (DataType.isBool(t)) return 'Bool';
  if (DataType.isInt(t)) return `Int(${t.bitWidth},${t.isSigned})`;
  if (DataType.isFloat(t)) return `Float(${t.precision})`;
  if (DataType.isUtf8(t)) return 'Utf8';
  if (DataType.isBinary(t)) return 'Binary';
  if (DataType.isDecimal(t)) return `Decimal(${t.bitWidth},${t.precision},${t.scale})`;
  if (DataType.isTimestamp(t)) return `Timestamp(${TimeUnit[t.unit]},${t.timezone ?? ''})`;
  if (DataType.isTime(t)) return `Time(${TimeUnit[t.unit]},${t.bitWidth})`;
  if (DataType.isList(t)) return `List<${field(t.children[0])}>`;
  if (DataType.isStruct(t)) return `Struct<${t.children.map(field).join(',')}>`;
  return `Other(${String(t)})`;
}
const field = (f) => `${JSON.stringify(f.name)}:${typeName(f.type)}${f.nullable ? '?' : ''}`;

function value(t, v) {
  if (v === null || v === undefined) return null;
  if (DataType.isInt(t) || (DataType.isTime(t) && t.bitWidth === 64)) return String(v);
  if (DataType.isDecimal(t)) {
    const words = Array.from(v);
    let n = 0n;
    for (let i = words.length - 1; i >= 0; i--) n = (n << 32n) | BigInt(words[i] >>> 0);
    if (words[words.length - 1] & 0x80000000) n -= 1n << BigInt(32 * words.length);
    return n.toString();
  }
  if (DataType.isBinary(t)) return Buffer.from(v).toString('hex');
  if (DataType.isList(t)) {
    const out = [];
    for (let i = 0; i < v.length; i++) out.push(value(t.children[0].type, v.get(i)));
    return out;
  }
  if (DataType.isStruct(t)) {
    const out = {};
    for (const f of t.children) out[f.name] = value(f.type, v[f.name]);
    return out;
  }
  return v;
}

const fields = table.schema.fields;
const rows = [];
for (const batch of table.batches) {
  for (let r = 0; r < batch.numRows; r++) {
    const row = {};
    fields.forEach((f, i) => { row[f.name] = value(f.type, batch.getChildAt(i).get(r)); });
    rows.push(row);
  }
}
console.log(JSON.stringify({
  fields: fields.map(field),
  batches: table.batches.map((b) => b.numRows),
  rows,
}));
