import { describe, expect, it } from 'vitest';
import { dateText, entryDate, entrySize, entryType, extensionOf, folderText, groupDigits, sizeText, typeText } from './format';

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

  it('writes every time form the backend sends as one local "YYYY-MM-DD HH:MM"', () => {
    const rfc = '2024-03-05T14:07:09Z';
    const d = new Date(rfc);
    const p = (n: number) => String(n).padStart(2, '0');
    const local = `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())} ${p(d.getHours())}:${p(d.getMinutes())}`;
    expect(dateText(rfc)).toBe(local);
    // A result's own local form stays the same; a date without a time gets midnight.
    expect(dateText('2024-03-05 09:41')).toBe('2024-03-05 09:41');
    expect(dateText('2024-03-05')).toBe('2024-03-05 00:00');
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

describe('one text per entry, whichever list it came from', () => {
  // The same file as a search result, a folder listing and a recent list send it.
  const fromSearch = { name: 'q.pdf', path: '/d/q.pdf', isDir: false, size: 1536, sizeStr: '1.50 KB', modTimeStr: '2024-03-05 09:41', type: 'PDF Document' };
  const fromListing = { ...fromSearch, sizeStr: '1.5 KB', modTimeStr: dateText(new Date(2024, 2, 5, 9, 41).toISOString()), type: 'PDF File' };
  const fromRecent = { ...fromSearch, sizeStr: '1.5 K', type: 'PDF File' };

  it('shows the same size, date and type for all three', () => {
    const shown = (e: typeof fromSearch) => [entrySize(e), entryDate(e), entryType(e)];
    expect(shown(fromSearch)).toEqual(['1.5 KB', '2024-03-05 09:41', 'PDF File']);
    expect(shown(fromListing)).toEqual(shown(fromSearch));
    expect(shown(fromRecent)).toEqual(shown(fromSearch));
  });

  it('gives a folder no size and the kind "Folder"', () => {
    const folder = { ...fromSearch, name: 'photos.png', isDir: true, size: 4096 };
    expect([entrySize(folder), entryType(folder)]).toEqual(['', 'Folder']);
  });

  it.each([
    ['/home/ann/docs/a.txt', '/home/ann/docs'],
    ['/a.txt', '/'],
    ['C:\\Users\\Ann\\a.txt', 'C:\\Users\\Ann'],
    ['C:\\a.txt', 'C:\\'],
    ['C:/Users/a.txt', 'C:/Users'],
    // On POSIX a backslash is part of a name.
    ['/srv/odd\\name.txt', '/srv'],
    ['bare.txt', ''],
  ])('folderText(%j) is %j', (path, folder) => {
    expect(folderText(path)).toBe(folder);
  });
});
