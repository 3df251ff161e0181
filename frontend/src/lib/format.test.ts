import { describe, expect, it } from 'vitest';
import { dateText, extensionOf, groupDigits, sizeText, typeText } from './format';

describe('sizeText', () => {
  it.each([
    [0, '0 B'],
    [1, '1 B'],
    [1023, '1023 B'],
    [1024, '1 KB'],
    [1536, '1.5 KB'],
    [1048576, '1 MB'],
    [1073741824 * 2.25, '2.25 GB'],
    [1099511627776 * 3, '3 TB'],
    // Rounded to two decimals, trailing zeros dropped.
    [1024 * 1.999, '2 KB'],
    [1024 * 10.1, '10.1 KB'],
    // Past the largest unit the value grows instead of the unit.
    [1099511627776 * 2048, '2048 TB'],
    // Nothing sensible to show.
    [-5, '0 B'],
    [0.5, '0 B'],
    [Number.NaN, '0 B'],
  ])('sizeText(%d) is %j', (bytes, text) => {
    expect(sizeText(bytes)).toBe(text);
  });
});

describe('typeText', () => {
  it.each([
    ['report.pdf', false, 'PDF File'],
    ['archive.tar.gz', false, 'GZ File'],
    ['Makefile', false, 'File'],
    ['trailing.', false, 'FILE File'],
    ['.bashrc', false, 'BASHRC File'],
    ['photos.png', true, 'Folder'],
    ['Documents', true, 'Folder'],
  ])('typeText(%j, %j) is %j', (name, isDir, text) => {
    expect(typeText(name, isDir)).toBe(text);
  });
});

describe('dateText', () => {
  it.each(['', '-'])('shows %j as "-"', (text) => {
    expect(dateText(text)).toBe('-');
  });

  it('writes an RFC 3339 time in the locale with date and hours and minutes', () => {
    const text = '2024-03-05T14:07:00Z';
    const shown = dateText(text, 'en-US');
    const local = new Date(text);
    expect(shown).toContain(String(local.getFullYear()));
    expect(shown).toContain(`${local.getMonth() + 1}/${local.getDate()}/`);
    expect(shown).toContain(String(local.getMinutes()).padStart(2, '0'));
    expect(shown).not.toContain(':00 '); // no seconds
  });

  it('leaves a text that is not a date as it is', () => {
    expect(dateText('yesterday-ish')).toBe('yesterday-ish');
  });
});

describe('groupDigits and extensionOf', () => {
  it.each([
    [0, 'en-US', '0'],
    [12000, 'en-US', '12,000'],
    [1234567, 'de-DE', '1.234.567'],
    [2999.6, 'en-US', '3,000'],
  ])('groupDigits(%d, %s) is %j', (n, locale, text) => {
    expect(groupDigits(n, locale)).toBe(text);
  });

  it.each([
    ['a.ZIP', 'zip'],
    ['a.tar.gz', 'gz'],
    ['noext', ''],
    ['dot.', ''],
  ])('extensionOf(%j) is %j', (name, ext) => {
    expect(extensionOf(name)).toBe(ext);
  });
});
