// Draws the application icon (a table on a blue tile) and writes the bundle's icon files:
// PNGs at 32, 128 and 256 pixels, an .ico and an .icns holding PNGs. Run: node make-icons.mjs
import { writeFileSync } from 'node:fs';
import { deflateSync } from 'node:zlib';

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
const crc32 = (buf) => {
  let c = 0xffffffff;
  for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
};
const chunk = (type, data) => {
  const out = Buffer.alloc(12 + data.length);
  out.writeUInt32BE(data.length, 0);
  out.write(type, 4, 'ascii');
  data.copy(out, 8);
  out.writeUInt32BE(crc32(out.subarray(4, 8 + data.length)), 8 + data.length);
  return out;
};
function png(size, rgba) {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(size, 0);
  ihdr.writeUInt32BE(size, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 6; // RGBA
  const raw = Buffer.alloc(size * (size * 4 + 1));
  for (let y = 0; y < size; y++) rgba.copy(raw, y * (size * 4 + 1) + 1, y * size * 4, (y + 1) * size * 4);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(raw, { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

// Colour of the point (u, v) in the unit square, or null outside the tile.
function shade(u, v) {
  const r = 0.18, m = 0.04;
  const dx = Math.max(m + r - u, 0, u - (1 - m - r)), dy = Math.max(m + r - v, 0, v - (1 - m - r));
  if (dx * dx + dy * dy > r * r || u < m || u > 1 - m || v < m || v > 1 - m) return null;
  const t = v;
  const tile = [37 + (29 - 37) * t, 99 + (78 - 99) * t, 235 + (216 - 235) * t];
  // The table: a white sheet with a header row and grid lines.
  const x0 = 0.22, x1 = 0.78, y0 = 0.25, y1 = 0.75;
  if (u >= x0 && u <= x1 && v >= y0 && v <= y1) {
    const line = 0.025;
    const header = v < y0 + 0.13;
    const col = [x0 + (x1 - x0) / 3, x0 + (2 * (x1 - x0)) / 3].some((x) => Math.abs(u - x) < line / 2);
    const row = [y0 + 0.13, y0 + 0.255, y0 + 0.38].some((y) => Math.abs(v - y) < line / 2);
    if (header) return [219, 234, 254];
    if (col || row) return [147, 197, 253];
    return [255, 255, 255];
  }
  return tile;
}

function draw(size) {
  const ss = 4;
  const out = Buffer.alloc(size * size * 4);
  for (let y = 0; y < size; y++)
    for (let x = 0; x < size; x++) {
      let r = 0, g = 0, b = 0, a = 0;
      for (let sy = 0; sy < ss; sy++)
        for (let sx = 0; sx < ss; sx++) {
          const c = shade((x + (sx + 0.5) / ss) / size, (y + (sy + 0.5) / ss) / size);
          if (c) { r += c[0]; g += c[1]; b += c[2]; a += 1; }
        }
      const i = (y * size + x) * 4;
      if (a > 0) { out[i] = r / a; out[i + 1] = g / a; out[i + 2] = b / a; }
      out[i + 3] = Math.round((255 * a) / (ss * ss));
    }
  return png(size, out);
}

const p32 = draw(32), p128 = draw(128), p256 = draw(256);
writeFileSync('32x32.png', p32);
writeFileSync('128x128.png', p128);
writeFileSync('128x128@2x.png', p256);

// .ico: a directory of PNG images.
const images = [[32, p32], [128, p128], [256, p256]];
const head = Buffer.alloc(6 + 16 * images.length);
head.writeUInt16LE(0, 0); head.writeUInt16LE(1, 2); head.writeUInt16LE(images.length, 4);
let offset = head.length;
images.forEach(([s, data], i) => {
  const e = 6 + 16 * i;
  head[e] = s >= 256 ? 0 : s; head[e + 1] = s >= 256 ? 0 : s;
  head.writeUInt16LE(1, e + 4); head.writeUInt16LE(32, e + 6);
  head.writeUInt32LE(data.length, e + 8); head.writeUInt32LE(offset, e + 12);
  offset += data.length;
});
writeFileSync('icon.ico', Buffer.concat([head, ...images.map(([, d]) => d)]));

// .icns: PNG entries ic07 (128) and ic08 (256).
const entries = [['ic07', p128], ['ic08', p256]].map(([type, data]) => {
  const h = Buffer.alloc(8); h.write(type, 0, 'ascii'); h.writeUInt32BE(8 + data.length, 4);
  return Buffer.concat([h, data]);
});
const body = Buffer.concat(entries);
const icnsHead = Buffer.alloc(8); icnsHead.write('icns', 0, 'ascii'); icnsHead.writeUInt32BE(8 + body.length, 4);
writeFileSync('icon.icns', Buffer.concat([icnsHead, body]));
