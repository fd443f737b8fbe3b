import { describe, expect, test } from 'vitest';
import { JsonListError, JsonListSplitter } from '@/lib/export/jsonList';

/** The list read through the splitter with the text cut at `cuts`, each element parsed; 'refused' when it is not one. */
function readInPieces(text: string, cuts: number[]): unknown[] | 'refused' {
  const list = new JsonListSplitter();
  const out: unknown[] = [];
  try {
    let from = 0;
    for (const at of [...cuts, text.length]) {
      for (const element of list.push(text.slice(from, at))) out.push(JSON.parse(element));
      from = at;
    }
    list.end();
  } catch (error) {
    if (error instanceof JsonListError || error instanceof SyntaxError) return 'refused';
    throw error;
  }
  return out;
}

const wholeParse = (text: string): unknown[] | 'refused' => {
  try {
    const value: unknown = JSON.parse(text);
    return Array.isArray(value) ? value : 'refused';
  } catch {
    return 'refused';
  }
};

describe('a JSON list read element by element', () => {
  // Each text is read cut at every place, and in three pieces at every pair of places: the result is always
  // what parsing the whole text gives.
  test.each([
    '[]',
    ' \n[ ]\t',
    '[1]',
    '[{"a":[1,{"b":"],}{["}],"c":"\\"]"},2 , "x\\\\",[[]],null,true,-1.5e3]',
    '[{"s":"é 😀 \\u005d,"}]',
    '[1,]',
    '[,1]',
    '[1 2]',
    '[1]]',
    '[1] x',
    '[1',
    '[',
    '',
    '{"a":[1]}',
    '[{"a":1]}',
    '[{"a":"1}]',
    '[[1],]',
    '[]]',
    '1',
  ])('%j', (text) => {
    const expected = wholeParse(text);
    for (let a = 0; a <= text.length; a++) {
      expect(readInPieces(text, [a])).toEqual(expected);
      for (let b = a; b <= text.length; b++) expect(readInPieces(text, [a, b])).toEqual(expected);
    }
  });

  test('each element is handed out as soon as the piece that ends it arrives', () => {
    const list = new JsonListSplitter();
    expect(list.push('[{"a":1},{"b"')).toEqual(['{"a":1}']);
    expect(list.push(':2}')).toEqual([]);
    expect(list.push(']')).toEqual(['{"b":2}']);
    list.end();
  });
});
