import { Highlight, Prism, type PrismTheme } from 'prism-react-renderer';
import { languageFor } from '../../lib/fileRules';

// Source text with line numbers, coloured in a dark editor palette. Tokens
// become React text nodes; nothing of the file is ever read as markup.

// Two languages the bundled grammar set lacks, in their common Prism form.
const languages = Prism.languages as Record<string, unknown>;
if (!languages.java) {
  languages.java = Prism.languages.extend('clike', {
    keyword:
      /\b(?:abstract|assert|boolean|break|byte|case|catch|char|class|const|continue|default|do|double|else|enum|extends|final|finally|float|for|goto|if|implements|import|instanceof|int|interface|long|native|new|package|private|protected|public|record|return|short|static|strictfp|super|switch|synchronized|this|throw|throws|transient|try|var|void|volatile|while|yield)\b/,
    'class-name': /\b[A-Z]\w*\b/,
    number: /\b0b[01_]+\b|\b0x[\da-f_]+\b|(?:\b\d[\d_]*(?:\.[\d_]*)?|\B\.\d[\d_]*)(?:e[+-]?\d[\d_]*)?[dfl]?/i,
    annotation: { pattern: /@\w+/, alias: 'punctuation' },
  });
}
if (!languages.scss) {
  languages.scss = Prism.languages.extend('css', {
    comment: { pattern: /(^|[^\\])(?:\/\*[\s\S]*?\*\/|\/\/.*)/, lookbehind: true },
    variable: /\$[-\w]+/,
  });
}

// Control-flow words are told apart from the other keywords by their text.
const CONTROL_FLOW = new Set([
  'if', 'else', 'for', 'while', 'do', 'switch', 'case', 'default', 'break', 'continue', 'return', 'try',
  'catch', 'finally', 'throw', 'import', 'export', 'from', 'await', 'yield', 'goto', 'elif', 'except', 'raise',
  'with', 'match', 'loop', 'in', 'of',
]);
const CONTROL_COLOUR = '#c586c0';

export const darkEditorTheme: PrismTheme = {
  plain: { color: '#d4d4d4', backgroundColor: 'transparent' },
  styles: [
    { types: ['comment', 'prolog', 'doctype', 'cdata'], style: { color: '#6a9955' } },
    { types: ['keyword', 'boolean', 'constant', 'builtin', 'tag', 'important', 'atrule', 'selector'], style: { color: '#569CD6' } },
    { types: ['string', 'char', 'attr-value', 'template-string', 'url'], style: { color: '#ce9178' } },
    { types: ['number', 'unit', 'hexcode'], style: { color: '#b5cea8' } },
    { types: ['function', 'function-variable', 'method'], style: { color: '#dcdcaa' } },
    { types: ['class-name', 'maybe-class-name', 'namespace'], style: { color: '#4ec9b0' } },
    { types: ['variable', 'property', 'attr-name', 'parameter', 'property-access', 'key'], style: { color: '#9cdcfe' } },
    { types: ['regex'], style: { color: '#d16969' } },
    { types: ['punctuation', 'operator'], style: { color: '#d4d4d4' } },
  ],
};

export const CODE_FONT = '"Fira Code", "Dank Mono", monospace';

export function CodeView({ code, path }: { code: string; path: string }) {
  const language = languageFor(path);
  return (
    <Highlight prism={Prism} theme={darkEditorTheme} language={language} code={code}>
      {({ className, style, tokens, getLineProps, getTokenProps }) => (
        <pre
          className={`${className} code-view m-0 h-full overflow-auto pb-12 pl-4 pr-4 pt-4 selection:bg-[#264F78]`}
          style={{ ...style, fontFamily: CODE_FONT, fontSize: 14, background: 'transparent', whiteSpace: 'pre-wrap', wordBreak: 'break-word' }}
          data-testid="code-view"
          data-language={language}
        >
          {tokens.map((line, i) => {
            const lineProps = getLineProps({ line });
            return (
              <div key={i} {...lineProps} className={`${lineProps.className} flex`}>
                <span className="w-10 shrink-0 select-none pr-4 text-right text-[#858585]" aria-hidden="true">
                  {i + 1}
                </span>
                <span className="min-w-0 flex-1">
                  {line.map((token, key) => {
                    const props = getTokenProps({ token });
                    if (token.types.includes('keyword') && CONTROL_FLOW.has(token.content.trim())) {
                      props.style = { ...props.style, color: CONTROL_COLOUR };
                    }
                    return <span key={key} {...props} />;
                  })}
                </span>
              </div>
            );
          })}
        </pre>
      )}
    </Highlight>
  );
}
