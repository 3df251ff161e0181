#!/usr/bin/env node
// Measurements of the search view in Chromium against the real backend; run on
// demand (never part of the test run, since timings are not pass/fail):
//
//   node e2e/search-figures.e2e.mjs
//
// 1. Enter to first result painted, for a query answered with 1000 entries:
//    from the Enter keydown (a capturing listener, before the page handles it)
//    to the first frame painted after the first result entry entered the DOM
//    (requestAnimationFrame, then a message-channel task that runs once that
//    frame has been produced). The backend's share is read from the Resource
//    Timing entry of the SearchFiles call.
// 2. Frame rate while scrolling a 1000-entry list view: a requestAnimationFrame
//    loop moves the list by a fixed step each frame from top to bottom (pages
//    load on the way), counting frames and their intervals.
import { check, newPage, run, startBackend, tempDir, test, writeTree } from './harness.mjs';

const RUNS = 5;

function bulkTree(word, count) {
  const files = {};
  for (let i = 0; i < count; i++) files[`bulk/part${i % 13}/${word}_${String(i).padStart(4, '0')}.txt`] = 'x';
  return writeTree(tempDir('root'), files);
}

async function openExplorer(url) {
  const page = await newPage({ width: 1280, height: 800 });
  await page.goto(url);
  await page.locator('[data-screen="dashboard"]').waitFor({ timeout: 60000 });
  await page.getByRole('button', { name: 'Explore' }).click();
  await page.locator('[data-screen="explorer"]').waitFor();
  return page;
}

async function chooseView(page, label) {
  await page.getByRole('button', { name: 'Switch View' }).click();
  await page.getByRole('menuitem', { name: label }).click();
}

/** Arms the page to time the next Enter in the search input to the first painted entry. */
function armTiming(page) {
  return page.evaluate(() => {
    performance.clearResourceTimings();
    return new Promise((ready) => {
      const input = document.querySelector('input[placeholder="Enter the file name"]');
      const state = { t0: 0 };
      window.__firstPaint = new Promise((resolve) => {
        input.addEventListener(
          'keydown',
          (e) => {
            if (e.key !== 'Enter') return;
            state.t0 = performance.now();
            const seen = () => document.querySelector('[data-testid="file-card"], [data-testid="file-row"]');
            const mo = new MutationObserver(() => {
              if (!seen()) return;
              mo.disconnect();
              requestAnimationFrame(() => {
                const ch = new MessageChannel();
                ch.port1.onmessage = () => {
                  const call = performance
                    .getEntriesByType('resource')
                    .filter((r) => r.name.includes('/bridge/call'))
                    .pop();
                  resolve({
                    total: performance.now() - state.t0,
                    backend: call ? call.responseEnd - call.startTime : NaN,
                    items: document.querySelector('[data-testid="status-items"]')?.textContent ?? '',
                  });
                };
                ch.port2.postMessage(0);
              });
            });
            mo.observe(document.body, { childList: true, subtree: true });
          },
          { capture: true, once: true },
        );
      });
      ready();
    });
  });
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fmt = (x) => x.toFixed(1);

async function timeEnter(page, query) {
  const results = [];
  for (let i = 0; i < RUNS; i++) {
    // Start from an empty box so that the first entry is really new.
    await page.getByPlaceholder('Enter the file name').fill('nothing-matches-this-zzz');
    await page.getByPlaceholder('Enter the file name').press('Enter');
    await page.getByTestId('no-files').waitFor();
    await page.getByPlaceholder('Enter the file name').fill(query);
    await armTiming(page);
    await page.getByPlaceholder('Enter the file name').press('Enter');
    results.push(await page.evaluate(() => window.__firstPaint));
  }
  return results;
}

test('figures: Enter to first result painted (1000 results)', async () => {
  const backend = await startBackend({ roots: [bulkTree('nimbus', 1200)] });
  const page = await openExplorer(backend.url);
  for (const view of ['Grid View', 'List View']) {
    await chooseView(page, view);
    const r = await timeEnter(page, 'nimbus');
    check(r.every((x) => /Items:\s*1000\b/.test(x.items)), `answers: ${r.map((x) => x.items)}`);
    console.log(
      `    ${view}: Enter -> first result painted, ms: ${r.map((x) => fmt(x.total)).join(', ')}` +
        ` (median ${fmt(median(r.map((x) => x.total)))}; SearchFiles round trip median ${fmt(median(r.map((x) => x.backend)))})`,
    );
  }
}, { timeout: 180000 });

test('figures: frame rate while scrolling a 1000-entry list', async () => {
  const backend = await startBackend({ roots: [bulkTree('nimbus', 1200)] });
  const page = await openExplorer(backend.url);
  for (const view of ['List View', 'Grid View']) {
    await chooseView(page, view);
    await page.getByPlaceholder('Enter the file name').fill('nimbus');
    await page.getByPlaceholder('Enter the file name').press('Enter');
    const sel = view === 'List View' ? '[data-testid="list-view"]' : '[data-testid="grid-view"]';
    await page.locator(sel).waitFor();
    await page.waitForTimeout(300);
    for (const pass of ['first pass (pages load on the way)', 'second pass (all 1000 loaded)']) {
      const r = await page.evaluate(
        ({ sel, step }) =>
          new Promise((resolve) => {
            const el = document.querySelector(sel);
            el.scrollTop = 0;
            const stamps = [];
            const tick = (t) => {
              stamps.push(t);
              const atEnd = el.scrollTop + el.clientHeight >= el.scrollHeight - 1;
              if (atEnd && Number(el.dataset.pageCount) >= 1000) {
                const gaps = stamps.slice(1).map((s, i) => s - stamps[i]).sort((a, b) => a - b);
                const secs = (stamps[stamps.length - 1] - stamps[0]) / 1000;
                resolve({
                  frames: stamps.length - 1,
                  secs,
                  fps: (stamps.length - 1) / secs,
                  p95: gaps[Math.floor(gaps.length * 0.95)],
                  max: gaps[gaps.length - 1],
                  long: gaps.filter((g) => g > 1000 / 30).length,
                  drawn: el.querySelectorAll('[data-testid="file-row"], [data-testid="file-card"]').length,
                  pageCount: Number(el.dataset.pageCount),
                });
                return;
              }
              el.scrollTop += step;
              requestAnimationFrame(tick);
            };
            requestAnimationFrame(tick);
          }),
        { sel, step: 40 },
      );
      check(r.pageCount === 1000, `page count at the end: ${r.pageCount}`);
      console.log(
        `    ${view}, ${pass}: ${r.frames} frames in ${r.secs.toFixed(2)} s = ${r.fps.toFixed(1)} fps;` +
          ` frame interval p95 ${fmt(r.p95)} ms, max ${fmt(r.max)} ms, ${r.long} frames over 33 ms; ${r.drawn} entries in the DOM at the end`,
      );
    }
  }
}, { timeout: 180000 });

await run();
