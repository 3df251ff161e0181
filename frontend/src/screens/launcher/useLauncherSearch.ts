import { useCallback, useEffect, useMemo, useRef, useState, type RefObject } from 'react';
import { latestOnly } from '../../lib/latest';
import type { FileInfo } from '../../lib/types';
import { launcherSearch } from '../../stores';

// The launcher's search while typing: one search per pause in typing, and
// only the answer to the latest search sent is applied. Each answer carries
// the query it answers, so the screen can tell an answer to what is typed
// now from one to what was typed before (which it keeps showing while the
// new search runs, and which Enter must not act on).

/** Quiet time after the last change of the query before a search starts. */
export const SEARCH_DELAY_MS = 120;

export interface LauncherAnswer {
  /** The scope, trimmed query and content flag this answers, as one text. */
  key: string;
  results: FileInfo[];
}

export interface LauncherSearch {
  /** The latest answer applied; null before the first and while the query is blank. */
  answer: LauncherAnswer | null;
  /** True when `answer` answers the query as it stands. */
  current: boolean;
  /** A search is on its way. */
  searching: boolean;
  /** The answer for the query as it stands: at once when it is shown, else
   *  after the pending search (sent now when its pause has not ended). Null
   *  for a blank query, a failed search, or a query changed meanwhile. */
  settle: () => Promise<FileInfo[] | null>;
}

export function searchKey(scope: string, query: string, content: boolean): string {
  const q = query.trim();
  return q === '' ? '' : JSON.stringify([scope, q, content]);
}

export function useLauncherSearch(
  query: string,
  scope: string,
  content: boolean,
  alive: RefObject<boolean>,
): LauncherSearch {
  const key = searchKey(scope, query, content);
  const [answer, setAnswer] = useState<LauncherAnswer | null>(null);
  const [searching, setSearching] = useState(false);
  const tickets = useMemo(latestOnly, []);
  const timer = useRef<number | null>(null);
  const inflight = useRef<{ key: string; promise: Promise<FileInfo[] | null> } | null>(null);
  const now = useRef({ key, scope, query, content, answer });
  now.current = { key, scope, query, content, answer };

  const send = useCallback((): Promise<FileInfo[] | null> => {
    const { key, scope, query, content } = now.current;
    const ticket = tickets.next();
    setSearching(true);
    const promise = launcherSearch(scope, query.trim(), content)
      .then(
        (results) => {
          if (alive.current && tickets.isLatest(ticket)) setAnswer({ key, results });
          return results;
        },
        (err) => {
          // The previous results stay.
          console.error('Search error in quick launcher:', err);
          return null;
        },
      )
      .finally(() => {
        if (alive.current && tickets.isLatest(ticket)) setSearching(false);
      });
    inflight.current = { key, promise };
    return promise;
  }, [alive, tickets]);

  const stopTimer = () => {
    if (timer.current !== null) window.clearTimeout(timer.current);
    timer.current = null;
  };

  useEffect(() => {
    if (key === '') {
      tickets.cancel();
      inflight.current = null;
      setAnswer(null);
      setSearching(false);
      return;
    }
    timer.current = window.setTimeout(() => {
      timer.current = null;
      void send();
    }, SEARCH_DELAY_MS);
    return stopTimer;
  }, [key, send, tickets]);

  const settle = useCallback(async (): Promise<FileInfo[] | null> => {
    const { key, answer } = now.current;
    if (key === '') return null;
    if (answer?.key === key) return answer.results;
    let pending = inflight.current?.key === key ? inflight.current.promise : null;
    if (!pending) {
      stopTimer();
      pending = send();
    }
    const results = await pending;
    return alive.current && now.current.key === key ? results : null;
  }, [alive, send]);

  return { answer, current: key !== '' && answer?.key === key, searching, settle };
}
