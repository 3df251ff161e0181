import { useEffect, type ReactNode } from 'react';

// A modal box over a dark blurred backdrop. A click on the backdrop or Escape
// closes it.

export interface ModalProps {
  onClose: () => void;
  label: string;
  className?: string;
  children: ReactNode;
}

export function Modal({ onClose, label, className = '', children }: ModalProps) {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        e.stopPropagation();
        onClose();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [onClose]);

  return (
    <div
      className="fixed inset-0 z-50 flex items-center justify-center bg-black/60 p-4 backdrop-blur-sm"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <div
        role="dialog"
        aria-modal="true"
        aria-label={label}
        className={`flex flex-col rounded-xl border border-white/10 bg-zinc-900 text-zinc-100 shadow-2xl ${className}`}
      >
        {children}
      </div>
    </div>
  );
}
