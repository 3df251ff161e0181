// Keeps the web view's own page zoom away: Ctrl (or Meta) with the wheel, or
// with "+", "-", "=" or "0", is cancelled unless it happens inside an element
// marked `allow-zoom` (the result box, which zooms its own content).

export const ALLOW_ZOOM_CLASS = 'allow-zoom';
const ZOOM_KEYS = new Set(['+', '-', '=', '0']);

function insideAllowZoom(target: EventTarget | null): boolean {
  const el = target instanceof Element ? target : target instanceof Node ? target.parentElement : null;
  return !!el && el.closest('.' + ALLOW_ZOOM_CLASS) !== null;
}

/** Installs the guard on a document; answers the function that removes it. */
export function installZoomGuard(doc: Document = document): () => void {
  const onWheel = (e: WheelEvent) => {
    if ((e.ctrlKey || e.metaKey) && !insideAllowZoom(e.target)) e.preventDefault();
  };
  const onKey = (e: KeyboardEvent) => {
    if ((e.ctrlKey || e.metaKey) && ZOOM_KEYS.has(e.key) && !insideAllowZoom(e.target)) e.preventDefault();
  };
  doc.addEventListener('wheel', onWheel, { capture: true, passive: false });
  doc.addEventListener('keydown', onKey, { capture: true });
  return () => {
    doc.removeEventListener('wheel', onWheel, { capture: true });
    doc.removeEventListener('keydown', onKey, { capture: true });
  };
}
