import { ZOOM_MAX, ZOOM_MIN, type ViewMode } from '../../stores';

// Sizes of the grid and list views as functions of the zoom level, and the
// zoom step of Ctrl plus wheel.

/** Gap between cards and margin around the grid, in pixels. */
export const GRID_GAP = 16;
/** Rows (or card rows) drawn beyond each edge of the visible area. */
export const OVERSCAN = 10;
/** Card rows drawn beyond each edge of the grid's visible area (a card row
 *  holds up to a dozen entries, so a few rows are a full screen's worth). */
export const GRID_OVERSCAN = 2;
/** Width of the result area before it has been measured. */
export const DEFAULT_AREA_WIDTH = 1000;

export interface GridMetrics {
  /** Card height and nominal item size. */
  itemSize: number;
  cardWidth: number;
  iconBox: number;
  iconImage: number;
  fontSize: number;
  columns: number;
  rowHeight: number;
}

/** Vertical room a card keeps for its padding and the gap above the name. */
const CARD_CHROME = 24;

export function gridMetrics(zoom: number, areaWidth: number, withFolder = false): GridMetrics {
  const s = 74 + 50 * zoom;
  const cardWidth = Math.min(170, s);
  const i = Math.max(32, 48 * zoom);
  const fontSize = Math.max(9, Math.min(12, 12 * zoom));
  const columns = Math.max(2, Math.floor((areaWidth - 2 * GRID_GAP + GRID_GAP) / (cardWidth + GRID_GAP)));
  // The picture never grows into the name line below it: at high zoom the
  // nominal image side (1.5 i) would be taller than the card leaves room for.
  // A card that shows its folder keeps a second, smaller line for it.
  const textLines = 1.6 * fontSize + (withFolder ? 1.4 * Math.max(9, fontSize - 2) : 0);
  const iconImage = Math.max(16, Math.min(1.5 * i, 4 * s, s - CARD_CHROME - textLines));
  return {
    itemSize: s,
    cardWidth,
    // The box holds the picture, so the name always starts below it.
    iconBox: Math.max(Math.min(i, 0.4 * s), iconImage),
    iconImage,
    fontSize,
    columns,
    rowHeight: s + GRID_GAP,
  };
}

export interface ListMetrics {
  rowHeight: number;
  icon: number;
  nameFont: number;
  detailFont: number;
}

export function listMetrics(zoom: number): ListMetrics {
  return {
    rowHeight: 50 + 20 * zoom,
    icon: 100 * zoom,
    nameFont: 50 * zoom,
    detailFont: 35 * zoom,
  };
}

/** Cuts a list into rows of `columns` entries. */
export function chunkRows<T>(items: readonly T[], columns: number): T[][] {
  const n = Math.max(1, Math.floor(columns));
  const rows: T[][] = [];
  for (let i = 0; i < items.length; i += n) rows.push(items.slice(i, i + n));
  return rows;
}

export const ZOOM_STEP = 0.1;

/** The zoom after one wheel notch: down (a positive vertical delta) zooms
 *  out, anything else zooms in, always within the allowed range. Rounded to
 *  hundredths so that repeated steps land on 0.5 and not on 0.49999. */
export function zoomAfterWheel(zoom: number, deltaY: number): number {
  const next = deltaY > 0 ? zoom - ZOOM_STEP : zoom + ZOOM_STEP;
  const clamped = Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, next));
  return Math.round(clamped * 100) / 100;
}

/** The view that goes with a zoom level. */
export function viewForZoom(zoom: number): ViewMode {
  return zoom < 0.5 ? 'list' : 'grid';
}

/** The zoom as the status bar shows it: "100%". */
export function zoomPercent(zoom: number): string {
  return `${Math.round(zoom * 100)}%`;
}
