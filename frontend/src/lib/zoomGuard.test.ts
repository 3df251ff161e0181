import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installZoomGuard } from './zoomGuard';

let remove: () => void;
let outside: HTMLElement;
let inside: HTMLElement;

beforeEach(() => {
  document.body.innerHTML = '<aside id="side">tree</aside><section class="allow-zoom"><div><span id="in">cell</span></div></section>';
  outside = document.getElementById('side')!;
  inside = document.getElementById('in')!;
  remove = installZoomGuard(document);
});
afterEach(() => {
  remove();
  document.body.innerHTML = '';
});

function wheel(target: HTMLElement, init: WheelEventInit) {
  const e = new WheelEvent('wheel', { bubbles: true, cancelable: true, deltaY: 100, ...init });
  target.dispatchEvent(e);
  return e.defaultPrevented;
}
function key(target: HTMLElement, init: KeyboardEventInit) {
  const e = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
  target.dispatchEvent(e);
  return e.defaultPrevented;
}

describe('zoom guard', () => {
  it.each([
    ['Ctrl+wheel outside', () => wheel(outside, { ctrlKey: true }), true],
    ['Meta+wheel outside', () => wheel(outside, { metaKey: true }), true],
    ['Ctrl+wheel inside allow-zoom', () => wheel(inside, { ctrlKey: true }), false],
    ['plain wheel outside', () => wheel(outside, {}), false],
    ['Ctrl+"+" outside', () => key(outside, { ctrlKey: true, key: '+' }), true],
    ['Ctrl+"=" outside', () => key(outside, { ctrlKey: true, key: '=' }), true],
    ['Ctrl+"-" outside', () => key(outside, { ctrlKey: true, key: '-' }), true],
    ['Meta+"0" outside', () => key(outside, { metaKey: true, key: '0' }), true],
    ['Ctrl+"0" inside allow-zoom', () => key(inside, { ctrlKey: true, key: '0' }), false],
    ['Ctrl+"c" outside', () => key(outside, { ctrlKey: true, key: 'c' }), false],
    ['"+" without Ctrl', () => key(outside, { key: '+' }), false],
  ])('%s: cancelled %s', (_what, act, cancelled) => {
    expect(act()).toBe(cancelled);
  });

  it('cancels before handlers of the page see the event and stops when removed', () => {
    let seenPrevented: boolean | null = null;
    outside.addEventListener('wheel', (e) => (seenPrevented = e.defaultPrevented));
    wheel(outside, { ctrlKey: true });
    expect(seenPrevented).toBe(true);
    remove();
    expect(wheel(outside, { ctrlKey: true })).toBe(false);
  });
});
