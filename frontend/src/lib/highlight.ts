// Which parts of a name the query's words match, for drawing them highlighted.
//
// The index matches names loosely: case and accents do not count, and a word
// may match across the punctuation of a name ("meetingnotes" finds
// "meeting-notes"). The highlight follows the same reading: each word is
// looked for in the name with case and accents folded away, and a word found
// nowhere that way is looked for again in the name's letters and digits alone.
// Ranges are offsets into the name as given (UTF-16 units), sorted and merged.

export interface MatchRange {
  start: number;
  end: number;
}

interface Folded {
  text: string;
  /** For each unit of `text`, the range of the name it came from. */
  from: MatchRange[];
}

function foldChar(ch: string): string {
  return ch.normalize('NFD').replace(/\p{M}/gu, '').toLocaleLowerCase();
}

/** The name folded code point by code point, keeping where each unit came from;
 *  with `compact`, only letters and digits are kept. */
function fold(name: string, compact: boolean): Folded {
  let text = '';
  const from: MatchRange[] = [];
  let at = 0;
  for (const ch of name) {
    const range = { start: at, end: at + ch.length };
    at += ch.length;
    const f = foldChar(ch);
    for (const unit of f) {
      if (compact && !/[\p{L}\p{N}]/u.test(unit)) continue;
      for (let k = 0; k < unit.length; k++) {
        text += unit[k];
        from.push(range);
      }
    }
  }
  return { text, from };
}

/** The query's words, folded; blanks separate words. */
export function queryWords(query: string): string[] {
  const words = new Set<string>();
  for (const w of query.split(/\s+/)) {
    const f = fold(w, false).text;
    if (f) words.add(f);
  }
  return [...words];
}

function findAll(hay: Folded, word: string, out: MatchRange[]): boolean {
  if (!word) return false;
  let found = false;
  for (let i = hay.text.indexOf(word); i >= 0; i = hay.text.indexOf(word, i + word.length)) {
    out.push({ start: hay.from[i].start, end: hay.from[i + word.length - 1].end });
    found = true;
  }
  return found;
}

function merge(ranges: MatchRange[]): MatchRange[] {
  ranges.sort((a, b) => a.start - b.start || a.end - b.end);
  const out: MatchRange[] = [];
  for (const r of ranges) {
    const last = out[out.length - 1];
    if (last && r.start <= last.end) last.end = Math.max(last.end, r.end);
    else out.push({ ...r });
  }
  return out;
}

/** The parts of `name` that the words of `query` match. */
export function matchRanges(name: string, query: string): MatchRange[] {
  const words = queryWords(query);
  if (words.length === 0 || !name) return [];
  const plain = fold(name, false);
  let compact: Folded | null = null;
  const ranges: MatchRange[] = [];
  for (const word of words) {
    if (findAll(plain, word, ranges)) continue;
    compact ??= fold(name, true);
    findAll(compact, fold(word, true).text, ranges);
  }
  return merge(ranges);
}

/** The name cut into plain and matched pieces, in order. */
export function matchPieces(name: string, query: string): { text: string; match: boolean }[] {
  const pieces: { text: string; match: boolean }[] = [];
  let at = 0;
  for (const r of matchRanges(name, query)) {
    if (r.start > at) pieces.push({ text: name.slice(at, r.start), match: false });
    pieces.push({ text: name.slice(r.start, r.end), match: true });
    at = r.end;
  }
  if (at < name.length || pieces.length === 0) pieces.push({ text: name.slice(at), match: false });
  return pieces;
}
