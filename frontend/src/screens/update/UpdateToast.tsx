import type { ReactNode } from 'react';
import { AlertCircle, Download, Loader2, RefreshCw, X } from 'lucide-react';
import { installUpdate, restartApp, skipVersion, useAppStatusStore } from '../../stores';

// The card in the bottom-right corner that offers a newer release and follows
// its installation. The backend moves the state through "update:available"
// and "update:status"; the buttons here only dismiss it or ask the backend.

interface Look {
  icon: ReactNode;
  title: string;
  text: string;
}

function lookFor(status: string, current: string, offered: string): Look | null {
  switch (status) {
    case 'available':
      return {
        icon: <Download size={20} className="text-blue-400" aria-hidden="true" />,
        title: `New Version Available (${offered})`,
        text: `Version ${current} is currently installed. Version ${offered} is available.`,
      };
    case 'downloading':
      return {
        icon: <Loader2 size={20} className="animate-spin-slow text-blue-400" aria-hidden="true" />,
        title: 'Downloading Update...',
        text: 'Fetching the latest version. You can keep working.',
      };
    case 'ready':
      return {
        icon: <RefreshCw size={20} className="text-green-400" aria-hidden="true" />,
        title: 'Update Ready',
        text: 'The update has been installed. Restart to apply changes.',
      };
    case 'error':
      return {
        icon: <AlertCircle size={20} className="text-red-400" aria-hidden="true" />,
        title: 'Update Failed',
        text: 'Something went wrong while updating. Please try again later.',
      };
    default:
      return null;
  }
}

const primary =
  'rounded-md border border-blue-500/40 bg-blue-600 px-3 py-1.5 text-xs font-medium text-white shadow-sm';
const secondary = 'rounded-md border border-zinc-700 bg-zinc-800 px-3 py-1.5 text-xs font-medium text-zinc-200';

export function UpdateToast() {
  const status = useAppStatusStore((s) => s.updateStatus);
  const current = useAppStatusStore((s) => s.updateCurrentVersion);
  const offered = useAppStatusStore((s) => s.updateVersion);
  const notes = useAppStatusStore((s) => s.updateNotes);
  const setUpdateStatus = useAppStatusStore((s) => s.setUpdateStatus);

  if (status === 'idle') return null;

  const look = lookFor(status, current, offered);
  const dismiss = () => setUpdateStatus('idle');

  const install = installUpdate;
  const skip = () => {
    skipVersion(offered);
    dismiss();
  };
  const restart = restartApp;

  return (
    <div
      role="status"
      aria-live="polite"
      data-testid="update-toast"
      data-state={status}
      className="fixed z-[2147483647] flex flex-col gap-3 text-sm text-zinc-100"
      style={{
        right: 20,
        bottom: 20,
        width: 350,
        background: '#18181b',
        border: '1px solid #27272a',
        borderRadius: 8,
        padding: 16,
        boxShadow: '0 25px 50px -12px rgb(0 0 0 / 0.6), 0 8px 24px rgb(0 0 0 / 0.35)',
      }}
    >
      {status !== 'downloading' && (
        <button
          type="button"
          aria-label="Close"
          onClick={dismiss}
          className="absolute right-2 top-2 rounded p-1 text-zinc-500 hover:text-zinc-200"
        >
          <X size={14} aria-hidden="true" />
        </button>
      )}

      {look && (
        <div className="flex items-start gap-3 pr-5">
          <div className="mt-0.5 shrink-0">{look.icon}</div>
          <div className="flex min-w-0 flex-col gap-1">
            <p className="font-semibold leading-snug text-zinc-50">{look.title}</p>
            <p className="text-xs leading-relaxed text-zinc-400">{look.text}</p>
          </div>
        </div>
      )}

      {status === 'available' && notes !== '' && (
        <div className="flex flex-col gap-1 pl-8">
          <p className="text-xs font-medium text-zinc-300">Release Notes:</p>
          <div
            className="custom-scrollbar overflow-y-auto whitespace-pre-wrap break-words rounded-md border border-zinc-800 bg-black/30 p-2 text-xs leading-relaxed text-zinc-400"
            style={{ maxHeight: '5rem' }}
            data-testid="release-notes"
          >
            {notes}
          </div>
        </div>
      )}

      {status === 'available' && (
        <div className="flex items-center gap-2 pl-8">
          <button type="button" className={primary} onClick={install}>
            Update Now
          </button>
          <button type="button" className={secondary} onClick={dismiss} title="Remind me later">
            Later
          </button>
          <button
            type="button"
            className="ml-auto rounded px-2 py-1 text-[11px] text-zinc-500 hover:text-zinc-300"
            onClick={skip}
            title="Skip this version"
          >
            Skip Version
          </button>
        </div>
      )}
      {status === 'ready' && (
        <div className="flex pl-8">
          <button
            type="button"
            className="rounded-md border border-green-500/40 bg-green-600 px-3 py-1.5 text-xs font-medium text-white"
            onClick={restart}
          >
            Restart to Apply
          </button>
        </div>
      )}
      {status === 'error' && (
        <div className="flex pl-8">
          <button type="button" className={secondary} onClick={dismiss}>
            Close
          </button>
        </div>
      )}
    </div>
  );
}
