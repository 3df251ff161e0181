import { useEffect, useState } from 'react';
import { dateText } from '../../lib/format';
import type { FileInfo } from '../../lib/types';
import { loadRecent, onFileOpened, useFileStore } from '../../stores';
import { EntryIcon } from './EntryIcon';

export interface RecentListProps {
  onOpen: (entry: FileInfo) => void;
}

export function RecentList({ onOpen }: RecentListProps) {
  const [files, setFiles] = useState<FileInfo[]>([]);
  const [loading, setLoading] = useState(true);
  const [selected, setSelected] = useState<string | null>(null);
  const clipboard = useFileStore((s) => s.clipboard);

  useEffect(() => {
    let alive = true;
    const load = () => {
      setLoading(true);
      loadRecent().then(
        (list) => {
          if (!alive) return;
          setFiles(list);
          setLoading(false);
        },
        (err) => {
          console.error('Failed to load recently opened files:', err);
          if (!alive) return;
          setFiles([]);
          setLoading(false);
        },
      );
    };
    load();
    const off = onFileOpened(() => {
      console.log('File opened, refreshing recently opened files');
      load();
    });
    return () => {
      alive = false;
      off();
    };
  }, []);

  return (
    <section className="flex min-h-0 flex-col gap-3 rounded-xl border border-white/5 bg-zinc-950/70 p-4" data-testid="recent-files">
      <h2 className="flex items-baseline gap-2 text-sm font-semibold text-zinc-100">
        Recent files
        {loading && <span className="text-xs font-normal text-zinc-500">(Loading...)</span>}
      </h2>
      {!loading && files.length === 0 ? (
        <p className="py-6 text-center text-sm text-zinc-500">No recent files</p>
      ) : (
        <ul className="flex flex-col gap-0.5">
          {files.map((f) => {
            const cut = clipboard?.operation === 'move' && clipboard.path === f.path;
            return (
              <li
                key={f.path}
                title={f.path}
                data-testid="recent-entry"
                className={`file-item cursor-default rounded-lg px-2 py-1.5 ${selected === f.path ? 'selected' : ''} ${cut ? 'file-cut' : ''}`}
                onClick={() => setSelected(f.path)}
                onDoubleClick={() => onOpen(f)}
              >
                <EntryIcon entry={f} size={32} />
                <span className="min-w-0 flex-1 truncate text-sm text-zinc-200">{f.name}</span>
                <span className="shrink-0 text-xs text-zinc-500">{dateText(f.modTimeStr)}</span>
              </li>
            );
          })}
        </ul>
      )}
    </section>
  );
}
