import { iconFor } from '../../icons/iconTable';

// An entry's picture: its shell icon when one came with it, else the file-type icon.
export function EntryIcon({ entry, size }: { entry: { name: string; path: string; isDir: boolean; icon?: string }; size: number }) {
  const src = iconFor(entry);
  return <img src={src} alt="" width={size} height={size} draggable={false} className="shrink-0 object-contain" style={{ width: size, height: size }} />;
}
