import { Unplug } from 'lucide-react';
import { retryBackend, useAppStatusStore } from '../../stores';

// The strip across the top of every screen while the backend does not answer
// (or the event stream is down): what is shown may be out of date, and the
// page keeps trying to reach the backend by itself.

export function ConnectionBanner() {
  const lost = useAppStatusStore((s) => s.backendLost);
  if (!lost) return null;
  return (
    <div
      role="alert"
      data-testid="connection-banner"
      className="fixed inset-x-0 top-0 z-[70] flex items-center justify-center gap-3 border-b border-amber-400/30 bg-amber-950/95 px-4 py-2 text-sm text-amber-100 shadow-lg shadow-black/40"
    >
      <Unplug size={16} className="shrink-0 text-amber-300" aria-hidden="true" />
      <span>The Kestrova backend is not answering. What you see may be out of date; retrying…</span>
      <button
        type="button"
        onClick={retryBackend}
        className="rounded-md border border-amber-300/40 bg-amber-400/10 px-2.5 py-1 text-xs font-medium text-amber-100"
      >
        Retry now
      </button>
    </div>
  );
}
