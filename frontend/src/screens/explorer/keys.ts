// Where the arrow, Home/End and Page keys move the focus in the result views.

export const MOVE_KEYS = ['ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight', 'Home', 'End', 'PageUp', 'PageDown'] as const;
export type MoveKey = (typeof MOVE_KEYS)[number];

export function isMoveKey(key: string): key is MoveKey {
  return (MOVE_KEYS as readonly string[]).includes(key);
}

/**
 * The index the focus moves to from `from` (-1: nothing focused yet) in a
 * list of `count` entries laid out `columns` to a row (1 for the list view),
 * with `pageRows` rows in view. Null when the key does not move (Left and
 * Right in the list view, or an empty list). Moves stop at the ends; Down
 * from the row above a shorter last row lands on that row's last entry.
 */
export function moveTarget(key: MoveKey, from: number, count: number, columns: number, pageRows: number): number | null {
  if (count <= 0) return null;
  const cols = Math.max(1, Math.floor(columns));
  if (cols === 1 && (key === 'ArrowLeft' || key === 'ArrowRight')) return null;
  const last = count - 1;
  if (from < 0 || from > last) return key === 'End' ? last : 0;
  const page = Math.max(1, Math.floor(pageRows)) * cols;
  const clamp = (i: number) => Math.min(last, Math.max(0, i));
  switch (key) {
    case 'ArrowLeft':
      return clamp(from - 1);
    case 'ArrowRight':
      return clamp(from + 1);
    case 'ArrowUp':
      return from - cols < 0 ? from : from - cols;
    case 'ArrowDown':
      // Only down to a row that exists.
      return Math.floor(from / cols) === Math.floor(last / cols) ? from : clamp(from + cols);
    case 'Home':
      return 0;
    case 'End':
      return last;
    case 'PageUp':
      return clamp(from - page);
    case 'PageDown':
      return clamp(from + page);
  }
}
