import { useEffect, useRef, useState } from 'react';
import { RefreshCw } from 'lucide-react';
import { groupDigits } from '../../lib/format';
import { forceRescan, useAppStatusStore } from '../../stores';

// Shown while the backend builds the index. The bar only shows activity; the
// counters show how far the scan has come and how fast it goes.

const PRODUCT = 'Kestrova';
export const TYPE_INTERVAL_MS = 100;
export const STALL_SECONDS = 15;
const TEAL = '#4fd1c5';

/** Files per second, rounded; 0 before the first second has passed. */
export function scanRate(filesFound: number, elapsedSeconds: number): number {
  return elapsedSeconds > 0 ? Math.round(filesFound / elapsedSeconds) : 0;
}

export function LoadingScreen() {
  const cacheStatus = useAppStatusStore((s) => s.cacheStatus);
  const filesFound = useAppStatusStore((s) => s.scanProgress.filesFound);

  const [typed, setTyped] = useState(0);
  const [elapsed, setElapsed] = useState(0);
  const [stall, setStall] = useState(0);

  // The product name types itself out, one character per tick.
  useEffect(() => {
    const id = window.setInterval(() => {
      setTyped((n) => {
        if (n + 1 >= PRODUCT.length) window.clearInterval(id);
        return Math.min(n + 1, PRODUCT.length);
      });
    }, TYPE_INTERVAL_MS);
    return () => window.clearInterval(id);
  }, []);

  useEffect(() => {
    const id = window.setInterval(() => {
      setElapsed((s) => s + 1);
      setStall((s) => s + 1);
    }, 1000);
    return () => window.clearInterval(id);
  }, []);

  // Any change of the count is progress.
  const lastCount = useRef(filesFound);
  useEffect(() => {
    if (lastCount.current !== filesFound) {
      lastCount.current = filesFound;
      setStall(0);
    }
  }, [filesFound]);

  const reset = async () => {
    try {
      await forceRescan();
      setElapsed(0);
      setStall(0);
    } catch (err) {
      console.error('Failed to force rescan:', err);
    }
  };

  const scanning = filesFound > 0;

  return (
    <div
      data-screen="loading"
      className="flex h-full w-full select-none flex-col items-center justify-center px-6"
      style={{
        background: '#0a0a0a',
        color: '#e2e8f0',
        fontFamily: '"Fira Code", "Consolas", "Monaco", monospace',
      }}
    >
      <div className="flex w-full max-w-[400px] flex-col gap-8">
        <h1
          className="flex items-center font-semibold tracking-tight"
          style={{ fontSize: '2.5rem', lineHeight: 1.2 }}
          aria-label={PRODUCT}
        >
          <span style={{ color: TEAL }} className="mr-3">
            &gt;
          </span>
          <span data-testid="typed-title">{PRODUCT.slice(0, typed)}</span>
          <span
            aria-hidden="true"
            className="animate-blink ml-1 inline-block"
            style={{ width: '0.6em', height: '1.2em', background: TEAL }}
          />
        </h1>

        <p
          data-testid="cache-status"
          className="truncate"
          style={{ fontSize: '0.75rem', color: TEAL, opacity: 0.8 }}
          title={cacheStatus || undefined}
        >
          {cacheStatus || 'Preparing system scan...'}
        </p>

        <div className="flex flex-col gap-3">
          <div
            className="relative w-full overflow-hidden"
            style={{ height: 4, borderRadius: 2, background: 'rgb(255 255 255 / 0.05)' }}
            role="progressbar"
            aria-label="Building the index"
          >
            <div
              className="animate-slide absolute inset-y-0 left-0"
              style={{
                width: '35%',
                borderRadius: 2,
                background: TEAL,
                boxShadow: `0 0 10px ${TEAL}, 0 0 4px ${TEAL}`,
              }}
            />
          </div>

          <div
            className="flex flex-wrap items-baseline justify-between gap-x-3 gap-y-1 text-[11px]"
            style={{ color: '#94a3b8' }}
          >
            <span data-testid="files-indexed" className="whitespace-nowrap tabular-nums">
              {scanning ? `${groupDigits(filesFound)} files indexed` : 'Scanning files...'}
            </span>
            {scanning && (
              <span className="ml-auto flex gap-3 whitespace-nowrap tabular-nums" data-testid="scan-rate">
                <span>{`Elapsed: ${elapsed}s`}</span>
                <span>{`Speed: ${groupDigits(scanRate(filesFound, elapsed))} files/sec`}</span>
              </span>
            )}
          </div>
        </div>

        {stall >= STALL_SECONDS && (
          <button
            type="button"
            onClick={reset}
            title="Force cache refresh"
            className="animate-rise-in mx-auto flex items-center gap-2 rounded-md border px-4 py-2 text-xs"
            style={{ borderColor: 'rgb(79 209 197 / 0.3)', color: TEAL, background: 'rgb(79 209 197 / 0.06)' }}
          >
            <RefreshCw size={14} aria-hidden="true" />
            Still loading? Click to Reset Cache
          </button>
        )}
      </div>
    </div>
  );
}
