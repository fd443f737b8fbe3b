// A JSON list read element by element from its text in pieces: a backup's list of acquisitions is larger than
// any one string may be, and parsed whole it would be held several times over. The splitter finds where each
// element of the top-level list ends (outside strings, at depth zero) and hands out that element's text alone.

/** The text is not one JSON list; `reason` says what is wrong. */
export class JsonListError extends Error {
  constructor(readonly reason: string) {
    super(reason);
    this.name = 'JsonListError';
  }
}

const OPEN_LIST = 0x5b; // [
const CLOSE_LIST = 0x5d; // ]
const OPEN_OBJECT = 0x7b; // {
const CLOSE_OBJECT = 0x7d; // }
const COMMA = 0x2c;
const QUOTE = 0x22;
const BACKSLASH = 0x5c;
const isBlank = (c: number) => c === 0x20 || c === 0x0a || c === 0x0d || c === 0x09;

type Phase = 'before' | 'first' | 'element' | 'after';

/**
 * Feeds the text of one JSON list piece by piece; `push` gives the texts of the elements that the piece
 * completed, `end` checks that the list was closed. An element's text is checked by whoever parses it: the
 * splitter checks only the list around the elements, so that the whole text is a JSON list exactly when
 * every element parses.
 */
export class JsonListSplitter {
  private phase: Phase = 'before';
  private depth = 0;
  private inString = false;
  private escaped = false;
  /** The pieces of the element being read, from earlier pieces of text. */
  private held: string[] = [];

  push(text: string): string[] {
    const done: string[] = [];
    let from = 0; // where the current element's text starts in this piece
    for (let i = 0; i < text.length; i++) {
      const c = text.charCodeAt(i);
      if (this.phase === 'element') {
        if (this.inString) {
          if (this.escaped) this.escaped = false;
          else if (c === BACKSLASH) this.escaped = true;
          else if (c === QUOTE) this.inString = false;
          continue;
        }
        if (c === QUOTE) this.inString = true;
        else if (c === OPEN_LIST || c === OPEN_OBJECT) this.depth++;
        else if ((c === CLOSE_LIST || c === CLOSE_OBJECT) && this.depth > 0) this.depth--;
        else if (this.depth === 0 && (c === COMMA || c === CLOSE_LIST)) {
          this.held.push(text.slice(from, i));
          done.push(this.held.join(''));
          this.held = [];
          from = i + 1;
          if (c === CLOSE_LIST) this.phase = 'after';
        }
        continue;
      }
      if (isBlank(c)) continue;
      if (this.phase === 'before' && c === OPEN_LIST) {
        this.phase = 'first';
      } else if (this.phase === 'first' && c === CLOSE_LIST) {
        this.phase = 'after';
      } else if (this.phase === 'first') {
        this.phase = 'element';
        from = i;
        i--; // read this character again as the element's first
      } else {
        throw new JsonListError(this.phase === 'before' ? 'is not a list' : 'holds text after its list');
      }
    }
    if (this.phase === 'element') this.held.push(text.slice(from));
    return done;
  }

  end(): void {
    if (this.phase !== 'after') throw new JsonListError(this.phase === 'before' ? 'is not a list' : 'ends before its list is closed');
  }
}
