// Backend answers arrive in any order: a slow answer to an older request can
// come after the answer to a newer one. Each kind of request that fills one
// place on the page (the preview, the result list, the launcher's list) takes
// a ticket when it is sent and applies its answer only while its ticket is
// still the latest, so the newest request always has the last word.

export interface Latest {
  /** Starts a request and answers its ticket; every earlier ticket goes stale. */
  next(): number;
  /** True while no request was started (and nothing cancelled) after this one. */
  isLatest(ticket: number): boolean;
  /** Makes every ticket handed out so far stale. */
  cancel(): void;
}

export function latestOnly(): Latest {
  let current = 0;
  return {
    next: () => ++current,
    isLatest: (ticket) => ticket === current,
    cancel: () => {
      current++;
    },
  };
}
