import { forwardRef, type ComponentProps, type ReactNode } from 'react';
import * as DropdownMenu from '@radix-ui/react-dropdown-menu';
import {
  ArrowDown,
  ArrowUp,
  ArrowUpDown,
  Bookmark,
  Check,
  ClipboardPaste,
  Copy,
  FolderPlus,
  LayoutGrid,
  List,
  ListFilter,
  PanelRight,
  PenLine,
  Scissors,
  Trash2,
  type LucideIcon,
} from 'lucide-react';
import { BOOKMARK_GROUP_ROOT } from '../../lib/paths';
import { selectedEntries, useFileStore, useViewStore } from '../../stores';
import { MoreMenu } from './MoreMenu';
import { useExplorerActions } from './actions';
import { FILTER_LABELS, SORT_LABELS } from './pipeline';

// The row between the search header and the result box: file actions on the
// left, the Filter, Sort and Switch View menus, and the preview toggle at the
// far right.

interface ToolButtonProps extends Omit<ComponentProps<'button'>, 'children'> {
  icon: LucideIcon;
  label: string;
  iconSize?: number;
  iconColor?: string;
}

/** A 24-pixel glyph that shows its label in a small box above it under the
 *  pointer. Disabled, it is drawn faint and shows no label. */
export const ToolButton = forwardRef<HTMLButtonElement, ToolButtonProps>(function ToolButton(
  { icon: Icon, label, iconSize = 24, iconColor, disabled, className = '', ...rest },
  ref,
) {
  return (
    <button
      ref={ref}
      type="button"
      aria-label={label}
      disabled={disabled}
      style={{ opacity: disabled ? 0.3 : 1 }}
      className={`group relative flex h-9 w-9 items-center justify-center rounded-lg border border-transparent text-zinc-200 ${className}`}
      {...rest}
    >
      <Icon size={iconSize} strokeWidth={1.6} color={iconColor} aria-hidden="true" />
      {!disabled && (
        <span
          role="tooltip"
          className="pointer-events-none absolute bottom-full left-1/2 mb-1.5 -translate-x-1/2 whitespace-nowrap rounded-md border border-white/10 bg-zinc-900 px-2 py-0.5 text-[11px] text-zinc-200 opacity-0 shadow-lg shadow-black/40 transition-opacity group-hover:opacity-100 z-40"
        >
          {label}
        </span>
      )}
    </button>
  );
});

const menuBox =
  'z-50 min-w-[11rem] rounded-lg border border-white/10 bg-zinc-900/95 p-1 shadow-xl shadow-black/50 backdrop-blur';
const menuItem =
  'flex cursor-pointer select-none items-center gap-2 rounded-md px-2 py-1.5 text-xs text-zinc-200 outline-none data-[highlighted]:bg-white/10';

function Menu({ icon, label, children }: { icon: LucideIcon; label: string; children: ReactNode }) {
  return (
    <DropdownMenu.Root modal={false}>
      <DropdownMenu.Trigger asChild>
        <ToolButton icon={icon} label={label} />
      </DropdownMenu.Trigger>
      <DropdownMenu.Portal>
        <DropdownMenu.Content align="start" sideOffset={6} className={menuBox} aria-label={label}>
          <DropdownMenu.Label className="px-2 pb-1 pt-1.5 text-[10px] font-semibold uppercase tracking-wider text-zinc-500">
            {label}
          </DropdownMenu.Label>
          {children}
        </DropdownMenu.Content>
      </DropdownMenu.Portal>
    </DropdownMenu.Root>
  );
}

function Mark({ on }: { on: boolean }) {
  return <span className="flex w-3.5 justify-center">{on && <Check size={12} aria-hidden="true" />}</span>;
}

export function Toolbar() {
  const actions = useExplorerActions();
  const currentFile = useFileStore((s) => s.currentFile);
  const clipboard = useFileStore((s) => s.clipboard);
  const selectedCount = useFileStore((s) => s.selected.size);
  // Paste needs a folder on screen: not search results, not a bookmark group.
  const pasteTarget = useFileStore((s) => s.listKind === 'folder' && s.currentPath !== '' && s.currentPath !== BOOKMARK_GROUP_ROOT);
  const filter = useViewStore((s) => s.filter);
  const sort = useViewStore((s) => s.sort);
  const sortOrder = useViewStore((s) => s.sortOrder);
  const view = useViewStore((s) => s.view);
  const isPreviewVisible = useViewStore((s) => s.isPreviewVisible);
  const { setFilter, setSort, setView, setZoomLevel, togglePreview } = useViewStore.getState();

  const nothingSelected = currentFile === null;
  const Bookmarker = actions.BookmarkButton;

  return (
    <div
      className="flex items-center gap-1 rounded-xl border border-white/5 bg-zinc-950/60 px-2 py-1"
      data-testid="toolbar"
      role="toolbar"
    >
      {/* Creating folders has no backend operation yet. */}
      <ToolButton icon={FolderPlus} label="New Folder" disabled={!actions.newFolder} onClick={actions.newFolder} />
      <div className="flex items-center gap-1 border-r border-white/10 pr-2 mr-1">
        <ToolButton icon={Scissors} label="Cut" disabled={nothingSelected} onClick={actions.cut} />
        <ToolButton icon={Copy} label="Copy" disabled={nothingSelected} onClick={actions.copy} />
        <ToolButton
          icon={ClipboardPaste}
          label="Paste"
          disabled={clipboard === null || !pasteTarget}
          title={clipboard !== null && !pasteTarget ? 'Open a folder to paste into' : undefined}
          onClick={actions.paste}
        />
        <ToolButton icon={PenLine} label="Rename" disabled={nothingSelected} onClick={actions.rename} />
        <ToolButton icon={Trash2} label="Delete" disabled={nothingSelected} onClick={actions.remove} />
        {Bookmarker && currentFile ? (
          <span className="flex h-9 w-9 items-center justify-center">
            <Bookmarker entry={currentFile} entries={selectedCount > 1 ? selectedEntries() : undefined} size={18} />
          </span>
        ) : (
          <ToolButton icon={Bookmark} label="Bookmark" iconSize={18} disabled />
        )}
      </div>

      <Menu icon={ListFilter} label="Filter">
        <DropdownMenu.RadioGroup value={filter}>
          {FILTER_LABELS.map(([key, text]) => (
            <DropdownMenu.RadioItem key={key} value={key} className={menuItem} onSelect={() => setFilter(key)}>
              <Mark on={filter === key} />
              {text}
            </DropdownMenu.RadioItem>
          ))}
        </DropdownMenu.RadioGroup>
      </Menu>

      <Menu icon={ArrowUpDown} label="Sort">
        {SORT_LABELS.map(([key, text]) => (
          <DropdownMenu.Item
            key={key}
            className={menuItem}
            onSelect={() => (key === 'relevance' ? useViewStore.getState().clearSort() : setSort(key))}
          >
            <Mark on={sort === key} />
            <span className="flex-1">{text}</span>
            {sort === key &&
              key !== 'relevance' &&
              (sortOrder === 'asc' ? (
                <ArrowUp size={12} className="text-cyan-300" aria-label="ascending" />
              ) : (
                <ArrowDown size={12} className="text-cyan-300" aria-label="descending" />
              ))}
          </DropdownMenu.Item>
        ))}
      </Menu>

      <Menu icon={view === 'grid' ? LayoutGrid : List} label="Switch View">
        <DropdownMenu.Item
          className={menuItem}
          onSelect={() => {
            setView('grid');
            setZoomLevel(1);
          }}
        >
          <Mark on={view === 'grid'} />
          <LayoutGrid size={13} className="text-zinc-400" aria-hidden="true" />
          Grid View
        </DropdownMenu.Item>
        <DropdownMenu.Item
          className={menuItem}
          onSelect={() => {
            setView('list');
            setZoomLevel(0.3);
          }}
        >
          <Mark on={view === 'list'} />
          <List size={13} className="text-zinc-400" aria-hidden="true" />
          List View
        </DropdownMenu.Item>
      </Menu>

      <div className="flex-1" />
      <MoreMenu />
      <ToolButton
        icon={PanelRight}
        label="Toggle Preview"
        iconColor={isPreviewVisible ? '#3b82f6' : '#ffffff'}
        aria-pressed={isPreviewVisible}
        onClick={togglePreview}
      />
    </div>
  );
}
