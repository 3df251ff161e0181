import { act, fireEvent, render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { createFakeBridge } from './test/fakeBridge';

const fake = createFakeBridge();
vi.mock('./bridge', () => fake.module);

const { AppRoot } = await import('./AppRoot');
const { useAppStatusStore } = await import('./stores');
const { appStatusInitial } = await import('./stores/appStatusStore');

function shown() {
  return Array.from(document.querySelectorAll('[data-screen]')).map((e) => e.getAttribute('data-screen'));
}
function toastShown() {
  return screen.queryByTestId('update-toast') !== null;
}
async function settle() {
  await act(async () => {
    await new Promise((r) => setTimeout(r, 0));
  });
}
function emit(event: string, ...payload: unknown[]) {
  act(() => fake.emit(event, ...payload));
}

async function start(status: () => unknown) {
  fake.respond('GetCacheStatus', status);
  const r = render(<AppRoot />);
  await settle();
  return r;
}

beforeEach(() => {
  fake.reset();
  useAppStatusStore.setState(appStatusInitial);
});

describe('AppRoot', () => {
  it('keeps the loading screen while the backend builds and leaves it on "cache:loaded"', async () => {
    await start(() => ({ status: 'Scanning /home...', caching: true }));
    expect(shown()).toEqual(['loading']);
    expect(screen.getByTestId('cache-status').textContent).toBe('Scanning /home...');
    emit('scanProgress', { filesFound: 4200, currentRoot: '/home' });
    expect(useAppStatusStore.getState().scanProgress).toEqual({ filesFound: 4200, currentRoot: '/home' });
    emit('cache:loaded');
    expect(shown()).toEqual(['dashboard']);
  });

  it.each([
    ['a status that is not building', () => ({ status: 'Cache is up to date.', caching: false })],
    ['a failed status call', () => Promise.reject(new Error('not ready'))],
  ])('shows the dashboard at once after %s', async (_what, status) => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    await start(status);
    expect(shown()).toEqual(['dashboard']);
    log.mockRestore();
  });

  it('follows "cacheStatusUpdate" both ways', async () => {
    await start(() => ({ status: 'Cache is up to date.', caching: false }));
    emit('cacheStatusUpdate', { status: 'Rescanning...', caching: true });
    expect(shown()).toEqual(['loading']);
    expect(useAppStatusStore.getState().cacheStatus).toBe('Rescanning...');
    emit('cacheStatusUpdate', { status: 'Cache is up to date.', caching: false });
    expect(shown()).toEqual(['dashboard']);
  });

  it('asks for the status again when the event stream comes back', async () => {
    let caching = true;
    await start(() => ({ status: '', caching }));
    expect(shown()).toEqual(['loading']);
    caching = false; // "cache:loaded" was sent while the stream was down
    await act(async () => fake.reconnect());
    await settle();
    expect(shown()).toEqual(['dashboard']);
    expect(fake.calls.filter((c) => c.method === 'GetCacheStatus')).toHaveLength(2);
  });

  it('switches between dashboard and explorer page', async () => {
    await start(() => ({ status: '', caching: false }));
    fireEvent.click(screen.getByText('Explore'));
    expect(shown()).toEqual(['explorer']);
    fireEvent.click(screen.getByText('Dashboard'));
    expect(shown()).toEqual(['dashboard']);
  });

  it('opens the launcher only once the index is loaded, without the update notice', async () => {
    await start(() => ({ status: '', caching: true }));
    emit('update:available', { currentVersion: '1.0.0', latestVersion: '1.1.0', notes: '' });
    emit('launcher:open');
    expect(shown()).toEqual(['loading']);
    expect(toastShown()).toBe(true);
    emit('cache:loaded');
    expect(shown()).toEqual(['launcher']);
    expect(toastShown()).toBe(false);
    emit('launcher:close');
    expect(shown()).toEqual(['dashboard']);
    expect(toastShown()).toBe(true);
  });

  it('starts as the launcher when the address asks for it with "#launcher"', async () => {
    window.location.hash = '#launcher';
    try {
      await start(() => ({ status: '', caching: false }));
      expect(shown()).toEqual(['launcher']);
      emit('launcher:close');
      expect(shown()).toEqual(['dashboard']);
    } finally {
      window.location.hash = '';
    }
  });

  it('"app:openFull" leaves the launcher for the dashboard even from the explorer page', async () => {
    await start(() => ({ status: '', caching: false }));
    fireEvent.click(screen.getByText('Explore'));
    emit('launcher:open');
    expect(shown()).toEqual(['launcher']);
    emit('app:openFull');
    expect(shown()).toEqual(['dashboard']);
  });

  it('turns update events into the notice states', async () => {
    await start(() => ({ status: '', caching: false }));
    emit('update:available', { currentVersion: '1.0.0', latestVersion: '1.1.0', notes: 'Notes' });
    expect(screen.getByText('New Version Available (1.1.0)')).toBeTruthy();
    emit('update:status', 'downloading');
    expect(screen.getByText('Downloading Update...')).toBeTruthy();
    emit('update:status', 'ready');
    expect(screen.getByText('Update Ready')).toBeTruthy();
  });

  it('releases its subscriptions and the zoom guard when it goes away, and drops a late status', async () => {
    let answer: (v: unknown) => void = () => {};
    fake.respond('GetCacheStatus', () => new Promise((r) => (answer = r)));
    const { unmount } = render(<AppRoot />);
    await settle();
    expect(fake.subscribers('cache:loaded')).toBe(1);
    unmount();
    for (const e of ['cache:loaded', 'scanProgress', 'cacheStatusUpdate', 'update:available', 'update:status', 'launcher:open']) {
      expect(fake.subscribers(e)).toBe(0);
    }
    await act(async () => answer({ status: 'late', caching: false }));
    expect(useAppStatusStore.getState().isCacheLoading).toBe(true);
    const wheel = new WheelEvent('wheel', { ctrlKey: true, cancelable: true, bubbles: true });
    document.body.dispatchEvent(wheel);
    expect(wheel.defaultPrevented).toBe(false);
  });

  it('says so over every screen while the backend does not answer, and retries on request', async () => {
    await start(() => ({ status: 'Scanning', caching: true }));
    expect(screen.queryByRole('alert')).toBeNull();
    act(() => fake.connection('lost'));
    expect(screen.getByRole('alert').textContent).toContain('not answering');
    emit('cache:loaded');
    emit('launcher:open');
    expect(shown()).toEqual(['launcher']);
    expect(screen.getByTestId('connection-banner')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Retry now' }));
    expect(fake.retries).toBe(1);
    act(() => fake.connection('ok'));
    expect(screen.queryByTestId('connection-banner')).toBeNull();
  });
});
