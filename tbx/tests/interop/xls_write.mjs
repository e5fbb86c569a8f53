// Writes one larger workbook to argv[2] as argv[3] (xls or xlsx): sheets "First", "Data" and
// "Last"; "Data" has a header row and 2,500 rows of integers, floats, long and non-Latin texts,
// booleans, dates and empty cells, so that as xls its shared strings span CONTINUE records.
import * as fs from 'node:fs';
import * as XLSX from 'xlsx';

const rows = [['id', 'x', 'text', 'flag', 'when', 'sparse']];
for (let i = 0; i < 2500; ++i) {
  const text = i % 7 === 0 ? `long ${i} ` + 'ü€𝄞'.repeat(60 + (i % 50)) : i % 3 === 0 ? `Zeile ${i} – ✓` : `row ${i}`;
  rows.push([
    i - 1000,
    i % 4 === 0 ? null : i / 8 - 0.1,
    text,
    i % 5 === 0 ? null : i % 2 === 0,
    new Date(Date.UTC(2000, 0, 1 + i, i % 24, 30)),
    i % 11 === 0 ? `s${i}` : null,
  ]);
}
const wb = XLSX.utils.book_new();
XLSX.utils.book_append_sheet(wb, XLSX.utils.aoa_to_sheet([['only', 1]]), 'First');
XLSX.utils.book_append_sheet(wb, XLSX.utils.aoa_to_sheet(rows), 'Data');
XLSX.utils.book_append_sheet(wb, XLSX.utils.aoa_to_sheet([[true]]), 'Last');
const bookType = process.argv[3] === 'xls' ? 'biff8' : 'xlsx';
fs.writeFileSync(process.argv[2], XLSX.write(wb, { type: 'buffer', bookType, bookSST: true }));
