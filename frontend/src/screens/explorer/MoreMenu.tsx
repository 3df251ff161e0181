import * as DropdownMenu from '@radix-ui/react-dropdown-menu';
import { DatabaseZap, EllipsisVertical, RefreshCw } from 'lucide-react';
import { askUser, checkForUpdatesNow, rebuildIndex } from '../../stores';

// The menu of rarely used commands on the dashboard and the explorer page:
// building the index again, and checking for a newer release.

/** Asks first, then empties the index and scans again behind the loading screen. */
export async function confirmRebuild(): Promise<void> {
  const { choice } = await askUser({
    title: 'Rebuild index?',
    message: 'The index is emptied and every drive is scanned again. Searches find nothing until the scan is done.',
    choices: [
      { id: 'rebuild', label: 'Rebuild', tone: 'danger' },
      { id: 'cancel', label: 'Cancel' },
    ],
    cancelChoice: 'cancel',
  });
  if (choice !== 'rebuild') return;
  try {
    await rebuildIndex();
  } catch (err) {
    console.error('Failed to force rescan:', err);
    await askUser({
      title: 'The index could not be rebuilt.',
      message: err instanceof Error ? err.message : String(err),
      choices: [{ id: 'ok', label: 'OK', tone: 'primary' }],
      cancelChoice: 'ok',
    });
  }
}

/** Checks for a newer release and says what it found. */
export async function reportUpdateCheck(): Promise<void> {
  const { text } = await checkForUpdatesNow();
  await askUser({ title: 'Check for updates', message: text, choices: [{ id: 'ok', label: 'OK', tone: 'primary' }], cancelChoice: 'ok' });
}

const item =
  'flex cursor-pointer select-none items-center gap-2 rounded-md px-2 py-1.5 text-xs text-zinc-200 outline-none data-[highlighted]:bg-white/10';

export function MoreMenu({ className = '' }: { className?: string }) {
  return (
    <DropdownMenu.Root modal={false}>
      <DropdownMenu.Trigger asChild>
        <button
          type="button"
          aria-label="More commands"
          title="More commands"
          data-testid="more-menu"
          className={`flex h-9 w-9 items-center justify-center rounded-lg border border-transparent text-zinc-200 ${className}`}
        >
          <EllipsisVertical size={18} aria-hidden="true" />
        </button>
      </DropdownMenu.Trigger>
      <DropdownMenu.Portal>
        <DropdownMenu.Content
          align="end"
          sideOffset={6}
          className="z-50 min-w-[12rem] rounded-lg border border-white/10 bg-zinc-900/95 p-1 shadow-xl shadow-black/50 backdrop-blur"
        >
          <DropdownMenu.Item className={item} onSelect={() => void confirmRebuild()}>
            <DatabaseZap size={13} className="text-zinc-400" aria-hidden="true" />
            Rebuild index
          </DropdownMenu.Item>
          <DropdownMenu.Item className={item} onSelect={() => void reportUpdateCheck()}>
            <RefreshCw size={13} className="text-zinc-400" aria-hidden="true" />
            Check for updates
          </DropdownMenu.Item>
        </DropdownMenu.Content>
      </DropdownMenu.Portal>
    </DropdownMenu.Root>
  );
}
