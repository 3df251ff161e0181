import type { FileInfo } from '../../lib/types';
import { entryType, extensionOf, folderText, timeOf } from '../../lib/format';
import type { FilterKey, SortKey, SortOrder } from '../../stores';

// What the result box does with the current list before drawing it: keep the
// entries of the chosen kind, put them in the chosen order, and hand the
// views one page of it at a time.

/** Entries handed to the views at first, and how many more each time the
 *  scroll position nears the end. */
export const PAGE_SIZE = 100;
/** Distance from the end of the scrolled content (pixels) that loads the next page. */
export const PAGE_THRESHOLD_PX = 200;

export const FILTER_EXTENSIONS: Readonly<Record<Exclude<FilterKey, 'all'>, ReadonlySet<string>>> = {
  images: new Set(['png', 'jpg', 'jpeg', 'gif', 'bmp', 'webp', 'svg', 'tiff', 'ico']),
  videos: new Set(['mp4', 'mkv', 'webm', 'mov', 'avi', 'wmv', 'flv', 'm4v']),
  documents: new Set(['pdf', 'doc', 'docx', 'xls', 'xlsx', 'ppt', 'pptx', 'txt', 'md', 'rtf']),
  audio: new Set(['mp3', 'wav', 'flac', 'aac', 'ogg', 'm4a', 'wma', 'aiff']),
};

export const FILTER_LABELS: ReadonlyArray<readonly [FilterKey, string]> = [
  ['all', 'All'],
  ['images', 'Images'],
  ['videos', 'Videos'],
  ['documents', 'Documents'],
  ['audio', 'Audio'],
];

export const SORT_LABELS: ReadonlyArray<readonly [SortKey, string]> = [
  ['relevance', 'Relevance'],
  ['name', 'Name'],
  ['location', 'Location'],
  ['size', 'Size'],
  ['date', 'Date'],
  ['type', 'Type'],
];

/** "all" keeps everything, folders included; every other kind keeps only the
 *  files whose extension belongs to it. */
export function filterFiles(files: readonly FileInfo[], filter: FilterKey): FileInfo[] {
  if (filter === 'all') return files.slice();
  const exts = FILTER_EXTENSIONS[filter];
  if (!exts) return files.slice();
  return files.filter((f) => !f.isDir && exts.has(extensionOf(f.name)));
}

let collator: Intl.Collator | null = null;
/** Compares texts in the user's language, ignoring case and accents, with
 *  runs of digits read as numbers ("report-2" before "report-10"). */
function textCollator(): Intl.Collator {
  if (!collator) collator = new Intl.Collator(undefined, { sensitivity: 'base', numeric: true });
  return collator;
}

type Compare = (a: FileInfo, b: FileInfo) => number;

function comparatorFor(sort: SortKey): Compare | null {
  const c = textCollator();
  switch (sort) {
    case 'name':
      return (a, b) => c.compare(a.name, b.name);
    case 'type':
      return (a, b) => c.compare(entryType(a), entryType(b));
    case 'location':
      return (a, b) => c.compare(folderText(a.path), folderText(b.path)) || c.compare(a.name, b.name);
    case 'size':
      return (a, b) => (a.size === b.size ? 0 : a.size < b.size ? -1 : 1);
    case 'date':
      return (a, b) => {
        const ta = timeOf(a.modTimeStr);
        const tb = timeOf(b.modTimeStr);
        if (Number.isNaN(ta) || Number.isNaN(tb) || ta === tb) return 0;
        return ta < tb ? -1 : 1;
      };
    default:
      return null;
  }
}

/**
 * The list in the chosen order. "relevance" keeps the order the entries
 * arrived in (the backend's ranking). "desc" reverses every comparison, so
 * entries that compare equal keep their arrival order in both directions.
 * Answers a new array; the input is never reordered.
 */
export function sortFiles(files: readonly FileInfo[], sort: SortKey, order: SortOrder): FileInfo[] {
  if (sort === 'relevance') return files.slice();
  const cmp = comparatorFor(sort);
  if (!cmp) return files.slice();
  const sign = order === 'desc' ? -1 : 1;
  // Array.prototype.sort is stable, which keeps ties in arrival order.
  return files.slice().sort((a, b) => sign * cmp(a, b) || 0);
}

/** The next page size once the end of the drawn entries comes near. */
export function nextVisibleCount(current: number, total: number): number {
  return Math.min(total, Math.max(current, 0) + PAGE_SIZE);
}

/** True when a scrolled box is close enough to its end to load another page. */
export function nearEnd(scrollTop: number, clientHeight: number, scrollHeight: number): boolean {
  return scrollTop + clientHeight >= scrollHeight - PAGE_THRESHOLD_PX;
}

/** A one-entry list that the backend sent as a summary card instead of files. */
export function isSummaryCard(list: readonly FileInfo[]): boolean {
  return list.length === 1 && typeof list[0].type === 'string' && list[0].type.startsWith('Aggregate Card');
}
