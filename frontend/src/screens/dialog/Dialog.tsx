import { useEffect, useId, useRef, useState, type KeyboardEvent } from 'react';
import type { DialogAnswer, DialogQuestion } from '../../stores';

// A small modal dialog: a title, a message, an optional text field and a row
// of buttons. Keys: Enter makes the default choice (a focused button makes
// its own), Escape the cancel choice; Tab and Shift+Tab stay inside the
// dialog, and the keys go no further (the page's own shortcuts stay quiet
// while it is open). The element that had the focus gets it back afterwards.

export interface DialogProps extends DialogQuestion {
  onAnswer: (answer: DialogAnswer) => void;
}

const TONES = {
  primary: 'border-cyan-400/40 bg-cyan-400/15 text-cyan-100',
  danger: 'border-red-400/40 bg-red-500/15 text-red-100',
  default: 'border-white/10 bg-white/5 text-zinc-200',
} as const;

const FOCUSABLE = 'button:not([disabled]), input:not([disabled])';

export function Dialog({ title, message, choices, defaultChoice, cancelChoice, input, onAnswer }: DialogProps) {
  const box = useRef<HTMLDivElement>(null);
  const field = useRef<HTMLInputElement>(null);
  const [value, setValue] = useState(input?.value ?? '');
  const titleId = useId();
  const messageId = useId();
  const preferred = defaultChoice ?? choices[0]?.id ?? cancelChoice;

  useEffect(() => {
    const before = document.activeElement as HTMLElement | null;
    if (field.current) {
      field.current.focus();
      field.current.select();
    } else {
      const buttons = Array.from(box.current?.querySelectorAll<HTMLElement>('[data-choice]') ?? []);
      buttons.find((b) => b.dataset.choice === preferred)?.focus();
    }
    return () => before?.focus?.();
    // Focus moves in once, when the dialog opens.
  }, []);

  const choose = (choice: string) => onAnswer({ choice, value });

  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    e.stopPropagation();
    if (e.key === 'Escape') {
      e.preventDefault();
      choose(cancelChoice);
    } else if (e.key === 'Enter') {
      // A focused button answers with its own click.
      if ((e.target as HTMLElement).tagName === 'BUTTON') return;
      e.preventDefault();
      choose(preferred);
    } else if (e.key === 'Tab') {
      const items = Array.from(box.current?.querySelectorAll<HTMLElement>(FOCUSABLE) ?? []);
      if (items.length === 0) return;
      const at = items.indexOf(document.activeElement as HTMLElement);
      const next = e.shiftKey ? (at <= 0 ? items.length - 1 : at - 1) : at === items.length - 1 ? 0 : at + 1;
      e.preventDefault();
      items[next].focus();
    }
  };

  return (
    <div className="fixed inset-0 z-[60] flex items-center justify-center bg-black/60 p-4 backdrop-blur-sm" data-testid="dialog-backdrop">
      <div
        ref={box}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        aria-describedby={message ? messageId : undefined}
        onKeyDown={onKeyDown}
        className="flex w-full max-w-md flex-col gap-4 rounded-xl border border-white/10 bg-zinc-900 p-5 text-zinc-100 shadow-2xl shadow-black/60"
      >
        <h2 id={titleId} className="text-base font-semibold">
          {title}
        </h2>
        {message && (
          <p id={messageId} className="whitespace-pre-wrap break-words text-sm text-zinc-300">
            {message}
          </p>
        )}
        {input && (
          <input
            ref={field}
            aria-label={input.label}
            value={value}
            onChange={(e) => setValue(e.target.value)}
            spellCheck={false}
            autoComplete="off"
            className="rounded-md border border-white/10 bg-black/40 px-3 py-2 text-sm text-zinc-100 focus:border-cyan-400/40 focus:outline-none"
          />
        )}
        <div className="flex flex-wrap justify-end gap-2">
          {choices.map((c) => (
            <button
              key={c.id}
              type="button"
              data-choice={c.id}
              onClick={() => choose(c.id)}
              className={`rounded-md border px-3 py-1.5 text-sm focus:outline-none focus-visible:ring-2 focus-visible:ring-cyan-400/60 ${TONES[c.tone ?? 'default']}`}
            >
              {c.label}
            </button>
          ))}
        </div>
      </div>
    </div>
  );
}
