import { api, fileUrl } from '../api';

// Shell icons the backend extracts for files.

/** Shell icons by path, kept for the life of the page. Only FileIcon adds. */
export const iconCache = new Map<string, string>();

/** Extractions sent at once; the rest wait, so that a search or listing sent
 *  meanwhile never queues behind a screenful of icon calls. */
const ICON_CALLS_AT_ONCE = 4;

/** Longest wait for that frame. */
const FLUSH_FALLBACK_MS = 100;

interface Job {
  path: string;
  /** Callers still waiting; a job nobody waits for any more is dropped before it starts. */
  waiters: number;
  started: boolean;
  promise: Promise<string>;
  resolve: (data: string) => void;
  reject: (err: unknown) => void;
}

const queue: Job[] = [];
/** One job per path asked for and not answered yet. */
const jobs = new Map<string, Job>();
let running = 0;
let flushScheduled = false;

function pump() {
  while (running < ICON_CALLS_AT_ONCE && queue.length > 0) {
    const job = queue.shift()!;
    job.started = true;
    running++;
    api
      .ExtractFileIcon(job.path)
      .then(job.resolve, job.reject)
      .finally(() => {
        jobs.delete(job.path);
        running--;
        pump();
      });
  }
}

/** Starts the queued calls once the frame that asked for them is on screen:
 *  a view drawing a hundred entries shows them first and fetches after. */
function scheduleFlush() {
  if (flushScheduled) return;
  flushScheduled = true;
  let done = false;
  const flush = () => {
    if (done) return;
    done = true;
    flushScheduled = false;
    pump();
  };
  // A hidden page draws no frames; the timer starts the calls all the same.
  setTimeout(flush, FLUSH_FALLBACK_MS);
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => setTimeout(flush, 0));
}

/** The file's shell icon as a PNG data URL, or "" when there is none. Calls
 *  for the same path while one is on its way share its answer. Aborting
 *  `signal` before the call has started withdraws this caller; the call is
 *  not made when no caller is left (its promise then never settles). */
export function extractFileIcon(path: string, signal?: AbortSignal): Promise<string> {
  let job = jobs.get(path);
  if (!job) {
    let resolve!: (data: string) => void;
    let reject!: (err: unknown) => void;
    const promise = new Promise<string>((res, rej) => {
      resolve = res;
      reject = rej;
    });
    job = { path, waiters: 0, started: false, promise, resolve, reject };
    jobs.set(path, job);
    queue.push(job);
    scheduleFlush();
  }
  job.waiters++;
  const mine = job;
  signal?.addEventListener(
    'abort',
    () => {
      mine.waiters--;
      if (mine.started || mine.waiters > 0) return;
      queue.splice(queue.indexOf(mine), 1);
      jobs.delete(mine.path);
    },
    { once: true },
  );
  return job.promise;
}

/** Where the grid loads an image file's own picture from: the shell's route
 *  to the local file. */
export function thumbnailUrl(path: string): string {
  return fileUrl(path);
}
