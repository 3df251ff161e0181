import { useEffect } from 'react';

// The compact launcher form of the window. Esc leaves it.

export interface LauncherProps {
  /** Leaves the launcher (after CloseLauncher was called). */
  onClose: () => void;
  /** Turns the launcher into the full window (after OpenFullApp was called). */
  onOpenFull: () => void;
}

export function Launcher({ onClose }: LauncherProps) {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') onClose();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [onClose]);

  return (
    <div className="flex h-full w-full items-start justify-center bg-[#0a0a0a] p-6" data-screen="launcher">
      <div className="w-full rounded-xl border border-white/10 bg-zinc-950 px-4 py-3 text-sm text-zinc-400">
        Kestrova
      </div>
    </div>
  );
}
