/** The index `step` entries away from `index` in a list of `count`, wrapping
 *  past either end. */
export function nextIndex(index: number, count: number, step: 1 | -1): number {
  if (count <= 0) return 0;
  return (((index + step) % count) + count) % count;
}

/** Tells real pointer movement from the events a browser sends when content
 *  moves under a resting pointer (scrolling, a list redrawn): only a position
 *  that differs from the last one seen counts. The first position seen is
 *  only remembered, since nothing says the pointer moved to get there. */
export class PointerMoves {
  private last: { x: number; y: number } | null = null;

  moved(x: number, y: number): boolean {
    const last = this.last;
    this.last = { x, y };
    return last !== null && (last.x !== x || last.y !== y);
  }
}
