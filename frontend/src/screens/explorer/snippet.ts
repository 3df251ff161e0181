// Match context from the backend: document text in which the full-text index
// wrapped each matching term in the literal tags <mark> and </mark>.
//
// The text around the tags is whatever the document held, markup included, so
// it is never handed to the page as HTML. It is cut into plain segments and
// highlighted segments, and the view draws both as text nodes.
//
// A highlight is an opening <mark>, then text holding neither tag, then the
// nearest </mark>. Every other occurrence of the tags (nested, unclosed or
// stray closing ones) is shown literally, like any other character.

export interface SnippetSegment {
  text: string;
  mark: boolean;
}

const OPEN = '<mark>';
const CLOSE = '</mark>';

export function parseSnippet(snippet: string): SnippetSegment[] {
  const out: SnippetSegment[] = [];
  const push = (text: string, mark: boolean) => {
    if (!text) return;
    const last = out[out.length - 1];
    if (last && last.mark === mark && !mark) last.text += text;
    else out.push({ text, mark });
  };

  let i = 0;
  while (i < snippet.length) {
    const open = snippet.indexOf(OPEN, i);
    if (open < 0) break;
    const bodyStart = open + OPEN.length;
    const close = snippet.indexOf(CLOSE, bodyStart);
    if (close < 0) break;
    const nextOpen = snippet.indexOf(OPEN, bodyStart);
    if (nextOpen >= 0 && nextOpen < close) {
      // This opening tag has no closing tag of its own: it is text.
      push(snippet.slice(i, nextOpen), false);
      i = nextOpen;
      continue;
    }
    push(snippet.slice(i, open), false);
    push(snippet.slice(bodyStart, close), true);
    i = close + CLOSE.length;
  }
  push(snippet.slice(i), false);
  return out;
}
