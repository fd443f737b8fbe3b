import { describe, expect, it } from 'vitest';
import {
  BOARD, configSlots, decodeBoardConfig, decodeControlRecord, decodeCuvelo, decodeManagementReply, defaultConfig,
  encodeBinaryFrame, encodeBoardConfig, encodeControlRecord, encodeCuvelo, encodeManagementReply, encodeVersionBlock,
  fromBase64Strict, fromHex, hex, boardVersionWord, encodeGroup, toBase64, describe as describeStream,
} from '../src/index.js';
import { fixture, named } from './fixtures.js';

const v = fixture('vectors.json');

describe('acquisition control record', () => {
  it.each(named(v.controlRecord))('%s decodes to its fields and encodes back', (_n, c: any) => {
    const bytes = fromHex(c.hex);
    expect(decodeControlRecord(bytes)).toEqual(c.fields);
    expect(hex(encodeControlRecord(c.fields, bytes.length === 14))).toBe(c.hex);
  });
  it.each([0, 8, 10, 13, 15])('a record of %i bytes is no control record', (n) => {
    expect(decodeControlRecord(new Uint8Array(n))).toBeNull();
  });
});

describe('management replies', () => {
  it.each(named(v.managementReply))('%s', (_n, c: any) => {
    const d = decodeManagementReply(fromHex(c.hex))!;
    expect({ code: d.code, ok: d.ok, answer: hex(d.answer) }).toEqual({ code: c.code, ok: c.ok, answer: c.answerHex });
    expect(hex(encodeManagementReply(c.code, c.ok, fromHex(c.answerHex)))).toBe(c.hex);
  });
});

describe('version, board and calibration layouts', () => {
  it.each(named(v.versionBlock))('version block %s', (_n, c: any) => {
    const [a, b, p] = c.version.split('.').map(Number);
    expect(hex(encodeVersionBlock(c.modelCode, [a, b, p]))).toBe(c.hex);
  });
  it.each(named(v.boardVersionWord))('board version word %s', (_n, c: any) => {
    const top = c.word >>> 24;
    expect(boardVersionWord(c.version, top)).toBe(c.word);
  });
  it.each(named(v.boardConfig))('board configuration %s', (_n, c: any) => {
    expect(hex(encodeBoardConfig(c.type, c.values))).toBe(c.hex);
    expect(decodeBoardConfig(c.type, fromHex(c.hex))).toEqual(c.values);
  });
  it('a board configuration has the size of its schema', () => {
    expect([BOARD.Soil, BOARD.AcCh, BOARD.Multigas].map((t) => encodeBoardConfig(t).length)).toEqual([8, 4, 16]);
  });
  it.each(named(v.cuveloBlock))('Cuvelo block %s', (_n, c: any) => {
    expect(fromHex(c.hex).length).toBe(30);
    expect(decodeCuvelo(fromHex(c.hex))).toEqual(c.fields);
    expect(hex(encodeCuvelo(c.fields))).toBe(c.hex);
  });
});

describe('configuration blocks', () => {
  const slotOf = (fw: string, char: string) => configSlots(fw).find((s) => s.char === char && !s.desc)!;
  const cases: [string, string, string, any][] = [
    ...v.timingBlock.map((c: any) => [c.name, c.firmware, '5432', c]),
    ...v.networkBlock.map((c: any) => [c.name, '0.6.36', '5434', c]),
    ...v.backendBlock.map((c: any) => [c.name, '0.6.36', '5366', c]),
    ...v.calculationBlock.map((c: any) => [c.name, '0.6.36', '5368', c]),
    ...v.kcBlock.map((c: any) => [c.name, '0.6.36', '5371', c]),
  ];
  it.each(cases)('%s (%s, %s) has its exact length and fields', (_n, fw, char, c) => {
    const slot = slotOf(fw, char);
    expect(slot.length).toBe(fromHex(c.hex).length);
    expect(slot.fields(fromHex(c.hex))).toEqual(c.fields);
    const cfg = defaultConfig();
    slot.decode(cfg, fromHex(c.hex));
    expect(hex(slot.encode(cfg))).toBe(c.hex);
  });
  it('the data-logger list is a count and that many addresses', () => {
    const slot = configSlots('0.6.24').find((s) => s.desc === '560a')!;
    const c = v.dataLoggers[0];
    expect(slot.fields(fromHex(c.hex))).toEqual({ dls: c.dls });
  });
  it('older firmware keeps each value on its own characteristic', () => {
    const chars = configSlots('0.4.16').map((s) => s.char);
    expect(chars).toEqual(expect.arrayContaining(['5320', '5321', '5322', '5323', '5325', '5326', '5327', '5329', '5360', '5367', '5369', '5372', '5374', '5375']));
    expect(chars).not.toContain('5432');
    expect(configSlots('0.4.9').map((s) => s.char)).not.toContain('5372');
    expect(configSlots('0.4.15').map((s) => s.char)).not.toContain('5374');
  });
});

describe('stream values and frames', () => {
  it('a group value is consecutive f32', () => {
    const c = v.groupValue[0];
    expect(hex(encodeGroup(c.values))).toBe(c.hex);
  });
  it('a binary frame is 5-byte records', () => {
    const c = v.binaryFrame[0];
    // The fixture carries a stray byte after the last record, which a reader ignores.
    expect(hex(encodeBinaryFrame(c.values))).toBe(c.hex.slice(0, -2));
  });
  it.each((v.streamRecord as any[]).map((c): [string, string] => [c.name, c.text]))('description record %s', (name: string, text: string) => {
    const f = (text as string).split('|');
    const layout = name === 'labelled' ? 'labelled' : name === 'plain' ? 'plain' : name === 'unlabelled' ? 'unlabelled' : 'float1';
    const stream = layout === 'labelled'
      ? { id: f[0]!, label: f[1], kind: Number(f[5]), unit: f[6], name: f[7], layout, gen: { kind: 'nan' } }
      : layout === 'float1'
        ? { id: f[0]!, kind: Number(f[4]), unit: f[5], name: f[6], layout, gen: { kind: 'nan' } }
        : { id: f[0]!, name: f[1], kind: Number(f[5]), unit: f[6], layout, gen: { kind: 'nan' } };
    expect(describeStream(stream as any)).toBe(text);
  });
});

describe('strict base64', () => {
  it.each([
    ['', ''], ['AA==', '00'], ['AAE=', '0001'], ['AAEC', '000102'], ['/+8=', 'ffef'],
  ])('%j decodes to %s', (b64, h) => {
    expect(hex(fromBase64Strict(b64))).toBe(h);
    expect(toBase64(fromHex(h))).toBe(b64);
  });
  it.each([
    ['AA', 'length'], ['AA=', 'length'], ['A===', 'padding'], ['AB==', 'last symbol'], ['AAF=', 'last symbol'],
    ['AA\n==', 'symbol'], ['A A=', 'symbol'], ['AA=A', 'padding'], ['AA-_', 'symbol'],
  ])('%j is refused (%s)', (b64, what) => {
    expect(() => fromBase64Strict(b64)).toThrow(new RegExp(what, 'i'));
  });
});
