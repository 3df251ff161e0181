import iconNames from 'virtual:icon-names';

// File-type icons: the SVG set shipped under /icons/ (copied from the icon
// theme package at build time) and the lookup from an entry to its picture.

export const ICON_BASE = '/icons/';
/** Folders are drawn in the one yellow the tree and bookmarks use. */
export const FOLDER_ICON = '/svgs/folder.svg';
export const FILE_ICON = '/icons/file.svg';

/** Extensions whose icon carries another name. */
export const EXTENSION_ALIASES: Readonly<Record<string, string>> = {
  mp3: '/icons/audio.svg',
  jpg: '/icons/image.svg',
  png: '/icons/image.svg',
  webp: '/icons/image.svg',
  js: '/icons/javascript.svg',
  kt: '/icons/kotlin.svg',
  py: '/icons/python.svg',
  jsx: '/icons/react.svg',
  tsx: '/icons/react_ts.svg',
  md: '/icons/markdown.svg',
  ts: '/icons/typescript.svg',
  mp4: '/icons/video.svg',
  webm: '/icons/video.svg',
};

/** Builds the table: one key per icon file (its name), then the aliases. */
export function buildIconTable(names: readonly string[]): Map<string, string> {
  const table = new Map<string, string>();
  for (const name of names) table.set(name, `${ICON_BASE}${name}.svg`);
  for (const [ext, icon] of Object.entries(EXTENSION_ALIASES)) table.set(ext, icon);
  return table;
}

export const iconTable: ReadonlyMap<string, string> = buildIconTable(iconNames);

export interface IconSubject {
  name: string;
  isDir: boolean;
  icon?: string;
}

/** The picture for an entry: its own data URL, the folder icon, the icon of
 *  its extension, or the generic file icon. */
export function iconFor(entry: IconSubject, table: ReadonlyMap<string, string> = iconTable): string {
  if (entry.icon && entry.icon.startsWith('data:image')) return entry.icon;
  if (entry.isDir) return FOLDER_ICON;
  const dot = entry.name.lastIndexOf('.');
  if (dot >= 0) {
    const found = table.get(entry.name.slice(dot + 1).toLowerCase());
    if (found) return found;
  }
  return FILE_ICON;
}
