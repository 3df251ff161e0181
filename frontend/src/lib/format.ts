// Formatters for entries the UI builds itself (directory listings) and for
// counters. Search results come with the backend's own texts and are shown
// as they are.

const UNITS = ['B', 'KB', 'MB', 'GB', 'TB'];

/** A byte count for people: 1536 -> "1.5 KB", 1048576 -> "1 MB", 0 -> "0 B". */
export function sizeText(bytes: number): string {
  if (!(bytes > 0)) return '0 B';
  const i = Math.floor(Math.log(bytes) / Math.log(1024));
  if (i < 0) return '0 B';
  const unit = Math.min(i, UNITS.length - 1);
  const value = bytes / Math.pow(1024, unit);
  // toFixed rounds; parseFloat drops the trailing zeros.
  return `${parseFloat(value.toFixed(2))} ${UNITS[unit]}`;
}

/** A date text (RFC 3339 from listings) in the user's locale; "-" when there is none. */
export function dateText(text: string, locale?: string): string {
  if (!text || text === '-') return '-';
  const d = new Date(text);
  if (Number.isNaN(d.getTime())) return text;
  return d.toLocaleString(locale, {
    year: 'numeric',
    month: 'numeric',
    day: 'numeric',
    hour: '2-digit',
    minute: '2-digit',
  });
}

/** The kind shown for a listed entry: "Folder", "PDF File", "File". */
export function typeText(name: string, isDir: boolean): string {
  if (isDir) return 'Folder';
  const dot = name.lastIndexOf('.');
  if (dot < 0) return 'File';
  const ext = name.slice(dot + 1).toUpperCase();
  return `${ext || 'FILE'} File`;
}

/** A count with the locale's digit grouping (12000 -> "12,000" in English). */
export function groupDigits(n: number, locale?: string): string {
  return new Intl.NumberFormat(locale, { maximumFractionDigits: 0 }).format(n);
}

/** The extension after the last dot, lower-cased; "" when the name has no dot. */
export function extensionOf(name: string): string {
  const dot = name.lastIndexOf('.');
  return dot < 0 ? '' : name.slice(dot + 1).toLowerCase();
}
