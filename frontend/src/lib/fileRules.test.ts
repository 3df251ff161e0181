import { describe, expect, it } from 'vitest';
import { applyCodeRule, badgeLabel, languageFor, pasteDestination, renamedPath } from './fileRules';

const text = (content = 'x') => ({ type: 'text', content, error: '' });

describe('code rule and language', () => {
  it('turns text of a code extension into code, whatever the case of the extension', () => {
    expect(applyCodeRule(text(), 'C:/src/app.ts').type).toBe('code');
    expect(applyCodeRule(text(), '/home/ann/Cargo.TOML').type).toBe('code');
    expect(applyCodeRule(text(), 'C:\\src\\build.sh').type).toBe('code');
  });

  it('leaves other text, other types and names without an extension alone', () => {
    expect(applyCodeRule(text(), '/notes/readme.txt').type).toBe('text');
    expect(applyCodeRule(text(), '/src/Makefile').type).toBe('text');
    // A dot in a folder name is no extension.
    expect(applyCodeRule(text(), '/src/v1.ts/LICENSE').type).toBe('text');
    expect(applyCodeRule({ type: 'image', content: 'data:', error: '' }, '/a/b.ts').type).toBe('image');
    expect(applyCodeRule({ type: 'unsupported', content: '', error: 'x' }, '/a/b.json').type).toBe('unsupported');
  });

  it('keeps content and error when it changes the type', () => {
    expect(applyCodeRule({ type: 'text', content: 'let a', error: 'e' }, 'a.js')).toEqual({
      type: 'code',
      content: 'let a',
      error: 'e',
    });
  });

  it('maps extensions to highlighting languages', () => {
    const cases: [string, string][] = [
      ['a.js', 'javascript'], ['a.jsx', 'jsx'], ['a.ts', 'typescript'], ['a.TSX', 'tsx'], ['a.json', 'json'],
      ['a.css', 'css'], ['a.scss', 'scss'], ['a.html', 'html'], ['a.py', 'python'], ['a.md', 'markdown'],
      ['A.java', 'java'], ['a.c', 'c'], ['a.h', 'c'], ['a.cpp', 'cpp'], ['a.hpp', 'cpp'], ['a.go', 'go'],
      ['a.rs', 'rust'], ['a.toml', 'plaintext'], ['a.less', 'plaintext'], ['a.yaml', 'plaintext'],
      ['Makefile', 'plaintext'], ['C:\\x.y\\main.go', 'go'],
    ];
    for (const [path, lang] of cases) expect([path, languageFor(path)]).toEqual([path, lang]);
  });

  it('labels the expanded preview badge', () => {
    expect(badgeLabel(null, 'a.ts')).toBe('File');
    expect(badgeLabel({ type: 'code', content: '', error: '' }, 'a.ts')).toBe('typescript');
    expect(badgeLabel({ type: 'code', content: '', error: '' }, 'a.toml')).toBe('plaintext');
    expect(badgeLabel({ type: 'pdf', content: '', error: '' }, 'a.pdf')).toBe('Pdf');
    expect(badgeLabel({ type: 'unsupported', content: '', error: '' }, 'a.bin')).toBe('Unsupported');
  });
});

describe('paths of file actions', () => {
  it('puts a pasted entry into the folder with the source separator', () => {
    expect(pasteDestination('/home/ann/dst', '/home/ann/src/a.txt')).toBe('/home/ann/dst/a.txt');
    expect(pasteDestination('D:/dst', 'C:\\src\\a.txt')).toBe('D:/dst\\a.txt');
    // The last component is found at either separator.
    expect(pasteDestination('C:/dst', 'C:/src/sub\\b.txt')).toBe('C:/dst\\b.txt');
    expect(pasteDestination('C:/dst', 'C:\\src\\sub/b.txt')).toBe('C:/dst\\b.txt');
    // On POSIX a backslash belongs to the name.
    expect(pasteDestination('/dst', '/src/odd\\name.txt')).toBe('/dst/odd\\name.txt');
  });

  it('renames within the folder, keeping the separator of the old path', () => {
    expect(renamedPath('/home/ann/a.txt', 'b.txt')).toBe('/home/ann/b.txt');
    expect(renamedPath('C:\\Users\\Ann\\a.txt', 'b.txt')).toBe('C:\\Users\\Ann\\b.txt');
    expect(renamedPath('C:/Users/Ann/a.txt', 'b c.txt')).toBe('C:/Users/Ann/b c.txt');
  });
});
