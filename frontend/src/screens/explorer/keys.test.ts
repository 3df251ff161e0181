import { describe, expect, it } from 'vitest';
import { moveTarget, type MoveKey } from './keys';

describe('moveTarget', () => {
  // A grid of 10 entries, 4 to a row (rows 0-3, 4-7, 8-9), 2 rows in view.
  it.each([
    ['ArrowRight', 3, 4],
    ['ArrowLeft', 0, 0],
    ['ArrowDown', 1, 5],
    // down from above the short last row: to its last entry
    ['ArrowDown', 7, 9],
    // down in the last row stays
    ['ArrowDown', 9, 9],
    ['ArrowUp', 2, 2],
    ['ArrowUp', 9, 5],
    ['PageDown', 1, 9],
    ['PageUp', 9, 1],
    ['Home', 6, 0],
    ['End', 2, 9],
    // nothing focused yet: the first entry, End the last
    ['ArrowDown', -1, 0],
    ['End', -1, 9],
  ] as const)('grid: %s from %d goes to %d', (key, from, to) => {
    expect(moveTarget(key as MoveKey, from, 10, 4, 2)).toBe(to);
  });

  it.each([
    ['ArrowDown', 998, 999],
    ['ArrowDown', 999, 999],
    ['PageDown', 990, 999],
    ['PageUp', 5, 0],
    ['ArrowLeft', 5, null],
  ] as const)('list of 1000: %s from %d goes to %s', (key, from, to) => {
    expect(moveTarget(key as MoveKey, from, 1000, 1, 12)).toBe(to);
  });

  it('does nothing in an empty list', () => {
    expect(moveTarget('ArrowDown', -1, 0, 4, 2)).toBeNull();
  });
});
