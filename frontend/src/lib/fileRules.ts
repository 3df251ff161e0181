import { isWindowsStyle, separatorOf } from './paths';
import type { FilePreview } from './types';

// The pure rules behind the preview and the file actions.

/** Extensions whose text preview is shown as code (with line numbers). */
export const CODE_EXTENSIONS: ReadonlySet<string> = new Set([
  'js', 'jsx', 'ts', 'tsx', 'json', 'css', 'scss', 'less', 'html', 'xml', 'py', 'java', 'c', 'cpp', 'cs',
  'h', 'hpp', 'go', 'rs', 'rb', 'php', 'swift', 'md', 'sh', 'yml', 'yaml', 'toml',
]);

const LANGUAGES: Readonly<Record<string, string>> = {
  js: 'javascript',
  jsx: 'jsx',
  ts: 'typescript',
  tsx: 'tsx',
  json: 'json',
  css: 'css',
  scss: 'scss',
  html: 'html',
  py: 'python',
  md: 'markdown',
  java: 'java',
  c: 'c',
  h: 'c',
  cpp: 'cpp',
  hpp: 'cpp',
  go: 'go',
  rs: 'rust',
};

/** The text after the last dot of a path's last component, lower-cased ("" without one). */
export function extensionOf(path: string): string {
  const name = path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);
  const dot = name.lastIndexOf('.');
  return dot < 0 ? '' : name.slice(dot + 1).toLowerCase();
}

/** The highlighting language for a path; "plaintext" for anything unlisted. */
export function languageFor(path: string): string {
  return LANGUAGES[extensionOf(path)] ?? 'plaintext';
}

/** A text preview of a file with a code extension becomes a "code" preview. */
export function applyCodeRule(preview: FilePreview, path: string): FilePreview {
  if (preview.type === 'text' && CODE_EXTENSIONS.has(extensionOf(path))) return { ...preview, type: 'code' };
  return preview;
}

/** The last component of a path, split at either separator (on POSIX paths
 *  a backslash is part of a name). */
export function lastComponent(path: string): string {
  const cut = isWindowsStyle(path) ? Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) : path.lastIndexOf('/');
  return path.slice(cut + 1);
}

/** Where a paste puts `source` inside `folder`. */
export function pasteDestination(folder: string, source: string): string {
  return folder + separatorOf(source) + lastComponent(source);
}

/** The path of `oldPath` renamed to `newName`, keeping the separator it uses. */
export function renamedPath(oldPath: string, newName: string): string {
  const sep = separatorOf(oldPath);
  const cut = oldPath.lastIndexOf(sep);
  return oldPath.slice(0, cut) + sep + newName;
}

/** The badge label of the expanded preview for a preview type. */
export function badgeLabel(preview: FilePreview | null, path: string): string {
  if (!preview) return 'File';
  if (preview.type === 'code') return languageFor(path);
  return preview.type.charAt(0).toUpperCase() + preview.type.slice(1);
}
