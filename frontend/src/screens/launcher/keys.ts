/** The index `step` entries away from `index` in a list of `count`, wrapping
 *  past either end. */
export function nextIndex(index: number, count: number, step: 1 | -1): number {
  if (count <= 0) return 0;
  return (((index + step) % count) + count) % count;
}
