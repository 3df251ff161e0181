import type { FileInfo } from '../../lib/types';

// The two summary cards that answer counting and statistics queries: reading
// their payloads and the queries their buttons run.

export const STATS_CARD_TYPE = 'Aggregate Card:Stats';

export type StatsField = 'code' | 'image' | 'document' | 'audio' | 'video' | 'folder';

export interface StatsRow {
  label: string;
  field: StatsField;
  query: string;
  /** Tailwind classes of the bar and of the icon. */
  bar: string;
  tint: string;
}

export const STATS_ROWS: readonly StatsRow[] = [
  { label: 'Code Files', field: 'code', query: 'code files', bar: 'bg-cyan-400', tint: 'text-cyan-300' },
  { label: 'Images', field: 'image', query: 'images', bar: 'bg-purple-400', tint: 'text-purple-300' },
  { label: 'Documents', field: 'document', query: 'documents', bar: 'bg-amber-400', tint: 'text-amber-300' },
  { label: 'Audio', field: 'audio', query: 'audio files', bar: 'bg-emerald-400', tint: 'text-emerald-300' },
  { label: 'Video', field: 'video', query: 'video files', bar: 'bg-rose-400', tint: 'text-rose-300' },
  { label: 'Folders', field: 'folder', query: 'folders', bar: 'bg-blue-400', tint: 'text-blue-300' },
];

export interface Stats {
  total: number;
  code: number;
  image: number;
  document: number;
  audio: number;
  video: number;
  folder: number;
}

function count(v: unknown): number {
  const n = typeof v === 'number' ? v : typeof v === 'string' && v.trim() !== '' ? Number(v) : NaN;
  return Number.isFinite(n) && n > 0 ? n : 0;
}

/** The breakdown in a statistics entry's `sizeStr`, or null when the text is
 *  not a JSON object. Missing or unreadable counts are 0. */
export function parseStats(text: string): Stats | null {
  let raw: unknown;
  try {
    raw = JSON.parse(text);
  } catch {
    return null;
  }
  if (!raw || typeof raw !== 'object' || Array.isArray(raw)) return null;
  const o = raw as Record<string, unknown>;
  return {
    total: count(o.total),
    code: count(o.code),
    image: count(o.image),
    document: count(o.document),
    audio: count(o.audio),
    video: count(o.video),
    folder: count(o.folder),
  };
}

/** Bar widths as percentages of the largest count (one decimal). */
export function barPercent(value: number, stats: Stats): string {
  const largest = Math.max(1, ...STATS_ROWS.map((r) => stats[r.field]));
  return `${((value / largest) * 100).toFixed(1)}%`;
}

const QUERY_PREFIX = 'query:';

function withoutQueryPrefix(path: string): string {
  return path.startsWith(QUERY_PREFIX) ? path.slice(QUERY_PREFIX.length) : path;
}

/** What the statistics card's foot names as the searched scope. */
export function statsRootLabel(entry: Pick<FileInfo, 'path'>): string {
  const rest = withoutQueryPrefix(entry.path ?? '');
  return rest === '' ? 'All' : rest;
}

// Tried in this order at each position, whole words, any case.
const COUNT_PHRASES = /\b(?:how many|count of|total number of|how much|number of)\b/gi;

/** The query "View Matching Files" runs: the counted query without its
 *  counting words ("query:how many pdf files" gives "pdf files"). */
export function countCardQuery(path: string): string {
  return withoutQueryPrefix(path ?? '').replace(COUNT_PHRASES, '').trim();
}
