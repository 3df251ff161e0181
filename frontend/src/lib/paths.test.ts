import { describe, expect, it } from 'vitest';
import { BOOKMARK_GROUP_ROOT, joinPath, parentFolder, samePath, separatorOf } from './paths';

describe('parentFolder', () => {
  it.each([
    // Windows style, either separator; the answer uses "/".
    ['C:/Users/x', 'C:/Users'],
    ['C:\\Users\\x', 'C:/Users'],
    ['C:/Users', 'C:/'],
    ['C:\\Users', 'C:/'],
    ['C:/', 'C:/'],
    ['C:\\', 'C:/'],
    ['C:/Users/x/', 'C:/Users'],
    ['D:\\a\\b\\c.txt', 'D:/a/b'],
    // POSIX: the parent of /home is /, and / is its own parent.
    ['/home/ann/notes.txt', '/home/ann'],
    ['/home/ann', '/home'],
    ['/home', '/'],
    ['/', '/'],
    ['/home/ann/', '/home'],
    // A backslash is part of a POSIX file name, not a separator.
    ['/home/a\\b', '/home'],
    // No separator at all: the path itself.
    [BOOKMARK_GROUP_ROOT, BOOKMARK_GROUP_ROOT],
    ['', ''],
  ])('parentFolder(%j) is %j', (path, parent) => {
    expect(parentFolder(path)).toBe(parent);
  });

  it('reaches the root and stays there when applied repeatedly', () => {
    let p = '/home/ann/projects/kestrova';
    for (let i = 0; i < 6; i++) p = parentFolder(p);
    expect(p).toBe('/');
    let w = 'C:\\Users\\Ann\\Documents';
    for (let i = 0; i < 6; i++) w = parentFolder(w);
    expect(w).toBe('C:/');
  });
});

describe('joinPath', () => {
  it.each([
    ['C:\\', 'Users', 'C:/Users'],
    ['C:/Users', 'Ann', 'C:/Users/Ann'],
    ['C:\\Users\\', 'Ann', 'C:/Users/Ann'],
    ['C:\\Users', 'a\\b', 'C:/Users/a/b'],
    ['/', 'home', '/home'],
    ['/home/ann/', 'notes.txt', '/home/ann/notes.txt'],
    ['/home//ann', 'x', '/home/ann/x'],
    // POSIX names keep their backslashes.
    ['/home/ann', 'odd\\name', '/home/ann/odd\\name'],
  ])('joinPath(%j, %j) is %j', (folder, name, joined) => {
    expect(joinPath(folder, name)).toBe(joined);
  });

  it('joins to a path whose parent is the folder again', () => {
    for (const folder of ['C:/Users', '/home/ann', '/']) {
      expect(parentFolder(joinPath(folder, 'x'))).toBe(folder);
    }
  });
});

describe('separatorOf and samePath', () => {
  it.each([
    ['C:\\Users', '\\'],
    ['C:/Users', '/'],
    ['/home/ann', '/'],
    ['/home/a\\b', '/'],
  ])('separatorOf(%j) is %j', (path, sep) => {
    expect(separatorOf(path)).toBe(sep);
  });

  it.each([
    ['C:\\Users\\Ann', 'C:/Users/Ann', true],
    ['C:/Users/Ann', 'C:/Users/ann', false],
    ['/home/a\\b', '/home/a/b', false],
    ['/home/ann', '/home/ann', true],
  ])('samePath(%j, %j) is %j', (a, b, same) => {
    expect(samePath(a, b)).toBe(same);
  });
});
