import { describe, expect, it } from 'vitest';
import {
  defaultOptionValues,
  extensionOf,
  findFormatByExtension,
  findFormatById,
  formats,
  hasVisibleReadOptions,
  hasVisibleWriteOptions,
  inputFormats,
  outputFormats,
  resolveFormats,
  sentFormatId,
  type FormatDefinition,
} from './formats';
import { valuesForEntry } from './components/OptionsForm';

const entry = (id: string): FormatDefinition => {
  const f = findFormatById(id);
  if (f === undefined) throw new Error(`no format ${id}`);
  return f;
};
const keys = (m: object | null) => (m === null ? null : Object.keys(m));

describe('format table', () => {
  it('has the 23 entries in order', () => {
    expect(formats().map((f) => f.id)).toEqual([
      'csv', 'excel', 'json', 'ndjson', 'jsonl', 'xls', 'xlsx', 'ods', 'tsv', 'html', 'xml', 'parquet', 'arrow',
      'avro', 'avro-schema', 'sql', 'sqlite', 'mysql', 'postgres', 'markdown', 'pdf', 'txt', 'latex',
    ]);
  });

  it('builds the two menus', () => {
    expect(inputFormats().map((f) => f.id)).toEqual([
      'csv', 'excel', 'json', 'ndjson', 'jsonl', 'xls', 'xlsx', 'ods', 'tsv', 'parquet', 'arrow', 'avro', 'txt',
    ]);
    expect(outputFormats().map((f) => f.id)).toEqual([
      'csv', 'excel', 'json', 'ndjson', 'jsonl', 'tsv', 'html', 'xml', 'parquet', 'arrow', 'avro', 'avro-schema',
      'sql', 'sqlite', 'mysql', 'postgres', 'markdown', 'pdf', 'txt', 'latex',
    ]);
  });

  it('overlays variants on their base, keeping the base order', () => {
    const tsv = entry('tsv');
    expect(keys(tsv.readOptions)).toEqual(['delimiter', 'has_headers', 'encoding']);
    expect(tsv.readOptions!.delimiter).toEqual({ type: 'hidden', value: '\t' });
    expect(tsv.writeOptions).toEqual({ delimiter: { type: 'hidden', value: '\t' } });
    expect(keys(entry('ndjson').readOptions)).toEqual(['flatten_objects', 'mode']);
    expect(keys(entry('xls').readOptions)).toEqual(['format', 'sheet_name']);
    expect(entry('xls').writeOptions).toBeNull();
    expect(entry('avro-schema').readOptions).toBeNull();
    expect(entry('txt').readOptions).toEqual(entry('csv').readOptions);
    expect(entry('txt').writeOptions).toEqual(entry('csv').writeOptions);
    expect(keys(entry('mysql').writeOptions)).toEqual(['syntax', 'table_name', 'create_table']);
  });

  it('inherits isPlainText unless the variant sets it', () => {
    const plain = Object.fromEntries(formats().map((f) => [f.id, f.isPlainText]));
    expect(plain).toMatchObject({
      ndjson: true, jsonl: true, tsv: true, mysql: true, postgres: true, txt: true, sqlite: false, xls: false,
      'avro-schema': true, parquet: false,
    });
  });

  it('sends the base id of a variant', () => {
    const sent = new Set(inputFormats().map(sentFormatId));
    expect([...sent]).toEqual(['csv', 'excel', 'json', 'parquet', 'arrow', 'avro']);
    expect([...new Set(outputFormats().map(sentFormatId))]).toEqual([
      'csv', 'excel', 'json', 'html', 'xml', 'parquet', 'arrow', 'avro', 'sql', 'markdown', 'pdf', 'latex',
    ]);
  });

  it.each([
    [[{ id: 'a', extends: 'missing' }], 'Format a extends missing which does not exist or extends another format'],
    [
      [
        { id: 'base', title: 'B', extension: 'b', isPlainText: true, readOptions: {}, writeOptions: {} },
        { id: 'mid', extends: 'base' },
        { id: 'leaf', extends: 'mid' },
      ],
      'Format leaf extends mid which does not exist or extends another format',
    ],
  ])('rejects a defective table (%#)', (table, message) => {
    expect(() => resolveFormats(table)).toThrow(message);
  });

  it('tells whether a format has visible options', () => {
    expect(hasVisibleReadOptions(entry('parquet'))).toBe(false);
    expect(hasVisibleWriteOptions(entry('excel'))).toBe(false);
    expect(hasVisibleWriteOptions(entry('tsv'))).toBe(false);
    expect(hasVisibleWriteOptions(entry('avro-schema'))).toBe(false);
    expect(hasVisibleReadOptions(entry('tsv'))).toBe(true);
    expect(hasVisibleWriteOptions(entry('html'))).toBe(false);
    expect(hasVisibleReadOptions(entry('html'))).toBe(false);
  });
});

describe('findFormatByExtension', () => {
  it.each([
    ['csv', 'csv'],
    ['xlsx', 'excel'],
    ['xls', 'xls'],
    ['ods', 'ods'],
    ['tsv', 'tsv'],
    ['txt', 'txt'],
    ['ndjson', 'ndjson'],
    ['jsonl', 'jsonl'],
    ['sql', undefined],
    ['html', undefined],
    ['XLSX', undefined],
    ['csv?x=1', undefined],
  ])('%s finds %s', (ext, id) => {
    expect(findFormatByExtension(ext)?.id).toBe(id);
  });

  it.each([
    ['/data/a.tsv', 'tsv'],
    ['/data/REPORT.XLSX', 'XLSX'],
    ['https://example.com/data.csv?x=1', 'csv?x=1'],
    ['noextension', 'noextension'],
    ['/dir.d/file', 'd/file'],
  ])('extension of %s is %s', (path, ext) => {
    expect(extensionOf(path)).toBe(ext);
  });
});

describe('defaultOptionValues', () => {
  it.each([
    ['csv', 'read', { delimiter: ',', has_headers: true, encoding: null }],
    ['pdf', 'write', { page_size: 'A4', orientation: 'Landscape', margin: 10 }],
    ['latex', 'write', { header: true, caption: '', label: '' }],
    ['excel', 'read', { format: 'xlsx', sheet_name: null }],
    ['ndjson', 'read', { flatten_objects: true, mode: 'ndjson' }],
    ['sql', 'write', { syntax: 'postgres', table_name: 'mytable', create_table: true }],
    ['avro-schema', 'write', { only_schema: true }],
    ['parquet', 'read', {}],
    ['html', 'read', {}],
  ] as const)('%s %s', (id, direction, expected) => {
    expect(defaultOptionValues(entry(id), direction)).toEqual(expected);
  });

  it('maps an empty select default to null', () => {
    const [f] = resolveFormats([
      {
        id: 'x', title: 'X', extension: 'x', isPlainText: false, writeOptions: null,
        readOptions: { s: { type: 'select', title: 'S', required: false, default: '', options: [] } },
      },
    ]);
    expect(defaultOptionValues(f, 'read')).toEqual({ s: null });
  });
});

describe('values when a format is chosen', () => {
  it.each([
    ['ndjson', 'write', { mode: 'pretty' }, { mode: 'ndjson' }],
    ['tsv', 'write', { delimiter: ';' }, { delimiter: '\t' }],
    ['xls', 'read', { format: 'xlsx', sheet_name: 'S' }, { format: 'xls', sheet_name: 'S' }],
    ['mysql', 'write', { syntax: 'postgres', table_name: 't', create_table: true }, { syntax: 'mysql', table_name: 't', create_table: true }],
    ['avro-schema', 'write', { only_schema: false }, { only_schema: true }],
    ['csv', 'write', { delimiter: '\t' }, { delimiter: '\t' }],
    ['json', 'read', { delimiter: ',', has_headers: true, encoding: null }, { delimiter: ',', has_headers: true, encoding: null, flatten_objects: true }],
    ['parquet', 'read', { delimiter: ';' }, { delimiter: ';' }],
  ] as const)('%s %s after %j', (id, direction, current, expected) => {
    expect(valuesForEntry(entry(id), direction, current)).toEqual(expected);
  });
});
