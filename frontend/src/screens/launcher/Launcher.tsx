import {
  memo,
  startTransition,
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type CSSProperties,
  type MouseEvent as ReactMouseEvent,
} from 'react';
import { BarChart3, Calculator, Clock, CornerDownLeft, FolderOpen, HardDrive, Loader2, Maximize2, Search, X } from 'lucide-react';
import { iconFor } from '../../icons/iconTable';
import { latestOnly } from '../../lib/latest';
import type { FileInfo } from '../../lib/types';
import { fetchDrives, launcherRecent, onLauncherOpen, openFromLauncher, revealFromLauncher } from '../../stores';
import { STATS_CARD_TYPE, STATS_ROWS, countCardQuery, parseStats } from '../explorer/cards';
import { nextIndex, PointerMoves } from './keys';
import { useLauncherSearch } from './useLauncherSearch';

// The compact launcher form of the window: type, pick with the arrows, Enter
// opens, Ctrl/Shift+Enter shows the entry in its folder, Esc closes, Alt+F
// switches to the full window. With nothing typed it lists recently opened
// files (or, when there are none, recently changed ones).
//
// Enter always acts on what is typed: pressed before the answer to the query
// as it stands has arrived, it waits for that search (sending it at once when
// its pause has not ended) and acts on its first result; pressed before the
// recent list has loaded, it waits for that list. A statistics or count card
// in an answer is drawn as a card above the rows; it is never selected or
// opened as a file.

export interface LauncherProps {
  /** Calls CloseLauncher and leaves the launcher. */
  onClose: () => void;
  /** Calls OpenFullApp, leaves the launcher and shows the dashboard. */
  onOpenFull: () => void;
}

/** Rows drawn at once when a list arrives: more than the panel shows. The
 *  rest (an answer holds up to a thousand) follow once that frame is on
 *  screen, in work that gives way to typing. */
const FIRST_ROWS = 30;

/** Delay before the input takes the focus when the launcher (re)opens. */
const FOCUS_DELAY_MS = 50;

// The window shell reads this property to let the header move the window.
const dragRegion = { '--kestrova-drag': 'drag' } as CSSProperties;
const noDrag = { '--kestrova-drag': 'no-drag' } as CSSProperties;

// Ties the input to its list for screen readers.
const LIST_ID = 'launcher-list';
const optionId = (index: number) => `launcher-option-${index}`;

export function Launcher({ onClose, onOpenFull }: LauncherProps) {
  const [query, setQuery] = useState('');
  const [scope, setScope] = useState('');
  const [drives, setDrives] = useState<string[]>([]);
  const [content, setContent] = useState(false);
  const [recent, setRecent] = useState<FileInfo[]>([]);
  const [selected, setSelected] = useState(0);
  const inputRef = useRef<HTMLInputElement>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const alive = useRef(true);
  const pointer = useRef(new PointerMoves());
  const loads = useMemo(latestOnly, []);
  // The recent list of the latest load, once it has arrived.
  const recentLoad = useRef<Promise<FileInfo[] | null>>(Promise.resolve(null));

  const { answer, current, searching, settle } = useLauncherSearch(query, scope, content, alive);
  const hasQuery = query.trim() !== '';
  // While a new search runs, the previous answer stays in view.
  const results = useMemo(() => answer?.results ?? [], [answer]);
  const cards = useMemo(() => (hasQuery ? results.filter(isCard) : []), [hasQuery, results]);
  const shown = useMemo(() => (hasQuery ? results.filter((e) => !isCard(e)) : recent), [hasQuery, results, recent]);

  // ---- loading -------------------------------------------------------------

  const load = useCallback(() => {
    const focusTimer = window.setTimeout(() => inputRef.current?.focus(), FOCUS_DELAY_MS);
    // Only the latest load's answers are applied.
    const ticket = loads.next();
    const applies = () => alive.current && loads.isLatest(ticket);
    recentLoad.current = (async () => {
      try {
        const d = await fetchDrives();
        if (!applies()) return null;
        if (d) setDrives(d);
        const list = await launcherRecent();
        if (!applies()) return null;
        if (list) setRecent(list);
        return list;
      } catch (err) {
        console.error('Failed to load initial launcher data:', err);
        return null;
      }
    })();
    return focusTimer;
  }, [loads]);

  useEffect(() => {
    alive.current = true;
    let focusTimer = load();
    const off = onLauncherOpen(() => {
      window.clearTimeout(focusTimer);
      focusTimer = load();
    });
    return () => {
      alive.current = false;
      window.clearTimeout(focusTimer);
      off();
    };
  }, [load]);

  // A new answer, or a new list, starts at its first entry.
  useEffect(() => setSelected(0), [answer, hasQuery]);

  // ---- actions ---------------------------------------------------------------

  // The owner calls CloseLauncher / OpenFullApp and leaves the screen.
  const close = onClose;
  const openFull = onOpenFull;

  const open = useCallback(
    async (entry: FileInfo) => {
      // A failed open keeps the launcher open.
      if (await openFromLauncher(entry)) close();
    },
    [close],
  );

  const reveal = useCallback(
    async (entry: FileInfo) => {
      await revealFromLauncher(entry);
      close();
    },
    [close],
  );

  // ---- keys -------------------------------------------------------------------

  const keyState = useRef({ shown, selected, open, reveal, close, openFull, hasQuery, current, settle });
  keyState.current = { shown, selected, open, reveal, close, openFull, hasQuery, current, settle };
  // An Enter waiting for its answer swallows further ones.
  const waiting = useRef(false);

  /** The entry Enter acts on: the selected one when the list on screen
   *  answers what is typed, else the first of the answer still to come. */
  const enterTarget = useCallback(async (): Promise<FileInfo | undefined> => {
    const k = keyState.current;
    if (k.hasQuery ? k.current : k.shown.length > 0) return k.shown[k.selected];
    waiting.current = true;
    try {
      const list = k.hasQuery ? await k.settle() : await recentLoad.current;
      return list?.find((e) => !isCard(e));
    } finally {
      waiting.current = false;
    }
  }, []);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const k = keyState.current;
      if (e.key === 'Escape') {
        e.preventDefault();
        k.close();
      } else if (e.altKey && (e.key === 'f' || e.key === 'F' || e.code === 'KeyF')) {
        e.preventDefault();
        k.openFull();
      } else if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
        e.preventDefault();
        if (k.shown.length === 0) return;
        setSelected(nextIndex(k.selected, k.shown.length, e.key === 'ArrowDown' ? 1 : -1));
      } else if (e.key === 'Enter') {
        e.preventDefault();
        if (waiting.current) return;
        const reveal = e.ctrlKey || e.shiftKey;
        void enterTarget().then((entry) => {
          if (!entry || !alive.current) return;
          if (reveal) void keyState.current.reveal(entry);
          else void keyState.current.open(entry);
        });
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [enterTarget]);

  useLayoutEffect(() => {
    const el = listRef.current?.querySelector<HTMLElement>(`[data-index="${selected}"]`);
    el?.scrollIntoView({ block: 'nearest' });
  }, [selected, shown]);

  // Only a pointer that really moves picks a row: the rows scrolling under a
  // resting pointer (arrow keys, new results) leave the selection alone.
  const onListPointer = useCallback((e: ReactMouseEvent<HTMLElement>) => {
    if (!pointer.current.moved(e.clientX, e.clientY)) return;
    const row = (e.target as Element).closest<HTMLElement>('[data-index]');
    if (row) setSelected(Number(row.dataset.index));
  }, []);

  // A long list shows its first rows first; the rest follow after that frame.
  const [drawnInFull, setDrawnInFull] = useState<readonly FileInfo[] | null>(null);
  useEffect(() => {
    if (shown.length <= FIRST_ROWS) return;
    let timer = 0;
    const frame = requestAnimationFrame(() => {
      timer = window.setTimeout(() => startTransition(() => setDrawnInFull(shown)), 0);
    });
    return () => {
      cancelAnimationFrame(frame);
      window.clearTimeout(timer);
    };
  }, [shown]);
  // The selected row is always drawn (the arrows wrap to the last one).
  const drawn = drawnInFull === shown ? shown.length : Math.min(shown.length, Math.max(FIRST_ROWS, selected + 1));

  const noMatches = hasQuery && current && !searching && results.length === 0;
  const listShown = !noMatches && shown.length > 0;

  // ---- drawing -----------------------------------------------------------------

  return (
    <div className="flex h-full w-full items-center justify-center bg-black/80 p-3" data-screen="launcher">
      <div
        className="flex h-full max-h-[520px] w-full max-w-[760px] flex-col overflow-hidden rounded-2xl border border-white/10 bg-[#0A0A0A] shadow-2xl shadow-black/80"
        data-testid="launcher-panel"
      >
        <header
          className="flex shrink-0 items-center gap-2 border-b border-white/10 px-4 py-3"
          style={dragRegion}
          data-testid="launcher-header"
        >
          {searching ? (
            <Loader2 size={18} className="shrink-0 animate-spin text-cyan-400" aria-label="Searching" />
          ) : (
            <Search size={18} className="shrink-0 text-cyan-400" aria-hidden="true" />
          )}
          <input
            ref={inputRef}
            role="combobox"
            aria-expanded={listShown}
            aria-controls={LIST_ID}
            aria-autocomplete="list"
            aria-activedescendant={listShown && shown[selected] ? optionId(selected) : undefined}
            value={query}
            onChange={(e) => setQuery(e.target.value)}
            placeholder="Search files, folders..."
            aria-label="Search query"
            spellCheck={false}
            autoComplete="off"
            style={noDrag}
            className="min-w-0 flex-1 bg-transparent text-base text-zinc-100 placeholder:text-zinc-400 focus:outline-none"
          />
          {query !== '' && (
            <button
              type="button"
              title="Clear search"
              aria-label="Clear search"
              onClick={() => {
                setQuery('');
                inputRef.current?.focus();
              }}
              style={noDrag}
              className="flex h-7 w-7 shrink-0 items-center justify-center rounded-md text-zinc-500 hover:bg-white/5 hover:text-zinc-200"
            >
              <X size={15} aria-hidden="true" />
            </button>
          )}
          <label
            className="flex h-7 shrink-0 items-center gap-1.5 rounded-md border border-white/10 bg-white/5 px-2 text-xs text-zinc-300"
            style={noDrag}
          >
            <HardDrive size={13} className="text-zinc-400" aria-hidden="true" />
            <select
              value={scope}
              onChange={(e) => setScope(e.target.value)}
              aria-label="Search scope"
              className="max-w-28 bg-transparent text-xs text-zinc-200 focus:outline-none [&>option]:bg-zinc-900"
            >
              <option value="">All Drives</option>
              {drives.map((d) => (
                <option key={d} value={d}>
                  {d}
                </option>
              ))}
            </select>
          </label>
          <button
            type="button"
            title="Toggle full-text file content search"
            aria-pressed={content}
            onClick={() => setContent((c) => !c)}
            style={noDrag}
            className={`flex h-7 shrink-0 items-center gap-1.5 rounded-md border px-2 text-xs ${
              content ? 'border-cyan-400/40 bg-cyan-400/10 text-cyan-300' : 'border-white/10 bg-white/5 text-zinc-400'
            }`}
          >
            <span
              className={`h-1.5 w-1.5 rounded-full ${content ? 'animate-pulse bg-cyan-400' : 'bg-zinc-600'}`}
              aria-hidden="true"
            />
            Content
          </button>
          <button
            type="button"
            title="Open Full Kestrova (Alt+F)"
            onClick={openFull}
            style={noDrag}
            className="flex h-7 shrink-0 items-center gap-1.5 rounded-md border border-white/10 bg-white/5 px-2 text-xs text-zinc-300 hover:text-zinc-100"
          >
            <Maximize2 size={13} aria-hidden="true" />
            <span className="max-[639px]:hidden">App</span>
          </button>
          <button
            type="button"
            title="Close launcher (Esc)"
            onClick={close}
            style={noDrag}
            className="flex h-7 shrink-0 items-center rounded-md border border-white/10 bg-white/5 px-2 font-mono text-[11px] text-zinc-400 hover:text-zinc-100"
          >
            ESC
          </button>
        </header>

        {/* Reachable with Tab so that the keyboard can scroll it too; the rows are
            picked through the input (aria-activedescendant), not focused. */}
        <div
          ref={listRef}
          tabIndex={0}
          className="custom-scrollbar min-h-0 flex-1 overflow-y-auto px-2 py-2 focus-visible:outline focus-visible:outline-1 focus-visible:outline-cyan-400/50"
          data-testid="launcher-list"
        >
          <div className="flex items-center gap-1.5 px-2 pb-1.5 pt-1 text-[11px] font-semibold uppercase tracking-wider text-zinc-400">
            {hasQuery ? (
              <>
                <Search size={12} aria-hidden="true" />
                <span data-testid="launcher-caption">
                  {'Search Results '}
                  {shown.length > 0 && `(${shown.length})`}
                </span>
              </>
            ) : (
              <>
                <Clock size={12} aria-hidden="true" />
                <span data-testid="launcher-caption">Recent Files</span>
              </>
            )}
          </div>

          {cards.map((card, i) => (
            <LauncherCard key={i} entry={card} onSearch={setQuery} />
          ))}

          {/* "No files matching" only once the answer to what is typed has
              arrived empty, never while typing. */}
          {noMatches ? (
            <div className="flex flex-col items-center justify-center gap-1 py-14 text-center">
              <p className="text-sm text-zinc-300">
                {'No files matching "'}
                {query}
                {'"'}
              </p>
              <p className="text-xs text-zinc-400">Try another keyword or scope</p>
            </div>
          ) : !hasQuery && recent.length === 0 ? (
            <div className="flex items-center justify-center py-14 text-sm text-zinc-400">
              Type a keyword to start searching
            </div>
          ) : (
            <ul
              id={LIST_ID}
              role="listbox"
              aria-label={hasQuery ? 'Search results' : 'Recent files'}
              onMouseMove={onListPointer}
            >
              {shown.slice(0, drawn).map((entry, i) => (
                <LauncherRow
                  key={`${entry.path}\u0000${i}`}
                  entry={entry}
                  index={i}
                  selected={i === selected}
                  onOpen={open}
                  onReveal={reveal}
                />
              ))}
            </ul>
          )}
        </div>

        <footer className="flex shrink-0 items-center gap-4 border-t border-white/10 px-4 py-2 text-[11px] text-zinc-400">
          <KeyHint keys="↑↓" text=" Navigate" />
          <KeyHint keys="↵" text=" Open" />
          <KeyHint keys="Ctrl+↵" text=" In Folder" />
          <KeyHint keys="Esc" text=" Close" />
          <span className="flex-1" />
          <button
            type="button"
            onClick={openFull}
            className="flex items-center gap-1 text-cyan-400 hover:text-cyan-300"
          >
            Open Kestrova
            <CornerDownLeft size={12} aria-hidden="true" />
          </button>
        </footer>
      </div>
    </div>
  );
}

function isCard(entry: FileInfo): boolean {
  return typeof entry.type === 'string' && entry.type.startsWith('Aggregate Card');
}

/** A statistics or count answer, drawn small. Its buttons search in the
 *  launcher for what they name. */
function LauncherCard({ entry, onSearch }: { entry: FileInfo; onSearch: (query: string) => void }) {
  const stats = entry.type === STATS_CARD_TYPE ? parseStats(entry.sizeStr) : null;
  const shell = 'mx-1 mb-2 rounded-xl border border-white/10 bg-white/[0.03] px-4 py-3';
  const chip =
    'flex items-center gap-1.5 rounded-md border border-white/10 bg-white/5 px-2 py-1 text-xs text-zinc-300 hover:text-zinc-100';
  if (stats) {
    return (
      <div className={shell} data-testid="launcher-card">
        <div className="mb-2 flex items-center gap-2 text-sm text-zinc-100">
          <BarChart3 size={15} className="text-cyan-400" aria-hidden="true" />
          <span className="flex-1">Index Breakdown</span>
          <span className="text-xs text-zinc-400">Total Files</span>
          <span className="tabular-nums">{stats.total}</span>
        </div>
        <div className="flex flex-wrap gap-1.5">
          {STATS_ROWS.map((row) => (
            <button key={row.field} type="button" className={chip} onClick={() => onSearch(row.query)}>
              {row.label}
              <span className="tabular-nums text-zinc-400">{stats[row.field]}</span>
            </button>
          ))}
        </div>
      </div>
    );
  }
  return (
    <div className={shell} data-testid="launcher-card">
      <div className="flex items-center gap-2 text-sm text-zinc-100">
        <Calculator size={15} className="text-cyan-400" aria-hidden="true" />
        <span className="min-w-0 flex-1 truncate">{entry.name}</span>
        <span className="tabular-nums text-base font-semibold">{entry.sizeStr}</span>
      </div>
      {entry.icon !== '' && <p className="mt-1 text-xs text-zinc-400">{entry.icon}</p>}
      <button type="button" className={`${chip} mt-2`} onClick={() => onSearch(countCardQuery(entry.path))}>
        <Search size={12} aria-hidden="true" />
        View Matching Files
      </button>
    </div>
  );
}

function KeyHint({ keys, text }: { keys: string; text: string }) {
  return (
    <span className="flex items-center">
      <kbd className="rounded border border-white/10 bg-white/5 px-1 font-mono text-[10px] text-zinc-300">{keys}</kbd>
      <span className="whitespace-pre">{text}</span>
    </span>
  );
}

interface RowProps {
  entry: FileInfo;
  index: number;
  selected: boolean;
  onOpen: (entry: FileInfo) => void;
  onReveal: (entry: FileInfo) => void;
}

// Memoised: an arrow key changes two rows, and with a thousand rows drawing
// them all again would cost several frames. Rows out of sight skip style,
// layout and paint (content-visibility), which otherwise dominate a repaint.
const LauncherRow = memo(function LauncherRow({ entry, index, selected, onOpen, onReveal }: RowProps) {
  return (
    <li
      id={optionId(index)}
      role="option"
      aria-selected={selected}
      data-index={index}
      onClick={() => onOpen(entry)}
      className={`group flex cursor-pointer items-center gap-3 rounded-lg border-l-2 px-3 py-2 [contain-intrinsic-size:auto_52px] [content-visibility:auto] ${
        selected ? 'border-cyan-400 bg-white/10 text-white' : 'border-transparent text-zinc-300'
      }`}
    >
      <img src={iconFor(entry)} alt="" width={28} height={28} className="h-7 w-7 shrink-0" draggable={false} />
      <div className="min-w-0 flex-1">
        <div className="flex items-center gap-2">
          <span className={`truncate text-sm ${selected ? 'text-cyan-300' : ''}`}>{entry.name}</span>
          {entry.isDir && (
            <span className="shrink-0 rounded border border-white/10 bg-white/5 px-1 text-[10px] text-zinc-400">
              Folder
            </span>
          )}
        </div>
        <div className="truncate text-xs text-zinc-400">{entry.path}</div>
      </div>
      <div className="shrink-0 text-right text-[11px] leading-tight text-zinc-400 max-[639px]:hidden">
        <div>{entry.sizeStr}</div>
        <div>{entry.modTimeStr}</div>
      </div>
      {/* A pointer shortcut for Ctrl+Enter: an option may hold no control of
          its own, so this is no button and no tab stop. */}
      <span
        title="Reveal in File Explorer (Ctrl+Enter)"
        aria-hidden="true"
        onClick={(e) => {
          e.stopPropagation();
          onReveal(entry);
        }}
        className="flex h-7 w-7 shrink-0 items-center justify-center rounded-md text-zinc-400 opacity-0 hover:bg-white/10 hover:text-zinc-100 group-hover:opacity-100"
      >
        <FolderOpen size={15} aria-hidden="true" />
      </span>
    </li>
  );
});
