import { describe, expect, it } from 'vitest';
import type { FileInfo } from '../../lib/types';
import type { FilterKey } from '../../stores';
import { filterFiles, isSummaryCard, nearEnd, nextVisibleCount, sortFiles, PAGE_SIZE } from './pipeline';
import { timeOf } from '../../lib/format';

function entry(name: string, over: Partial<FileInfo> = {}): FileInfo {
  return {
    name,
    path: `/data/${name}`,
    size: 0,
    sizeStr: '0 Bytes',
    modTimeStr: '2024-01-01 00:00',
    type: 'File',
    isDir: false,
    icon: '',
    snippet: '',
    ...over,
  };
}

const names = (list: FileInfo[]) => list.map((f) => f.name);

describe('filterFiles', () => {
  const mixed = [
    entry('photos.png', { isDir: true }), // a folder named like an image
    entry('Holiday.JPG'),
    entry('scan.tiff'),
    entry('clip.MKV'),
    entry('talk.m4a'),
    entry('notes.md'),
    entry('report.pdf'),
    entry('archive.tar.gz'),
    entry('Makefile'),
    entry('png'), // no dot: no extension
    entry('src', { isDir: true }),
  ];

  it.each<[FilterKey, string[]]>([
    ['all', names(mixed)],
    ['images', ['Holiday.JPG', 'scan.tiff']],
    ['videos', ['clip.MKV']],
    ['audio', ['talk.m4a']],
    ['documents', ['notes.md', 'report.pdf']],
  ])('%s keeps %j', (filter, expected) => {
    expect(names(filterFiles(mixed, filter))).toEqual(expected);
  });

  it('drops every folder for a kind, so a folders-only answer filters to nothing', () => {
    const folders = [entry('a.png', { isDir: true }), entry('b', { isDir: true })];
    expect(filterFiles(folders, 'images')).toEqual([]);
    expect(filterFiles(folders, 'all')).toHaveLength(2);
  });

  it('hides a count card behind a kind filter', () => {
    const card = [entry('12 files', { type: 'Aggregate Card:Count', path: 'query:how many pdf' })];
    expect(isSummaryCard(filterFiles(card, 'all'))).toBe(true);
    expect(filterFiles(card, 'images')).toEqual([]);
  });
});

describe('sortFiles', () => {
  it('keeps arrival order for relevance and never reorders its input', () => {
    const input = [entry('b'), entry('a'), entry('c')];
    const snapshot = names(input);
    expect(names(sortFiles(input, 'relevance', 'desc'))).toEqual(['b', 'a', 'c']);
    sortFiles(input, 'name', 'asc');
    expect(names(input)).toEqual(snapshot);
  });

  it.each([
    // case and accents are ignored, so these tie and keep their arrival order
    ['asc', ['éclair', 'Eclair', 'apple', 'Zebra', 'banana'], ['apple', 'banana', 'éclair', 'Eclair', 'Zebra']],
    ['desc', ['éclair', 'Eclair', 'apple', 'Zebra', 'banana'], ['Zebra', 'éclair', 'Eclair', 'banana', 'apple']],
    // digits compare as numbers
    ['asc', ['report-10', 'report-2', 'report-1', 'Report-02b'], ['report-1', 'report-2', 'Report-02b', 'report-10']],
  ] as const)('name %s', (order, input, expected) => {
    expect(names(sortFiles(input.map((n) => entry(n)), 'name', order))).toEqual(expected);
  });

  it('compares sizes as numbers, not as their texts', () => {
    const list = [
      entry('nine', { size: 9, sizeStr: '9 Bytes' }),
      entry('big', { size: 10 * 1024 ** 3, sizeStr: '10.00 GB' }),
      entry('ten', { size: 10, sizeStr: '10 Bytes' }),
      entry('mid', { size: 2048, sizeStr: '2.00 KB' }),
    ];
    expect(names(sortFiles(list, 'size', 'asc'))).toEqual(['nine', 'ten', 'mid', 'big']);
    expect(names(sortFiles(list, 'size', 'desc'))).toEqual(['big', 'mid', 'ten', 'nine']);
  });

  it('orders dates by instant across month and year boundaries', () => {
    const list = [
      entry('dec', { modTimeStr: '2023-12-31 23:59' }),
      entry('feb', { modTimeStr: '2024-02-01 00:00' }),
      entry('jan-late', { modTimeStr: '2024-01-09 10:05' }),
      entry('jan-early', { modTimeStr: '2024-01-09 09:59' }),
    ];
    expect(names(sortFiles(list, 'date', 'asc'))).toEqual(['dec', 'jan-early', 'jan-late', 'feb']);
    expect(names(sortFiles(list, 'date', 'desc'))).toEqual(['feb', 'jan-late', 'jan-early', 'dec']);
  });

  it('treats unreadable dates as equal to everything', () => {
    const list = [entry('x', { modTimeStr: '' }), entry('y', { modTimeStr: 'yesterday-ish' }), entry('z', { modTimeStr: '-' })];
    expect(names(sortFiles(list, 'date', 'asc'))).toEqual(['x', 'y', 'z']);
    expect(names(sortFiles(list, 'date', 'desc'))).toEqual(['x', 'y', 'z']);
  });

  it('sorts by the kind the views show, whatever type text the backend sent', () => {
    const list = [
      entry('a.go', { type: 'Source Code File' }),
      entry('b', { type: 'file', isDir: true }),
      entry('c.pdf', { type: 'PDF Document' }),
      entry('d.GO', { type: 'GO File' }),
    ];
    // "Folder", "GO File", "GO File", "PDF File"
    expect(names(sortFiles(list, 'type', 'asc'))).toEqual(['b', 'a.go', 'd.GO', 'c.pdf']);
  });

  it('sorts by location, then name, so the files of one folder stay together in natural order', () => {
    const list = [
      entry('n-10', { path: '/b/n-10' }),
      entry('z', { path: '/a/z' }),
      entry('n-9', { path: '/b/n-9' }),
      entry('top', { path: '/top' }),
    ];
    expect(names(sortFiles(list, 'location', 'asc'))).toEqual(['top', 'z', 'n-9', 'n-10']);
  });
});

describe('timeOf', () => {
  it.each([
    ['2024-03-05 14:07', new Date(2024, 2, 5, 14, 7).getTime()],
    ['2024-02-29 00:00', new Date(2024, 1, 29).getTime()],
    ['2023-02-29 00:00', NaN], // no such day
    ['', NaN],
    ['not a date', NaN],
  ])('%j', (text, expected) => {
    expect(timeOf(text)).toEqual(expected);
  });
});

describe('paging', () => {
  it('grows a 350-entry list by 100 up to its length', () => {
    const steps = [PAGE_SIZE];
    while (steps[steps.length - 1] < 350) steps.push(nextVisibleCount(steps[steps.length - 1], 350));
    expect(steps).toEqual([100, 200, 300, 350]);
    expect(nextVisibleCount(350, 350)).toBe(350);
  });

  it.each([
    [0, 500, 1000, false], // at the top of a long box
    [300, 500, 1000, true], // exactly 200 px from the end
    [299, 500, 1000, false],
    [0, 500, 400, true], // content shorter than the box
  ])('nearEnd(top %i, view %i, content %i) is %s', (top, view, content, expected) => {
    expect(nearEnd(top, view, content)).toBe(expected);
  });
});
