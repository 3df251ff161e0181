import { describe, expect, it } from 'vitest';
import { barPercent, countCardQuery, parseStats, statsRootLabel } from './cards';

describe('countCardQuery', () => {
  it.each([
    ['query:how many pdf files', 'pdf files'],
    ['query:HOW MANY Images modified today', 'Images modified today'],
    ['query:count of documents', 'documents'],
    ['query:total number of videos larger than 1mb', 'videos larger than 1mb'],
    ['query:number of folders', 'folders'],
    ['query:how much code', 'code'],
    ['query:  how many   go files  ', 'go files'],
    // whole words only: these are part of longer words and stay
    ['query:showmany files', 'showmany files'],
    ['query:how manyfiles', 'how manyfiles'],
    // every occurrence goes, wherever it stands
    ['query:pdf how many files count of', 'pdf  files'],
    // only a leading "query:" is removed
    ['how many txt', 'txt'],
    ['query:query:how many', 'query:'],
    ['query:', ''],
  ])('%j -> %j', (path, expected) => {
    expect(countCardQuery(path)).toBe(expected);
  });
});

describe('parseStats', () => {
  it('reads the backend payload', () => {
    const s = parseStats('{"total":1200,"code":300,"image":20,"document":7,"audio":0,"video":1,"folder":40}');
    expect(s).toEqual({ total: 1200, code: 300, image: 20, document: 7, audio: 0, video: 1, folder: 40 });
  });

  it('counts missing or unreadable fields as 0', () => {
    expect(parseStats('{"total":5,"code":"x","image":null}')).toEqual({
      total: 5,
      code: 0,
      image: 0,
      document: 0,
      audio: 0,
      video: 0,
      folder: 0,
    });
  });

  it.each(['12 files', '', '[1,2]', 'null', '{"total":'])('rejects %j', (text) => {
    expect(parseStats(text)).toBeNull();
  });
});

describe('barPercent', () => {
  it('scales against the largest category with one decimal', () => {
    const s = { total: 10, code: 3, image: 0, document: 1, audio: 0, video: 0, folder: 0 };
    expect(barPercent(3, s)).toBe('100.0%');
    expect(barPercent(1, s)).toBe('33.3%');
    expect(barPercent(0, s)).toBe('0.0%');
  });

  it('does not divide by zero when every category is empty', () => {
    const s = { total: 0, code: 0, image: 0, document: 0, audio: 0, video: 0, folder: 0 };
    expect(barPercent(0, s)).toBe('0.0%');
  });
});

describe('statsRootLabel', () => {
  it.each([
    ['query:', 'All'],
    ['query:stats', 'stats'],
    ['', 'All'],
  ])('%j -> %j', (path, expected) => {
    expect(statsRootLabel({ path })).toBe(expected);
  });
});
