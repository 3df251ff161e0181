import { useEffect, useState, type CSSProperties } from 'react';
import { extractFileIcon, iconCache } from '../stores/icons';
import { iconFor } from './iconTable';

// An entry's icon that starts with the best picture known now and upgrades to
// the file's own shell icon once the backend has extracted it.

export interface FileIconEntry {
  name: string;
  path: string;
  isDir: boolean;
  icon?: string;
}

export interface FileIconProps {
  entry: FileIconEntry;
  className?: string;
  style?: CSSProperties;
}

function firstPicture(entry: FileIconEntry): string {
  return iconCache.get(entry.path) ?? iconFor(entry);
}

export function FileIcon({ entry, className, style }: FileIconProps) {
  const { name, path, isDir, icon } = entry;
  const [src, setSrc] = useState(() => firstPicture(entry));

  useEffect(() => {
    const subject = { name, path, isDir, icon };
    setSrc(firstPicture(subject));
    if (icon && icon.startsWith('data:image')) {
      setSrc(icon);
      return;
    }
    const cached = iconCache.get(path);
    if (cached) return;
    // Folders and names without an extension have nothing better to show.
    if (isDir || !name.includes('.')) return;

    let alive = true;
    const gone = new AbortController();
    extractFileIcon(path, gone.signal).then(
      (data) => {
        // Dropped when the image went away (or shows another entry) meanwhile.
        if (!alive || typeof data !== 'string' || data === '') return;
        iconCache.set(path, data);
        setSrc(data);
      },
      (err) => {
        console.error('Failed to extract icon for', path, err);
      },
    );
    return () => {
      alive = false;
      gone.abort();
    };
  }, [name, path, isDir, icon]);

  return (
    <img
      src={src}
      alt=""
      loading="lazy"
      decoding="async"
      draggable={false}
      className={className}
      style={style}
    />
  );
}
