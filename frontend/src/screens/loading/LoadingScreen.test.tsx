import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createFakeBridge } from '../../test/fakeBridge';

const fake = createFakeBridge();
vi.mock('../../bridge', () => fake.module);

const { LoadingScreen } = await import('./LoadingScreen');
const { useAppStatusStore } = await import('../../stores');
const { appStatusInitial } = await import('../../stores/appStatusStore');
const { groupDigits } = await import('../../lib/format');

const RESET = 'Still loading? Click to Reset Cache';

function advance(ms: number) {
  act(() => {
    vi.advanceTimersByTime(ms);
  });
}
function progress(filesFound: number) {
  act(() => useAppStatusStore.getState().setScanProgress(filesFound, '/'));
}

beforeEach(() => {
  vi.useFakeTimers();
  fake.reset();
  useAppStatusStore.setState(appStatusInitial);
});
afterEach(() => {
  vi.useRealTimers();
});

describe('LoadingScreen', () => {
  it('types the product name one character per 100 ms, complete after 0.8 s', () => {
    render(<LoadingScreen />);
    const typed = screen.getByTestId('typed-title');
    expect(typed.textContent).toBe('');
    advance(300);
    expect(typed.textContent).toBe('Kes');
    advance(400);
    expect(typed.textContent).toBe('Kestrov');
    advance(100);
    expect(typed.textContent).toBe('Kestrova');
    advance(5000);
    expect(typed.textContent).toBe('Kestrova');
  });

  it('shows the status text, or a preparing line while there is none', () => {
    render(<LoadingScreen />);
    expect(screen.getByTestId('cache-status').textContent).toBe('Preparing system scan...');
    act(() => useAppStatusStore.getState().setCacheStatus('Scanning /home...'));
    expect(screen.getByTestId('cache-status').textContent).toBe('Scanning /home...');
  });

  it('counts files with digit grouping and reports elapsed time and speed only once files were found', () => {
    render(<LoadingScreen />);
    expect(screen.getByTestId('files-indexed').textContent).toBe('Scanning files...');
    expect(screen.queryByTestId('scan-rate')).toBeNull();
    progress(500);
    // No second has passed yet: the rate is 0, not infinite.
    expect(screen.getByTestId('scan-rate').textContent).toBe('Elapsed: 0sSpeed: 0 files/sec');
    advance(4000);
    progress(12000);
    expect(screen.getByTestId('files-indexed').textContent).toBe(`${groupDigits(12000)} files indexed`);
    expect(screen.getByTestId('scan-rate').textContent).toBe(`Elapsed: 4sSpeed: ${groupDigits(3000)} files/sec`);
  });

  it('offers the reset after 15 seconds without progress and hides it when the count moves', () => {
    render(<LoadingScreen />);
    progress(10);
    advance(14000);
    expect(screen.queryByText(RESET)).toBeNull();
    advance(1000);
    expect(screen.getByText(RESET).closest('button')?.title).toBe('Force cache refresh');
    progress(11);
    expect(screen.queryByText(RESET)).toBeNull();
    // The same count again is no progress.
    advance(14000);
    progress(11);
    advance(1000);
    expect(screen.queryByText(RESET)).not.toBeNull();
  });

  it('restarts its counters when ForceRescan succeeds', async () => {
    fake.respond('ForceRescan', () => null);
    render(<LoadingScreen />);
    progress(100);
    advance(20000);
    await act(async () => {
      fireEvent.click(screen.getByText(RESET));
    });
    expect(fake.calls.map((c) => c.method)).toEqual(['ForceRescan']);
    expect(screen.queryByText(RESET)).toBeNull();
    expect(screen.getByTestId('scan-rate').textContent).toContain('Elapsed: 0s');
    advance(15000);
    expect(screen.queryByText(RESET)).not.toBeNull();
  });

  it('keeps the button and logs when ForceRescan fails', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    fake.respond('ForceRescan', () => {
      throw new Error('not started');
    });
    render(<LoadingScreen />);
    advance(15000);
    await act(async () => {
      fireEvent.click(screen.getByText(RESET));
    });
    expect(screen.queryByText(RESET)).not.toBeNull();
    expect(log).toHaveBeenCalledWith('Failed to force rescan:', expect.any(Error));
    log.mockRestore();
  });

  it('starts from zero each time it is drawn and stops its timers when closed', () => {
    const first = render(<LoadingScreen />);
    progress(5);
    advance(3000);
    first.unmount();
    expect(vi.getTimerCount()).toBe(0);
    render(<LoadingScreen />);
    expect(screen.getByTestId('typed-title').textContent).toBe('');
    expect(screen.getByTestId('scan-rate').textContent).toContain('Elapsed: 0s');
  });
});
