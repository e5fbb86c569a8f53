// The formats the page offers, their option fields, and the variants (TSV is CSV with a fixed tab,
// MySQL is SQL with a fixed dialect, ...). A variant sends its base format's id plus fixed values.

export type OptionValue = string | boolean | number | null;
export type OptionValues = Record<string, OptionValue>;

export interface SelectChoice {
  value: string | null;
  label: string;
}

export type OptionDefinition =
  | { type: 'select'; title: string; required: boolean; default: string | null; options: SelectChoice[] }
  | { type: 'text'; title: string; required: boolean; default?: string }
  | { type: 'number'; title: string; required: boolean; default?: number; min?: number; max?: number }
  | { type: 'checkbox'; title: string; required: boolean; default?: boolean }
  | { type: 'hidden'; value: string | boolean };

// Insertion order is display order (every key is an identifier, so objects keep it).
export type OptionMap = Record<string, OptionDefinition>;

export type Direction = 'read' | 'write';

export interface FormatDefinition {
  id: string;
  title: string;
  extension: string;
  isPlainText: boolean;
  readOptions: OptionMap | null;
  writeOptions: OptionMap | null;
  extends?: string;
}

// A table row as written: a variant names its base and gives only what differs.
export type FormatEntry =
  | FormatDefinition
  | ({ id: string; extends: string } & Partial<Omit<FormatDefinition, 'id' | 'extends'>>);

const TAB = '\t';

const hidden = (value: string | boolean): OptionDefinition => ({ type: 'hidden', value });

const csvRead: OptionMap = {
  delimiter: {
    type: 'select',
    title: 'Delimiter',
    required: true,
    default: ',',
    options: [
      { value: ',', label: 'Comma' },
      { value: TAB, label: 'Tab' },
      { value: ';', label: 'Semicolon' },
      { value: '|', label: 'Pipe' },
    ],
  },
  has_headers: { type: 'checkbox', title: 'Has headers', required: false, default: true },
  encoding: {
    type: 'select',
    title: 'Encoding',
    required: false,
    default: null,
    options: [
      { value: null, label: 'Auto-detect' },
      { value: 'UTF-8', label: 'UTF-8' },
      { value: 'UTF-16LE', label: 'UTF-16 Little-Endian' },
      { value: 'UTF-16BE', label: 'UTF-16 Big-Endian' },
      { value: 'windows-1252', label: 'Windows-1252' },
      { value: 'ISO-8859-1', label: 'Latin1 (ISO-8859-1)' },
    ],
  },
};

const csvWrite: OptionMap = {
  delimiter: {
    type: 'select',
    title: 'Delimiter',
    required: true,
    default: ',',
    options: [
      { value: ',', label: 'Comma' },
      { value: ';', label: 'Semicolon' },
      { value: TAB, label: 'Tab' },
      { value: '|', label: 'Pipe' },
    ],
  },
};

export const FORMAT_TABLE: readonly FormatEntry[] = [
  { id: 'csv', title: 'CSV', extension: 'csv', isPlainText: true, readOptions: csvRead, writeOptions: csvWrite },
  {
    id: 'excel',
    title: 'Excel',
    extension: 'xlsx',
    isPlainText: false,
    readOptions: {
      format: {
        type: 'select',
        title: 'Excel Format',
        required: true,
        default: 'xlsx',
        options: [
          { value: 'xlsx', label: 'XLSX' },
          { value: 'xls', label: 'XLS' },
          { value: 'ods', label: 'ODS' },
        ],
      },
      sheet_name: { type: 'text', title: 'Sheet name', required: true },
    },
    writeOptions: {},
  },
  {
    id: 'json',
    title: 'JSON',
    extension: 'json',
    isPlainText: true,
    readOptions: { flatten_objects: { type: 'checkbox', title: 'Flatten objects', required: false, default: true } },
    writeOptions: {
      mode: {
        type: 'select',
        title: 'Mode',
        required: true,
        default: 'normal',
        options: [
          { value: 'normal', label: 'JSON Array (minified)' },
          { value: 'ndjson', label: 'Newline delimited (ndjson)' },
          { value: 'pretty', label: 'JSON Array (pretty)' },
        ],
      },
    },
  },
  {
    id: 'ndjson',
    title: 'NDJSON',
    extension: 'ndjson',
    extends: 'json',
    readOptions: { mode: hidden('ndjson') },
    writeOptions: { mode: hidden('ndjson') },
  },
  {
    id: 'jsonl',
    title: 'JSONLines',
    extension: 'jsonl',
    extends: 'json',
    readOptions: { mode: hidden('ndjson') },
    writeOptions: { mode: hidden('ndjson') },
  },
  { id: 'xls', title: 'XLS', extension: 'xls', extends: 'excel', readOptions: { format: hidden('xls') } },
  { id: 'xlsx', title: 'XLSX', extension: 'xlsx', extends: 'excel', readOptions: { format: hidden('xlsx') } },
  { id: 'ods', title: 'ODS', extension: 'ods', extends: 'excel', readOptions: { format: hidden('ods') } },
  {
    id: 'tsv',
    title: 'TSV',
    extension: 'tsv',
    extends: 'csv',
    readOptions: { delimiter: hidden(TAB) },
    writeOptions: { delimiter: hidden(TAB) },
  },
  { id: 'html', title: 'HTML Table', extension: 'html', isPlainText: true, readOptions: null, writeOptions: {} },
  { id: 'xml', title: 'XML', extension: 'xml', isPlainText: true, readOptions: null, writeOptions: {} },
  { id: 'parquet', title: 'Parquet', extension: 'parquet', isPlainText: false, readOptions: {}, writeOptions: {} },
  { id: 'arrow', title: 'Arrow', extension: 'arrow', isPlainText: false, readOptions: {}, writeOptions: {} },
  {
    id: 'avro',
    title: 'Avro',
    extension: 'avro',
    isPlainText: false,
    readOptions: {},
    writeOptions: { only_schema: { type: 'checkbox', title: 'Only schema', required: false, default: false } },
  },
  {
    id: 'avro-schema',
    title: 'Avro schema',
    extension: 'avsc',
    isPlainText: true,
    extends: 'avro',
    readOptions: null,
    writeOptions: { only_schema: hidden(true) },
  },
  {
    id: 'sql',
    title: 'SQL',
    extension: 'sql',
    isPlainText: true,
    readOptions: null,
    writeOptions: {
      syntax: {
        type: 'select',
        title: 'Syntax',
        required: true,
        default: 'postgres',
        options: [
          { value: 'postgres', label: 'PostgreSQL' },
          { value: 'mysql', label: 'MySQL' },
          { value: 'sqlite', label: 'SQLite' },
        ],
      },
      table_name: { type: 'text', title: 'Table name', required: true, default: 'mytable' },
      create_table: { type: 'checkbox', title: 'Create table', required: false, default: true },
    },
  },
  { id: 'sqlite', title: 'SQLite', extension: 'sql', isPlainText: false, extends: 'sql', writeOptions: { syntax: hidden('sqlite') } },
  { id: 'mysql', title: 'MySQL', extension: 'sql', extends: 'sql', writeOptions: { syntax: hidden('mysql') } },
  { id: 'postgres', title: 'PostgreSQL', extension: 'sql', extends: 'sql', writeOptions: { syntax: hidden('postgres') } },
  {
    id: 'markdown',
    title: 'Markdown Table',
    extension: 'md',
    isPlainText: true,
    readOptions: null,
    writeOptions: { header: { type: 'checkbox', title: 'Include header', required: false, default: true } },
  },
  {
    id: 'pdf',
    title: 'PDF',
    extension: 'pdf',
    isPlainText: false,
    readOptions: null,
    writeOptions: {
      page_size: {
        type: 'select',
        title: 'Page Size',
        required: true,
        default: 'A4',
        options: [
          { value: 'A4', label: 'A4' },
          { value: 'Letter', label: 'Letter' },
          { value: 'Legal', label: 'Legal' },
        ],
      },
      orientation: {
        type: 'select',
        title: 'Orientation',
        required: true,
        default: 'Landscape',
        options: [
          { value: 'Portrait', label: 'Portrait' },
          { value: 'Landscape', label: 'Landscape' },
        ],
      },
      margin: { type: 'number', title: 'Margin (mm)', required: true, default: 10, min: 0, max: 50 },
    },
  },
  { id: 'txt', title: 'TXT', extension: 'txt', extends: 'csv', readOptions: {}, writeOptions: {} },
  {
    id: 'latex',
    title: 'LaTeX Table',
    extension: 'tex',
    isPlainText: true,
    readOptions: null,
    writeOptions: {
      header: { type: 'checkbox', title: 'Include Header Row', required: false, default: true },
      caption: { type: 'text', title: 'Table Caption', required: false, default: '' },
      label: { type: 'text', title: 'Table Label', required: false, default: '' },
    },
  },
];

// A variant's map: null when it gives none, else the base's overlaid key by key (a replaced key
// keeps its place, new keys follow).
function overlayOptions(base: OptionMap | null, own: OptionMap | null | undefined): OptionMap | null {
  if (own == null || base == null) return own ?? null;
  return { ...base, ...own };
}

// Resolves every variant against its base. Throws on a defective table (a missing base, or a base
// that is itself a variant): the page cannot work without a sound table.
export function resolveFormats(table: readonly FormatEntry[]): FormatDefinition[] {
  const byId = new Map(table.map((e) => [e.id, e]));
  return table.map((entry) => {
    if (entry.extends === undefined) return entry as FormatDefinition;
    const base = byId.get(entry.extends);
    if (base === undefined || base.extends !== undefined) {
      throw new Error(`Format ${entry.id} extends ${entry.extends} which does not exist or extends another format`);
    }
    const b = base as FormatDefinition;
    return {
      ...b,
      ...entry,
      readOptions: overlayOptions(b.readOptions, entry.readOptions),
      writeOptions: overlayOptions(b.writeOptions, entry.writeOptions),
    } as FormatDefinition;
  });
}

// Checked when the page starts; a thrown message is shown instead of the screen.
let resolved: FormatDefinition[] | undefined;
export function formats(): FormatDefinition[] {
  resolved ??= resolveFormats(FORMAT_TABLE);
  return resolved;
}

export const inputFormats = (): FormatDefinition[] => formats().filter((f) => f.readOptions !== null);
export const outputFormats = (): FormatDefinition[] => formats().filter((f) => f.writeOptions !== null);

export function findFormatById(id: string): FormatDefinition | undefined {
  return formats().find((f) => f.id === id);
}

// Case-sensitive on purpose: "REPORT.XLSX" is not taken for a workbook.
export function findFormatByExtension(extension: string): FormatDefinition | undefined {
  return formats().find((f) => f.readOptions !== null && f.extension === extension);
}

// The id the backend knows: variants travel as their base format.
export const sentFormatId = (f: FormatDefinition): string => f.extends ?? f.id;

export const optionsOf = (f: FormatDefinition, direction: Direction): OptionMap | null =>
  direction === 'read' ? f.readOptions : f.writeOptions;

const hasVisible = (map: OptionMap | null): boolean =>
  map !== null && Object.values(map).some((o) => o.type !== 'hidden');
export const hasVisibleReadOptions = (f: FormatDefinition): boolean => hasVisible(f.readOptions);
export const hasVisibleWriteOptions = (f: FormatDefinition): boolean => hasVisible(f.writeOptions);

export function defaultOptionValues(f: FormatDefinition, direction: Direction): OptionValues {
  const values: OptionValues = {};
  for (const [key, option] of Object.entries(optionsOf(f, direction) ?? {})) {
    if (option.type === 'hidden') values[key] = option.value;
    else if (option.type === 'select' && option.default === '') values[key] = null;
    else values[key] = option.default ?? null;
  }
  return values;
}

// The text after the last "." (a text without one is its own extension).
export const extensionOf = (pathOrUrl: string): string => pathOrUrl.slice(pathOrUrl.lastIndexOf('.') + 1);
