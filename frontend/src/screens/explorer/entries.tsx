import { memo, type CSSProperties, type ComponentType, type MouseEvent } from 'react';
import { FileIcon } from '../../icons/FileIcon';
import type { FileInfo } from '../../lib/types';
import type { BookmarkButtonProps } from './actions';
import { Snippet } from './Snippet';

// One entry of the grid (a card) and of the list (a row). Both redraw only
// when their own entry, selection or cut state, or the zoom changes.

export interface EntryHandlers {
  onSelect: (entry: FileInfo) => void;
  onOpen: (entry: FileInfo) => void;
  /** The pointer entered or left a card (for the name box above it). */
  onHover?: (entry: FileInfo | null, el: HTMLElement | null) => void;
  Bookmarker?: ComponentType<BookmarkButtonProps>;
}

export interface CardSize {
  itemSize: number;
  cardWidth: number;
  iconBox: number;
  iconImage: number;
  fontSize: number;
}

interface FileCardProps extends EntryHandlers {
  entry: FileInfo;
  index: number;
  selected: boolean;
  cut: boolean;
  size: CardSize;
}

export const FileCard = memo(function FileCard({
  entry,
  index,
  selected,
  cut,
  size,
  onSelect,
  onOpen,
  onHover,
  Bookmarker,
}: FileCardProps) {
  const style: CSSProperties = { width: size.cardWidth, height: size.itemSize };
  return (
    <div
      role="gridcell"
      aria-selected={selected}
      data-index={index}
      data-path={entry.path}
      data-testid="file-card"
      className={`file-card group relative shrink-0 cursor-default select-none gap-2 rounded-xl px-2 ${selected ? 'selected' : ''} ${cut ? 'file-cut' : ''}`}
      style={style}
      onClick={() => onSelect(entry)}
      onDoubleClick={() => onOpen(entry)}
      onMouseEnter={(e: MouseEvent<HTMLDivElement>) => onHover?.(entry, e.currentTarget)}
      onMouseLeave={() => onHover?.(null, null)}
    >
      <div className="flex shrink-0 items-center justify-center" style={{ width: size.iconBox, height: size.iconBox }}>
        <FileIcon
          entry={entry}
          className="max-w-none object-contain"
          style={{ width: size.iconImage, height: size.iconImage }}
        />
      </div>
      <div
        className="w-full truncate text-center font-medium leading-tight text-zinc-200"
        style={{ fontSize: size.fontSize }}
        data-testid="entry-name"
      >
        {entry.name}
      </div>
      {Bookmarker && (
        <div
          className={`absolute right-1 top-1 transition-opacity ${selected ? 'opacity-100' : 'opacity-0 group-hover:opacity-100'}`}
          onClick={(e) => e.stopPropagation()}
          onDoubleClick={(e) => e.stopPropagation()}
        >
          <Bookmarker entry={entry} size={14} />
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
  { key: 'size', label: 'Size', width: '4.5rem', className: 'shrink-0 text-center tabular-nums' },
  { key: 'modified', label: 'Modified', width: '6.5rem', className: 'shrink-0 text-right tabular-nums' },
] as const;
/** Room kept at the end of a row for its bookmark button. */
export const ROW_TAIL = '1.5rem';
/** The row's two parts, as the page-wide file-row class lays them out. */
export const ROW_COLUMNS = '2fr 1fr';
export const ROW_LEFT = 'flex min-w-0 items-center gap-3';
export const ROW_RIGHT = 'flex min-w-0 items-center justify-end gap-3';

interface FileRowProps extends EntryHandlers {
  entry: FileInfo;
  index: number;
  selected: boolean;
  cut: boolean;
  size: RowSize;
}

export const FileRow = memo(function FileRow({
  entry,
  index,
  selected,
  cut,
  size,
  onSelect,
  onOpen,
  Bookmarker,
}: FileRowProps) {
  const [typeCol, sizeCol, modCol] = DETAIL_COLUMNS;
  return (
    <div
      role="row"
      aria-selected={selected}
      data-index={index}
      data-path={entry.path}
      data-testid="file-row"
      className={`file-row group h-full cursor-default select-none items-center rounded-md px-3 ${selected ? 'selected' : ''} ${cut ? 'file-cut' : ''}`}
      onClick={() => onSelect(entry)}
      onDoubleClick={() => onOpen(entry)}
    >
      <div className={ROW_LEFT}>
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
            {entry.name}
          </div>
          {entry.snippet && <Snippet text={entry.snippet} className="mt-0.5" />}
        </div>
      </div>
      <div className={`${ROW_RIGHT} text-zinc-400`} style={{ fontSize: size.detailFont }}>
        <span className={typeCol.className} style={{ width: typeCol.width }} title={entry.type}>
          {entry.type}
        </span>
        <span className={sizeCol.className} style={{ width: sizeCol.width }}>
          {entry.sizeStr}
        </span>
        <span className={modCol.className} style={{ width: modCol.width }}>
          {entry.modTimeStr}
        </span>
        <span
          className={`flex shrink-0 justify-end transition-opacity ${selected ? 'opacity-100' : 'opacity-0 group-hover:opacity-100'}`}
          style={{ width: ROW_TAIL }}
          onClick={(e) => e.stopPropagation()}
          onDoubleClick={(e) => e.stopPropagation()}
        >
          {Bookmarker && <Bookmarker entry={entry} size={14} />}
        </span>
      </div>
    </div>
  );
});
