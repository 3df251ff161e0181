import * as bridge from './bridge';
import type {
  CacheStatusUpdate,
  ConflictChoice,
  ContentProgressUpdate,
  DirEntry,
  FileActionResult,
  FileInfo,
  FilePreview,
  FsEvent,
  ScanProgressUpdate,
  UpdateInfo,
} from './lib/types';

// The backend's bound methods and events with their types. Each name is
// written once, here: METHODS maps every bound method to its arguments and its
// answer, EVENTS every event to its payload, and the functions below are
// derived from the two. The method names are exactly those of the backend's
// method table (tests/shell/methodnames_test.cpp reads METHODS from this file
// and fails when the two sides differ; keep one `Name: method<...>()` entry
// per method).
//
// Only the stores call this module; screens reach the backend through them.
// How a call travels is bridge.ts's business.

/** A bound method's arguments and answer; carries nothing at run time. */
interface Method<Args extends unknown[], Result> {
  readonly args?: Args;
  readonly result?: Result;
}
function method<Args extends unknown[] = [], Result = void>(): Method<Args, Result> {
  return {};
}

/** An event's payload arguments (none, or exactly one); nothing at run time. */
interface Event<Payload extends unknown[]> {
  readonly payload?: Payload;
}
function event<Payload extends unknown[] = []>(): Event<Payload> {
  return {};
}

// A list answer the backend leaves empty may arrive as null (SearchFiles
// always answers an array); every caller treats null as an empty list.
type List<T> = T[] | null;

export const METHODS = {
  SearchFiles: method<[root: string, query: string, keyword: string, searchContent: boolean], FileInfo[]>(),
  StopSearch: method(),
  GetCacheStatus: method<[], CacheStatusUpdate>(),
  ForceRescan: method(),
  ClearCache: method<[root: string]>(),
  // File operations answer a success or failure text and never fail the call.
  DeleteFile: method<[path: string], string>(),
  RenameFile: method<[from: string, to: string], string>(),
  CopyFile: method<[from: string, to: string], string>(),
  MoveFile: method<[from: string, to: string], string>(),
  // The same three with a choice for a destination that exists (the plain
  // ones refuse it); "keepBoth" lets the backend pick a free name.
  RenameFileWith: method<[from: string, to: string, onConflict: ConflictChoice], FileActionResult>(),
  CopyFileWith: method<[from: string, to: string, onConflict: ConflictChoice], FileActionResult>(),
  MoveFileWith: method<[from: string, to: string, onConflict: ConflictChoice], FileActionResult>(),
  GetFilePreview: method<[path: string], FilePreview>(),
  GetRecentFiles: method<[limit: number], List<FileInfo>>(),
  GetRecentlyOpenedFiles: method<[limit: number], List<FileInfo>>(),
  TrackFileOpened: method<[path: string]>(),
  // The bookmarks value is any JSON the UI saved (null when none is stored).
  GetBookmarks: method<[], unknown>(),
  SaveBookmarks: method<[bookmarks: unknown]>(),
  GetFileTree: method<[], List<DirEntry>>(),
  ListDirectory: method<[path: string], List<DirEntry>>(),
  HomeDir: method<[], string>(),
  GetDrives: method<[], List<string>>(),
  PickDirectory: method<[], string>(),
  OpenPath: method<[path: string]>(),
  OpenFileDefault: method<[path: string]>(),
  OpenFileWithDialog: method<[path: string]>(),
  OpenFileWithApp: method<[appPath: string, filePath: string]>(),
  ShowFileInFolder: method<[path: string]>(),
  ShowLauncher: method(),
  CloseLauncher: method(),
  OpenFullApp: method(),
  // Icons answer a PNG data URL, or "" when there is none.
  ExtractFileIcon: method<[path: string], string>(),
  ExtractExeIcon: method<[path: string], string>(),
  ExtractIconForExtension: method<[extension: string], string>(),
  CheckForUpdates: method(),
  InstallUpdate: method(),
  SkipVersion: method<[version: string]>(),
  RestartApp: method(),
};

export const EVENTS = {
  cacheStatusUpdate: event<[update: CacheStatusUpdate]>(),
  'cache:loaded': event(),
  scanProgress: event<[progress: ScanProgressUpdate]>(),
  contentProgress: event<[progress: ContentProgressUpdate]>(),
  fsEvent: event<[change: FsEvent]>(),
  fileOpened: event<[opened: { path: string }]>(),
  'launcher:open': event(),
  'launcher:close': event(),
  'app:openFull': event(),
  'update:available': event<[info: UpdateInfo]>(),
  /** "downloading", "error" or "ready", as a bare string. */
  'update:status': event<[status: string]>(),
};

export type MethodName = keyof typeof METHODS;
export type EventName = keyof typeof EVENTS;

type ArgsOf<K extends MethodName> = (typeof METHODS)[K] extends Method<infer A, unknown> ? A : never;
type ResultOf<K extends MethodName> = (typeof METHODS)[K] extends Method<unknown[], infer R> ? R : never;
export type PayloadOf<E extends EventName> = (typeof EVENTS)[E] extends Event<infer P> ? P : never;

/** One function per bound method; each rejects with the backend's error text. */
export type Api = { readonly [K in MethodName]: (...args: ArgsOf<K>) => Promise<ResultOf<K>> };

export const METHOD_NAMES = Object.keys(METHODS) as MethodName[];

export const api = Object.fromEntries(
  METHOD_NAMES.map((name) => [name, (...args: unknown[]) => bridge.call(name, ...args)]),
) as unknown as Api;

/** Subscribes to a backend event; answers the function that unsubscribes. */
export function on<E extends EventName>(event: E, handler: (...payload: PayloadOf<E>) => void): () => void {
  return bridge.on(event, handler as bridge.EventHandler);
}

/** Resolves once events can arrive (at once in the window). */
export function eventsReady(): Promise<void> {
  return bridge.eventsReady();
}

/** Runs `fn` whenever the event stream comes back after it was lost. */
export function onReconnect(fn: () => void): () => void {
  return bridge.onReconnect(fn);
}

/** Follows whether the backend answers: "lost" when calls cannot reach it or
 *  hang while a probe gets no answer, or when the event stream dropped; "ok"
 *  once it answers again (the bridge keeps retrying meanwhile). */
export function onConnectionChange(fn: (state: bridge.Connection) => void): () => void {
  return bridge.onConnectionChange(fn);
}

/** Checks the backend again now instead of after the current pause. */
export function retryConnection(): void {
  bridge.retryConnection();
}

/** An address the page can load a local file from. */
export function fileUrl(pathOrUrl: string): string {
  return bridge.fileUrl(pathOrUrl);
}

/** An address the page's video player can load a local file from. */
export function mediaUrl(pathOrUrl: string): string {
  return bridge.mediaUrl(pathOrUrl);
}

/** Which way calls travel: inside the desktop window or from a browser. */
export function transport(): bridge.Transport {
  return bridge.transport();
}
