import { describe, expect, it } from 'vitest';
import { render } from '@testing-library/react';
import { parseSnippet, type SnippetSegment } from './snippet';
import { Snippet } from './Snippet';

const t = (text: string): SnippetSegment => ({ text, mark: false });
const m = (text: string): SnippetSegment => ({ text, mark: true });

describe('parseSnippet', () => {
  it.each<[string, string, SnippetSegment[]]>([
    ['plain text', 'no tags at all', [t('no tags at all')]],
    ['one pair', '...the <mark>budget</mark> for 2024...', [t('...the '), m('budget'), t(' for 2024...')]],
    ['adjacent pairs', '<mark>a</mark><mark>b</mark>', [m('a'), m('b')]],
    ['markup from the document', 'x <b>bold</b> <mark>hit</mark>', [t('x <b>bold</b> '), m('hit')]],
    ['unclosed', 'see <mark>this', [t('see <mark>this')]],
    ['stray close', 'end</mark> here <mark>hit</mark>', [t('end</mark> here '), m('hit')]],
    ['nested', '<mark>a<mark>b</mark>c</mark>', [t('<mark>a'), m('b'), t('c</mark>')]],
    ['other case is text', '<MARK>x</MARK>', [t('<MARK>x</MARK>')]],
    ['attributes are text', '<mark class="x">y</mark>', [t('<mark class="x">y</mark>')]],
    ['empty pair draws nothing', 'a<mark></mark>b', [t('ab')]],
    ['empty input', '', []],
  ])('%s', (_name, input, expected) => {
    expect(parseSnippet(input)).toEqual(expected);
  });
});

describe('Snippet', () => {
  it.each([
    '<img src=x onerror=alert(1)>',
    '<mark><img src=x onerror=alert(1)></mark>',
    '<script>window.__pwned = 1</script><mark>x</mark>',
    '<mark>a<mark>b</mark><iframe src="javascript:alert(1)"></iframe>',
  ])('shows %j as text and creates no elements from it', (text) => {
    const { container } = render(<Snippet text={text} />);
    expect(container.querySelector('img, script, iframe')).toBeNull();
    // Every character of the input that is not one of the backend's tag pairs is on screen.
    const shown = container.textContent ?? '';
    const expected = parseSnippet(text)
      .map((s) => s.text)
      .join('');
    expect(shown).toBe(expected);
    expect((window as unknown as { __pwned?: number }).__pwned).toBeUndefined();
  });

  it('shows an image tag from a document character for character', () => {
    const { container } = render(<Snippet text="<img src=x onerror=alert(1)>" />);
    expect(container.textContent).toBe('<img src=x onerror=alert(1)>');
    expect(container.querySelector('img')).toBeNull();
  });

  it('highlights only the marked terms', () => {
    const { container } = render(<Snippet text={'a &lt; <mark>tax</mark> & <mark>2024</mark>'} />);
    const marks = Array.from(container.querySelectorAll('mark')).map((el) => el.textContent);
    expect(marks).toEqual(['tax', '2024']);
    expect(container.textContent).toBe('a &lt; tax & 2024');
    expect(container.firstElementChild?.getAttribute('title')).toBe('Match context');
  });
});
