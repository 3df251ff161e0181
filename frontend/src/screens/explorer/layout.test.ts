import { describe, expect, it } from 'vitest';
import { gridMetrics, listMetrics, viewForZoom, zoomAfterWheel } from './layout';

describe('gridMetrics', () => {
  it.each([
    // zoom, area width, card width, card height, columns, name font
    [1, 1000, 124, 124, 7, 12],
    [0.5, 1000, 99, 99, 8, 9],
    [2, 1000, 170, 174, 5, 12],
    [1, 200, 124, 124, 2, 12], // never fewer than two columns
  ])('zoom %d in %d px: %d x %d cards in %d columns, %d px names', (zoom, width, cardW, cardH, cols, font) => {
    const m = gridMetrics(zoom, width);
    expect([m.cardWidth, m.itemSize, m.columns, m.fontSize]).toEqual([cardW, cardH, cols, font]);
  });

  it.each([0.2, 0.5, 1, 1.5, 2])('at zoom %d the picture and the name fit inside the card', (zoom) => {
    const m = gridMetrics(zoom, 1000);
    expect(m.iconBox).toBeGreaterThanOrEqual(m.iconImage);
    expect(m.iconBox + 1.6 * m.fontSize + 24).toBeLessThanOrEqual(m.itemSize + 0.001);
  });
});

describe('listMetrics', () => {
  it('scales rows, icons and fonts with the zoom', () => {
    expect(listMetrics(0.3)).toEqual({ rowHeight: 56, icon: 30, nameFont: 15, detailFont: 10.5 });
  });
});

describe('zoomAfterWheel', () => {
  it.each([
    [1, 100, 0.9],
    [1, -100, 1.1],
    [0.5, 100, 0.4],
    [0.2, 100, 0.2],
    [2, -100, 2],
    [0.25, 100, 0.2],
    [1, 0, 1.1], // no vertical movement counts as up
  ])('from %d with delta %d gives %d', (from, dy, to) => {
    expect(zoomAfterWheel(from, dy)).toBe(to);
  });

  it('lands exactly on 0.5 going down from 1, which is still grid', () => {
    let z = 1;
    for (let i = 0; i < 5; i++) z = zoomAfterWheel(z, 1);
    expect(z).toBe(0.5);
    expect(viewForZoom(z)).toBe('grid');
    expect(viewForZoom(zoomAfterWheel(z, 1))).toBe('list');
  });
});
