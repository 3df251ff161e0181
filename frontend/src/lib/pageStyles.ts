// Page-wide rules installed once at start, before the first screen is drawn.

const BUTTON_HOVER_ID = 'kestrova-button-hover';

/** Every enabled button lights up teal and lifts by a pixel under the pointer,
 *  over whatever colours the button has of its own. */
export function installButtonHover(doc: Document = document): void {
  if (doc.getElementById(BUTTON_HOVER_ID)) return;
  const style = doc.createElement('style');
  style.id = BUTTON_HOVER_ID;
  style.textContent = `
button:not(:disabled):hover {
  background-color: rgba(79, 209, 197, 0.2) !important;
  border-color: rgba(79, 209, 197, 0.4) !important;
  transform: translateY(-1px);
}`;
  doc.head.appendChild(style);
}
