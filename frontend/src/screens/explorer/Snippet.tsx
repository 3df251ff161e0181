import { memo, useMemo } from 'react';
import { parseSnippet } from './snippet';

/** A content match drawn as text, with the backend's marked terms highlighted. */
export const Snippet = memo(function Snippet({ text, className = '' }: { text: string; className?: string }) {
  const segments = useMemo(() => parseSnippet(text), [text]);
  return (
    <div
      title="Match context"
      data-testid="snippet"
      className={`min-w-0 truncate font-mono text-[11px] leading-4 text-cyan-400/70 ${className}`}
    >
      {segments.map((seg, i) =>
        seg.mark ? (
          <mark key={i} className="rounded-sm bg-cyan-400/20 px-0.5 font-semibold text-cyan-200">
            {seg.text}
          </mark>
        ) : (
          <span key={i}>{seg.text}</span>
        ),
      )}
    </div>
  );
});
