import { describe, expect, it } from 'vitest';
import { findFormatById, type OptionMap, type OptionValues } from './formats';
import { validateOptions } from './validation';

const readOf = (id: string) => findFormatById(id)!.readOptions;
const writeOf = (id: string) => findFormatById(id)!.writeOptions;

describe('validateOptions', () => {
  it.each([
    ['fresh CSV input', readOf('csv'), { delimiter: ',', has_headers: true, encoding: null }, {}],
    ['Excel without a sheet', readOf('excel'), { format: 'xlsx', sheet_name: null }, { sheet_name: 'This field is required' }],
    ['Excel with an empty sheet', readOf('excel'), { format: 'xlsx', sheet_name: '' }, { sheet_name: 'This field is required' }],
    ['Excel with a sheet', readOf('excel'), { format: 'xlsx', sheet_name: 'Sheet1' }, {}],
    ['margin 60', writeOf('pdf'), { page_size: 'A4', orientation: 'Landscape', margin: 60 }, { margin: 'Value must be at most 50' }],
    ['margin -1', writeOf('pdf'), { page_size: 'A4', orientation: 'Landscape', margin: -1 }, { margin: 'Value must be at least 0' }],
    ['margin cleared', writeOf('pdf'), { page_size: 'A4', orientation: 'Landscape', margin: null }, { margin: 'This field is required' }],
    ['margin 12.5', writeOf('pdf'), { page_size: 'A4', orientation: 'Landscape', margin: 12.5 }, {}],
    ['margin at the bounds', writeOf('pdf'), { page_size: 'A4', orientation: 'Landscape', margin: 50 }, {}],
    ['empty table name', writeOf('sql'), { syntax: 'postgres', table_name: '', create_table: true }, { table_name: 'This field is required' }],
    ['LaTeX empty caption', writeOf('latex'), { header: true, caption: '', label: '' }, {}],
    ['TSV hidden delimiter never checked', readOf('tsv'), { delimiter: 'nonsense', has_headers: true, encoding: null }, {}],
    ['no options', readOf('parquet'), { anything: 1 }, {}],
  ])('%s', (_name, options, values, expected) => {
    expect(validateOptions(options as OptionMap, values)).toEqual(expected);
  });

  it('lists the allowed values of a select, the tab as itself', () => {
    expect(validateOptions(readOf('csv'), { delimiter: null, has_headers: true, encoding: null })).toEqual({
      delimiter: 'Invalid value, please select one of `,`, `\t`, `;`, `|`',
    });
    expect(validateOptions(readOf('csv'), { delimiter: ':', has_headers: true, encoding: null })).toEqual({
      delimiter: 'Invalid value, please select one of `,`, `\t`, `;`, `|`',
    });
    expect(validateOptions(readOf('csv'), { delimiter: ',', has_headers: true, encoding: 'UTF-32' })).toEqual({
      encoding: 'Invalid value, please select one of `null`, `UTF-8`, `UTF-16LE`, `UTF-16BE`, `windows-1252`, `ISO-8859-1`',
    });
  });

  it.each([
    [{ c: { type: 'checkbox', title: 'C', required: true } }, { c: false }, { c: 'This field is required' }],
    [{ c: { type: 'checkbox', title: 'C', required: true } }, { c: true }, {}],
    [{ s: { type: 'select', title: 'S', required: true, default: null, options: [] } }, { s: '' }, { s: 'This field is required' }],
    [{ s: { type: 'select', title: 'S', required: false, default: null, options: [] } }, { s: 'x' }, {}],
    [{ n: { type: 'number', title: 'N', required: false } }, { n: null }, {}],
  ] as [OptionMap, OptionValues, Record<string, string>][])('kind rules %#', (options, values, expected) => {
    expect(validateOptions(options, values)).toEqual(expected);
  });
});
