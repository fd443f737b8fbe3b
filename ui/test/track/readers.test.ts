// @vitest-environment node
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, expect, test } from 'vitest';
import { parseFitTrack, parseGpxTrack, parseIsoDateTime, parseTrackBytes } from '@/lib/track';
import { FitWriter, RECORD_FIELDS, UINT16, UINT32, semicircles } from './fitWriter';

const FIT_EPOCH_MS = 631065600000;
const gpx = (points: string) => `<?xml version="1.0"?><gpx version="1.1"><trk><trkseg>${points}</trkseg></trk></gpx>`;

describe('GPX', () => {
  test.each([
    ['double quotes', `<trkpt lat="45.1" lon="7.2"><time>2024-05-01T08:00:00Z</time></trkpt>`, 1],
    ['spaces around "="', `<trkpt lat = "45.1" lon ="7.2"><time>2024-05-01T08:00:00Z</time></trkpt>`, 1],
    ['single quotes', `<trkpt lat='45.1' lon="7.2"><time>2024-05-01T08:00:00Z</time></trkpt>`, 0],
    ['no time', `<trkpt lat="45.1" lon="7.2"><ele>3</ele></trkpt>`, 0],
    ['self-closing', `<trkpt lat="45.1" lon="7.2"/>`, 0],
    ['empty latitude', `<trkpt lat="" lon="7.2"><time>2024-05-01T08:00:00Z</time></trkpt>`, 0],
    ['latitude not a number', `<trkpt lat="north" lon="7.2"><time>2024-05-01T08:00:00Z</time></trkpt>`, 0],
    ['latitude 91.5: no real place', `<trkpt lat="91.5" lon="7.2"><time>2024-05-01T08:00:00Z</time></trkpt>`, 0],
    ['longitude -180.5: no real place', `<trkpt lat="45.1" lon="-180.5"><time>2024-05-01T08:00:00Z</time></trkpt>`, 0],
    ['the pole and the antimeridian', `<trkpt lat="-90" lon="180"><time>2024-05-01T08:00:00Z</time></trkpt>`, 1],
  ])('%s', (_name, point, count) => {
    expect(parseGpxTrack(gpx(point))).toHaveLength(count);
  });

  test('elevation: a number, empty or missing; the time trimmed', () => {
    const points = parseGpxTrack(
      gpx(
        `<trkpt lat="45.1" lon="7.2"><ele> 245.5 </ele><time> 2024-05-01T08:00:00Z </time></trkpt>` +
          `<trkpt lat="45.2" lon="7.3"><ele></ele><time>2024-05-01T08:00:01Z</time></trkpt>` +
          `<trkpt lat="45.3" lon="7.4"><time>2024-05-01T08:00:02Z</time></trkpt>`,
      ),
    );
    expect(points).toEqual([
      { tMs: Date.UTC(2024, 4, 1, 8, 0, 0), lat: 45.1, lon: 7.2, ele: 245.5 },
      { tMs: Date.UTC(2024, 4, 1, 8, 0, 1), lat: 45.2, lon: 7.3, ele: null },
      { tMs: Date.UTC(2024, 4, 1, 8, 0, 2), lat: 45.3, lon: 7.4, ele: null },
    ]);
  });

  test('a self-closing point never takes the next one\'s time', () => {
    const points = parseGpxTrack(
      gpx(`<trkpt lat="1" lon="1"/><trkpt lat="2" lon="2"><time>2024-05-01T08:00:00Z</time></trkpt>`),
    );
    expect(points.map((p) => p.lat)).toEqual([2]);
  });

  test('sorted by time, equal times in file order', () => {
    const at = (lat: number, time: string) => `<trkpt lat="${lat}" lon="0"><time>${time}</time></trkpt>`;
    const points = parseGpxTrack(
      gpx(at(1, '2024-05-01T08:00:05Z') + at(2, '2024-05-01T08:00:01Z') + at(3, '2024-05-01T08:00:05Z')),
    );
    expect(points.map((p) => p.lat)).toEqual([2, 1, 3]);
  });

  test.each([
    ['2024-05-01T08:00:00Z', Date.UTC(2024, 4, 1, 8)],
    ['2024-05-01T08:00:00.250Z', Date.UTC(2024, 4, 1, 8, 0, 0, 250)],
    ['2024-05-01T08:00:00.5', Date.UTC(2024, 4, 1, 8, 0, 0, 500)],
    ['2024-05-01T08:00:00', Date.UTC(2024, 4, 1, 8)],
    ['2024-05-01T10:00:00+02:00', Date.UTC(2024, 4, 1, 8)],
    ['2024-05-01T04:30:00-0330', Date.UTC(2024, 4, 1, 8)],
    ['2024-02-29T00:00:00Z', Date.UTC(2024, 1, 29)],
    ['2023-02-29T00:00:00Z', NaN],
    ['2024-13-01T00:00:00Z', NaN],
    ['2024-05-01T24:00:00Z', NaN],
    ['2024-05-01 08:00:00Z', NaN],
    ['2024-05-01', NaN],
    ['May 1, 2024 08:00', NaN],
    ['1714550400', NaN],
    ['2024-05-01T08:00:00+25:00', NaN],
  ])('date-time %s', (text, expected) => {
    expect(parseIsoDateTime(text)).toBe(expected);
  });
});

describe('FIT', () => {
  const record = () => new FitWriter().define(0, 20, RECORD_FIELDS);

  test('a record at timestamp 1000000000 gives 1631065600000 ms; semicircles become degrees', () => {
    const [point] = parseFitTrack(record().data(0, [1_000_000_000, semicircles(45.5), semicircles(-7.25)]).bytes());
    expect(point!.tMs).toBe(1631065600000);
    expect(point!.lat).toBeCloseTo(45.5, 7);
    expect(point!.lon).toBeCloseTo(-7.25, 7);
    expect(point!.ele).toBeNull();
  });

  test('compressed timestamps: offset 3 after low bits 30 rolls to the next 32; unsigned near the top', () => {
    const last = 1_000_000_030; // low five bits: 30
    expect(last & 0x1f).toBe(30);
    const writer = record()
      .define(1, 20, RECORD_FIELDS.slice(1))
      .data(0, [last, 0, 0])
      .compressed(1, 3, [semicircles(1), 0]);
    const points = parseFitTrack(writer.bytes());
    expect(points.map((p) => (p.tMs - FIT_EPOCH_MS) / 1000)).toEqual([last, last - 30 + 32 + 3]);

    const high = 0xfffffff0; // above 2^31: signed arithmetic would go negative
    const top = parseFitTrack(record().define(1, 20, RECORD_FIELDS.slice(1)).data(0, [high, 0, 0]).compressed(1, 0x12, [0, 0]).bytes());
    expect((top[1]!.tMs - FIT_EPOCH_MS) / 1000).toBe(0xfffffff2);
  });

  test.each([
    ['enhanced altitude 2600', [2600, 1000], 20],
    ['enhanced invalid, altitude 2500', [0xffffffff, 2500], 0],
    ['both invalid', [0xffffffff, 0xffff], null],
  ])('%s', (_name, [enhanced, plain], ele) => {
    const fields = [...RECORD_FIELDS, { number: 78, size: 4, baseType: UINT32 }, { number: 2, size: 2, baseType: UINT16 }];
    const bytes = new FitWriter().define(0, 20, fields).data(0, [1, 0, 0, enhanced!, plain!]).bytes();
    expect(parseFitTrack(bytes)[0]!.ele).toBe(ele);
  });

  test('big-endian definitions, developer fields skipped, other messages ignored, invalid positions dropped', () => {
    const bytes = new FitWriter()
      .define(2, 21, [{ number: 253, size: 4, baseType: UINT32 }]) // an event message: not a point
      .data(2, [500])
      .define(0, 20, RECORD_FIELDS, { bigEndian: true, developerSizes: [2, 1] })
      .data(0, [100, semicircles(10), semicircles(20)], [0xaa, 0xbb, 0xcc])
      .data(0, [101, 0x7fffffff, semicircles(20)], [0, 0, 0])
      .data(0, [102, semicircles(-10), semicircles(-20)], [0, 0, 0])
      .bytes();
    const points = parseFitTrack(bytes);
    expect(points.map((p) => (p.tMs - FIT_EPOCH_MS) / 1000)).toEqual([100, 102]);
    expect(points[1]!.lat).toBeCloseTo(-10, 7);
  });

  test('a latitude past ±90° is no real place: the point is dropped, the next one kept', () => {
    // Semicircles span ±180°, so a damaged or foreign record can carry a latitude no place has.
    const points = parseFitTrack(record().data(0, [1, semicircles(91.5), semicircles(7)]).data(0, [2, semicircles(-90), semicircles(7)]).bytes());
    expect(points.map((p) => (p.tMs - FIT_EPOCH_MS) / 1000)).toEqual([2]);
  });

  test('a data message without a definition ends the reading; the points before stay', () => {
    const bytes = record().data(0, [1, 0, 0]).data(5, []).data(0, [2, 0, 0]).bytes();
    expect(parseFitTrack(bytes)).toHaveLength(1);
  });

  test.each([
    ['under 14 bytes', new Uint8Array(13)],
    ['no signature', new Uint8Array(100)],
  ])('%s gives no points', (_name, bytes) => {
    expect(parseFitTrack(bytes)).toEqual([]);
  });
});

/** Every cut gives a prefix of the whole file's points, never throws, and the whole file gives them all. */
function expectPrefixesAtEveryCut(bytes: Uint8Array, parse: (b: Uint8Array) => { tMs: number }[]) {
  const whole = parse(bytes);
  expect(whole.length).toBeGreaterThan(1);
  let previous = 0;
  for (let cut = 0; cut <= bytes.length; cut++) {
    const points = parse(bytes.subarray(0, cut));
    expect(points).toEqual(whole.slice(0, points.length));
    expect(points.length).toBeGreaterThanOrEqual(previous);
    previous = points.length;
  }
  expect(previous).toBe(whole.length);
}

describe('damaged files', () => {
  test('every cut of a FIT file', () => {
    const writer = record3();
    expectPrefixesAtEveryCut(writer.bytes(), parseFitTrack);
  });
  test('every cut of a GPX file', () => {
    const text = gpx(
      [1, 2, 3].map((s) => `<trkpt lat="45.${s}" lon="7"><ele>1${s}</ele><time>2024-05-01T08:00:0${s}Z</time></trkpt>`).join('\n'),
    );
    expectPrefixesAtEveryCut(new TextEncoder().encode(text), (b) => parseGpxTrack(new TextDecoder().decode(b)));
  });
});

function record3() {
  return new FitWriter()
    .define(0, 20, RECORD_FIELDS)
    .data(0, [10, semicircles(1), semicircles(2)])
    .data(0, [11, semicircles(1.5), semicircles(2.5)])
    .data(0, [12, semicircles(2), semicircles(3)]);
}

describe('the file by its content', () => {
  test.each([
    ['a FIT file', () => record3().bytes(), { ok: true }],
    ['a FIT file without records', () => new FitWriter().bytes(), { ok: false, reason: 'empty' }],
    ['a GPX file', () => new TextEncoder().encode(gpx(`<trkpt lat="1" lon="2"><time>2024-05-01T08:00:00Z</time></trkpt>`)), { ok: true }],
    ['a GPX file without usable points', () => new TextEncoder().encode(gpx(`<trkpt lat="1" lon="2"/>`)), { ok: false, reason: 'empty' }],
    ['a GPX file whose only point is no real place', () => new TextEncoder().encode(gpx(`<trkpt lat="91.5" lon="2"><time>2024-05-01T08:00:00Z</time></trkpt>`)), { ok: false, reason: 'empty' }],
    ['200 bytes of neither', () => new Uint8Array(200).fill(0x41), { ok: false, reason: 'unsupported' }],
    ['a GPX marker after 512 bytes', () => new TextEncoder().encode(' '.repeat(600) + '<gpx>'), { ok: false, reason: 'unsupported' }],
  ])('%s', (_name, bytes, expected) => {
    expect(parseTrackBytes(bytes())).toMatchObject(expected);
  });
});

describe('a GPX track turned into FIT by gpsbabel', () => {
  test('reads back to the same points', () => {
    const dir = mkdtempSync(join(tmpdir(), 'sluice-track-'));
    try {
      const start = Date.UTC(2024, 4, 1, 8);
      const points = Array.from({ length: 50 }, (_, i) => ({
        tMs: start + i * 7000,
        lat: 45.123456 + i * 0.000731,
        lon: -7.654321 - i * 0.000517,
        ele: 200 + i * 1.3,
      }));
      const text = gpx(
        points
          .map((p) => `<trkpt lat="${p.lat}" lon="${p.lon}"><ele>${p.ele}</ele><time>${new Date(p.tMs).toISOString()}</time></trkpt>`)
          .join('\n'),
      );
      writeFileSync(join(dir, 'in.gpx'), text);
      execFileSync('gpsbabel', ['-t', '-i', 'gpx', '-f', join(dir, 'in.gpx'), '-o', 'garmin_fit', '-F', join(dir, 'out.fit')]);
      const fromGpx = parseGpxTrack(text);
      const fromFit = parseFitTrack(new Uint8Array(readFileSync(join(dir, 'out.fit'))));
      expect(fromGpx).toHaveLength(points.length);
      expect(fromFit).toHaveLength(points.length);
      fromFit.forEach((p, i) => {
        const q = fromGpx[i]!;
        expect(p.tMs).toBe(q.tMs);
        expect(Math.abs(p.lat - q.lat)).toBeLessThan(1e-7);
        expect(Math.abs(p.lon - q.lon)).toBeLessThan(1e-7);
        expect(Math.abs(p.ele! - q.ele!)).toBeLessThan(0.2);
      });
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
});
