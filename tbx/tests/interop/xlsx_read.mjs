// Prints the sheet names of a workbook and, for its first sheet, every cell as
// "address type value" on a line of its own, in row order.
import * as fs from 'node:fs';
import * as XLSX from 'xlsx';

const wb = XLSX.read(fs.readFileSync(process.argv[2]), { type: 'buffer' });
const lines = [wb.SheetNames.join(',')];
const sheet = wb.Sheets[wb.SheetNames[0]];
const range = XLSX.utils.decode_range(sheet['!ref'] ?? 'A1:A1');
for (let r = range.s.r; r <= range.e.r; ++r) {
  for (let c = range.s.c; c <= range.e.c; ++c) {
    const address = XLSX.utils.encode_cell({ r, c });
    const cell = sheet[address];
    if (cell) lines.push(`${address} ${cell.t} ${JSON.stringify(cell.v)}`);
  }
}
console.log(lines.join('\n'));
