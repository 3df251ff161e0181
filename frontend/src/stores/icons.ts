import { api, fileUrl } from '../api';

// Shell icons the backend extracts for files.

/** Shell icons by path, kept for the life of the page. Only FileIcon adds. */
export const iconCache = new Map<string, string>();

/** The file's shell icon as a PNG data URL, or "" when there is none. */
export function extractFileIcon(path: string): Promise<string> {
  return api.ExtractFileIcon(path);
}

/** Where the grid loads an image file's own picture from: the shell's route
 *  to the local file. */
export function thumbnailUrl(path: string): string {
  return fileUrl(path);
}
