import { describe, expect, it } from 'vitest';
import { matchPieces, matchRanges } from './highlight';

const marked = (name: string, query: string) =>
  matchPieces(name, query)
    .map((p) => (p.match ? `[${p.text}]` : p.text))
    .join('');

describe('match highlighting', () => {
  it.each([
    // one word, any case
    ['Quarterly-Report.pdf', 'report', 'Quarterly-[Report].pdf'],
    // several words, each wherever it occurs, every occurrence
    ['report-draft-report.txt', 'draft report', '[report]-[draft]-[report].txt'],
    // overlapping words merge into one piece
    ['notebook.md', 'note book ebo', '[notebook].md'],
    // accents and case fold away; the name keeps its own letters
    ['Résumé Final.docx', 'resume', '[Résumé] Final.docx'],
    ['ÜBERSICHT.txt', 'übersicht', '[ÜBERSICHT].txt'],
    // non-Latin scripts and letters outside the basic plane
    ['отчёт-2024.pdf', 'отчет', '[отчёт]-2024.pdf'],
    ['写真_𝒳mas.png', '𝒳mas', '写真_[𝒳mas].png'],
    // a word joined across punctuation, as the index reads names
    ['meeting-notes-03.md', 'meetingnotes', '[meeting-notes]-03.md'],
    // words that match nothing, and an empty query, leave the name plain
    ['beach.jpg', 'images modified today', 'beach.jpg'],
    ['beach.jpg', '   ', 'beach.jpg'],
  ])('%s with %j', (name, query, expected) => {
    expect(marked(name, query)).toBe(expected);
  });

  it('gives offsets into the name as written, also where folding changes its length', () => {
    // "İ" lower-cases to two units; the match after it must still line up.
    const name = 'İstanbul-map.png';
    const [r] = matchRanges(name, 'map');
    expect(name.slice(r.start, r.end)).toBe('map');
  });
});
