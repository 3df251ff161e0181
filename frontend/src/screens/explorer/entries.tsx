import { memo, useState, type CSSProperties, type ComponentType, type MouseEvent } from 'react';
import { FileIcon } from '../../icons/FileIcon';
import { entryDate, entrySize, entryType, extensionOf, folderText } from '../../lib/format';
import { matchPieces } from '../../lib/highlight';
import type { FileInfo } from '../../lib/types';
import { thumbnailUrl } from '../../stores';
import type { BookmarkButtonProps } from './actions';
import { Snippet } from './Snippet';

// One entry of the grid (a card) and of the list (a row). Both redraw only
// when their own entry, selection, focus or cut state, or the zoom changes.
// Each is a focusable cell of its view: the focused entry is the one tab
// stop, the arrow keys move between them (ResultBox).

export interface EntryHandlers {
  /** A click, with its modifier keys (Shift extends, Ctrl/Meta toggles). */
  onPick: (entry: FileInfo, index: number, e: MouseEvent) => void;
  onOpen: (entry: FileInfo) => void;
  onMenu: (entry: FileInfo, index: number, e: MouseEvent) => void;
  /** The pointer entered or left a card (for the name box above it). */
  onHover?: (entry: FileInfo | null, el: HTMLElement | null) => void;
  Bookmarker?: ComponentType<BookmarkButtonProps>;
}

interface EntryState {
  entry: FileInfo;
  index: number;
  selected: boolean;
  /** The entry keyboard focus lands on (the list's one tab stop). */
  focusable: boolean;
  cut: boolean;
  /** The words of the search that found the list ("" for a folder). */
  query: string;
}

/** The name with the parts the query matched highlighted. */
export const MatchedName = memo(function MatchedName({ name, query }: { name: string; query: string }) {
  if (!query) return <>{name}</>;
  return (
    <>
      {matchPieces(name, query).map((p, i) =>
        p.match ? (
          <mark key={i} className="rounded-sm bg-cyan-400/20 text-cyan-200" data-testid="name-match">
            {p.text}
          </mark>
        ) : (
          <span key={i}>{p.text}</span>
        ),
      )}
    </>
  );
});

const THUMBNAIL_EXTENSIONS = new Set(['png', 'jpg', 'jpeg', 'gif', 'webp', 'bmp', 'svg', 'ico']);
/** Pictures that would not load; they show their file-type icon from then on. */
const brokenThumbnails = new Set<string>();

/** An image file's own picture (loaded lazily, through the page's file
 *  route, and kept by the browser's cache), or the entry's icon. */
function Thumbnail({ entry, style }: { entry: FileInfo; style: CSSProperties }) {
  const [broken, setBroken] = useState(() => brokenThumbnails.has(entry.path));
  if (entry.isDir || broken || !THUMBNAIL_EXTENSIONS.has(extensionOf(entry.name))) {
    return <FileIcon entry={entry} className="max-w-none object-contain" style={style} />;
  }
  return (
    <img
      src={thumbnailUrl(entry.path)}
      alt=""
      loading="lazy"
      decoding="async"
      draggable={false}
      data-testid="thumbnail"
      className="max-w-none rounded object-cover"
      style={style}
      onError={() => {
        brokenThumbnails.add(entry.path);
        setBroken(true);
      }}
    />
  );
}

export interface CardSize {
  itemSize: number;
  cardWidth: number;
  iconBox: number;
  iconImage: number;
  fontSize: number;
}

interface FileCardProps extends EntryHandlers, EntryState {
  size: CardSize;
  /** Shows the entry's folder on a second line (search results). */
  showFolder: boolean;
}

export const FileCard = memo(function FileCard({
  entry,
  index,
  selected,
  focusable,
  cut,
  query,
  size,
  showFolder,
  onPick,
  onOpen,
  onMenu,
  onHover,
  Bookmarker,
}: FileCardProps) {
  const style: CSSProperties = { width: size.cardWidth, height: size.itemSize };
  const folder = folderText(entry.path);
  return (
    <div
      role="gridcell"
      aria-selected={selected}
      tabIndex={focusable ? 0 : -1}
      data-index={index}
      data-path={entry.path}
      data-testid="file-card"
      className={`file-card group relative shrink-0 cursor-default select-none gap-1.5 rounded-xl px-2 ${selected ? 'selected' : ''} ${cut ? 'file-cut' : ''}`}
      style={style}
      onClick={(e) => onPick(entry, index, e)}
      onDoubleClick={() => onOpen(entry)}
      onContextMenu={(e) => onMenu(entry, index, e)}
      onMouseEnter={(e: MouseEvent<HTMLDivElement>) => onHover?.(entry, e.currentTarget)}
      onMouseLeave={() => onHover?.(null, null)}
    >
      <div className="flex shrink-0 items-center justify-center" style={{ width: size.iconBox, height: size.iconBox }}>
        <Thumbnail entry={entry} style={{ width: size.iconImage, height: size.iconImage }} />
      </div>
      <div className="flex w-full min-w-0 flex-col items-center">
        <div
          className="w-full truncate text-center font-medium leading-tight text-zinc-200"
          style={{ fontSize: size.fontSize }}
          data-testid="entry-name"
        >
          <MatchedName name={entry.name} query={query} />
        </div>
        {showFolder && folder && (
          <div
            className="w-full truncate text-center leading-tight text-zinc-400"
            style={{ fontSize: Math.max(9, size.fontSize - 2), direction: 'rtl' }}
            data-testid="entry-folder"
          >
            {/* Cut at the start, so the folder's own name stays in view. */}
            <bdi>{folder}</bdi>
          </div>
        )}
      </div>
      {Bookmarker && (
        <div
          className={`absolute right-1 top-1 transition-opacity ${selected ? 'opacity-100' : 'opacity-0 group-hover:opacity-100'}`}
          onClick={(e) => e.stopPropagation()}
          onDoubleClick={(e) => e.stopPropagation()}
        >
          <Bookmarker entry={entry} size={14} hidden={!selected} />
        </div>
      )}
    </div>
  );
});

export interface RowSize {
  rowHeight: number;
  icon: number;
  nameFont: number;
  detailFont: number;
}

/** The detail columns, shared by the rows and the list header so that both
 *  lay out (and, in a narrow window, shrink) the same way. Only the type
 *  column gives way; it cuts its text with an ellipsis. */
export const DETAIL_COLUMNS = [
  { key: 'type', label: 'Type', width: '6rem', className: 'min-w-0 truncate text-left' },
  { key: 'size', label: 'Size', width: '4.5rem', className: 'shrink-0 text-right tabular-nums' },
  { key: 'date', label: 'Modified', width: '7.5rem', className: 'shrink-0 whitespace-nowrap text-right tabular-nums' },
] as const;
/** Room kept at the end of a row for its bookmark button. */
export const ROW_TAIL = '1.5rem';
/** The row's parts: name, location, details. */
export const ROW_COLUMNS = 'minmax(0, 2fr) minmax(0, 1.3fr) auto';
export const ROW_LEFT = 'flex min-w-0 items-center gap-3';
export const ROW_MIDDLE = 'min-w-0 truncate px-2';
export const ROW_RIGHT = 'flex min-w-0 items-center justify-end gap-3';

interface FileRowProps extends EntryHandlers, EntryState {
  size: RowSize;
}

export const FileRow = memo(function FileRow({
  entry,
  index,
  selected,
  focusable,
  cut,
  query,
  size,
  onPick,
  onOpen,
  onMenu,
  Bookmarker,
}: FileRowProps) {
  const [typeCol, sizeCol, modCol] = DETAIL_COLUMNS;
  const folder = folderText(entry.path);
  const type = entryType(entry);
  return (
    <div
      role="row"
      aria-selected={selected}
      tabIndex={focusable ? 0 : -1}
      data-index={index}
      data-path={entry.path}
      data-testid="file-row"
      className={`file-row group h-full cursor-default select-none items-center rounded-md px-3 ${selected ? 'selected' : ''} ${cut ? 'file-cut' : ''}`}
      style={{ gridTemplateColumns: ROW_COLUMNS }}
      onClick={(e) => onPick(entry, index, e)}
      onDoubleClick={() => onOpen(entry)}
      onContextMenu={(e) => onMenu(entry, index, e)}
    >
      <div role="gridcell" className={ROW_LEFT}>
        <FileIcon
          entry={entry}
          className="shrink-0 object-contain"
          style={{ width: size.icon, height: size.icon }}
        />
        <div className="flex min-w-0 flex-col justify-center">
          <div
            className="truncate font-medium leading-tight text-zinc-100"
            style={{ fontSize: size.nameFont }}
            data-testid="entry-name"
          >
            <MatchedName name={entry.name} query={query} />
          </div>
          {entry.snippet && <Snippet text={entry.snippet} className="mt-0.5" />}
        </div>
      </div>
      <div
        role="gridcell"
        className={`${ROW_MIDDLE} font-mono text-zinc-400`}
        style={{ fontSize: size.detailFont, direction: 'rtl', textAlign: 'left' }}
        title={folder}
        data-testid="entry-folder"
      >
        <bdi>{folder}</bdi>
      </div>
      <div role="gridcell" className={`${ROW_RIGHT} text-zinc-400`} style={{ fontSize: size.detailFont }}>
        <span className={typeCol.className} style={{ width: typeCol.width }} title={type}>
          {type}
        </span>
        <span className={sizeCol.className} style={{ width: sizeCol.width }}>
          {entrySize(entry)}
        </span>
        <span className={modCol.className} style={{ width: modCol.width }}>
          {entryDate(entry)}
        </span>
        <span
          className={`flex shrink-0 justify-end transition-opacity ${selected ? 'opacity-100' : 'opacity-0 group-hover:opacity-100'}`}
          style={{ width: ROW_TAIL }}
          onClick={(e) => e.stopPropagation()}
          onDoubleClick={(e) => e.stopPropagation()}
        >
          {Bookmarker && <Bookmarker entry={entry} size={14} hidden={!selected} />}
        </span>
      </div>
    </div>
  );
});
