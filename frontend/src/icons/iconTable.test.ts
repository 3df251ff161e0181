import { existsSync, readdirSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import iconNames from 'virtual:icon-names';
import { EXTENSION_ALIASES, FILE_ICON, FOLDER_ICON, buildIconTable, iconFor, iconTable } from './iconTable';

const iconDir = path.join(
  path.dirname(createRequire(import.meta.url).resolve('material-icon-theme/package.json')),
  'icons',
);

describe('iconTable', () => {
  it('has one key per shipped icon file plus the aliases that are not file names', () => {
    const files = readdirSync(iconDir).filter((f) => f.endsWith('.svg'));
    expect(iconNames.length).toBe(files.length);
    const extra = Object.keys(EXTENSION_ALIASES).filter((ext) => !files.includes(`${ext}.svg`));
    expect(iconTable.size).toBe(files.length + extra.length);
    expect(iconTable.get('pdf')).toBe('/icons/pdf.svg');
  });

  it('points every key at a file that is shipped', () => {
    for (const icon of new Set(iconTable.values())) {
      expect(existsSync(path.join(iconDir, icon.slice('/icons/'.length))), icon).toBe(true);
    }
  });

  it('lets the aliases win over a file of the same name', () => {
    const table = buildIconTable(['mp3', 'pdf']);
    expect(table.get('mp3')).toBe('/icons/audio.svg');
    expect(table.get('pdf')).toBe('/icons/pdf.svg');
    expect(table.size).toBe(14);
  });
});

describe('iconFor', () => {
  const data = 'data:image/png;base64,iVBORw0KGgo=';
  it.each([
    [{ name: 'photos.png', isDir: true }, FOLDER_ICON],
    [{ name: 'Projects', isDir: true }, FOLDER_ICON],
    [{ name: 'BACKUP.ZIP', isDir: false }, '/icons/zip.svg'],
    [{ name: 'notes.txt', isDir: false }, FILE_ICON],
    [{ name: 'README', isDir: false }, FILE_ICON],
    [{ name: 'cover.webp', isDir: false }, '/icons/image.svg'],
    [{ name: 'clip.MP4', isDir: false }, '/icons/video.svg'],
    [{ name: 'main.tsx', isDir: false }, '/icons/react_ts.svg'],
    [{ name: 'archive.tar.gz', isDir: false }, FILE_ICON],
    [{ name: 'report.docx', isDir: false }, FILE_ICON],
    [{ name: 'lib.rs', isDir: false }, FILE_ICON],
    [{ name: 'main.go', isDir: false }, '/icons/go.svg'],
    [{ name: 'CMakeLists.cmake', isDir: false }, '/icons/cmake.svg'],
    // A light variant's name is a key like any other.
    [{ name: 'x.adobe-photoshop_light', isDir: false }, '/icons/adobe-photoshop_light.svg'],
    // Names are matched as extensions only: "image" is not the extension jpeg.
    [{ name: 'shot.jpeg', isDir: false }, FILE_ICON],
    [{ name: 'shot.image', isDir: false }, '/icons/image.svg'],
    // Trailing dot: an empty extension.
    [{ name: 'odd.', isDir: false }, FILE_ICON],
    // A data URL the entry already carries wins, even for a folder.
    [{ name: 'a.pdf', isDir: false, icon: data }, data],
    [{ name: 'dir', isDir: true, icon: data }, data],
    // Any other icon text (a count card's description) is not a picture.
    [{ name: 'a.pdf', isDir: false, icon: 'files larger than 1 MB' }, '/icons/pdf.svg'],
  ])('iconFor(%j) is %j', (entry, icon) => {
    expect(iconFor(entry)).toBe(icon);
  });

  it('never finds an icon whose name contains a dot', () => {
    const dotted = [...iconTable.keys()].filter((k) => k.includes('.'));
    expect(dotted.length).toBeGreaterThan(0);
    for (const key of dotted) {
      expect(iconFor({ name: `file.${key}`, isDir: false })).not.toBe(iconTable.get(key));
    }
  });
});
