// Writes one workbook in the format named by argv[3] (xlsx, xlsx-sst, xls or ods) to argv[2]: a sheet
// "Data" with a header row, mixed cells and an empty row, after a sheet "First".
import * as fs from 'node:fs';
import * as XLSX from 'xlsx';

const wb = XLSX.utils.book_new();
XLSX.utils.book_append_sheet(wb, XLSX.utils.aoa_to_sheet([['x']]), 'First');
const data = XLSX.utils.aoa_to_sheet([
  ['id', 'name', 'ok', 'when'],
  [1, 'é ✓ <&>', true, new Date(Date.UTC(2024, 0, 2, 12))],
  [],
  [-2.5, ' two\nlines ', false, null],
]);
data['!ref'] = 'A1:D4';
XLSX.utils.book_append_sheet(wb, data, 'Data');
const kind = process.argv[3];
const bookType = kind === 'ods' ? 'ods' : kind === 'xls' ? 'biff8' : 'xlsx';
fs.writeFileSync(process.argv[2], XLSX.write(wb, { type: 'buffer', bookType, bookSST: kind === 'xlsx-sst' || kind === 'xls' }));
