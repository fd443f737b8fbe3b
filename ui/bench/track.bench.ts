import { bench, describe } from 'vitest';
import { parseFitTrack, parseGpxTrack } from '@/lib/track';
import { FitWriter, RECORD_FIELDS, UINT32, semicircles } from '../test/track/fitWriter';

const COUNT = 100_000;
const start = Date.UTC(2024, 4, 1, 6);

const gpxText = (() => {
  const parts = ['<?xml version="1.0"?>\n<gpx version="1.1" creator="bench"><trk><trkseg>\n'];
  for (let i = 0; i < COUNT; i++) {
    const lat = (45 + i * 1e-5).toFixed(7);
    const lon = (7 + i * 1e-5).toFixed(7);
    parts.push(
      `<trkpt lat="${lat}" lon="${lon}"><ele>${(200 + (i % 100) / 10).toFixed(1)}</ele>` +
        `<time>${new Date(start + i * 1000).toISOString()}</time><extensions><hdop>0.9</hdop></extensions></trkpt>\n`,
    );
  }
  parts.push('</trkseg></trk></gpx>\n');
  return parts.join('');
})();

const fitBytes = (() => {
  const writer = new FitWriter().define(0, 20, [...RECORD_FIELDS, { number: 78, size: 4, baseType: UINT32 }]);
  for (let i = 0; i < COUNT; i++) {
    writer.data(0, [1_000_000_000 + i, semicircles(45 + i * 1e-5), semicircles(7 + i * 1e-5), 3500 + (i % 100)]);
  }
  return writer.bytes();
})();

describe(`track files, ${COUNT} points (GPX ${(gpxText.length / 1e6).toFixed(1)} MB, FIT ${(fitBytes.length / 1e6).toFixed(1)} MB)`, () => {
  bench('parseGpxTrack', () => {
    parseGpxTrack(gpxText);
  });
  bench('parseFitTrack', () => {
    parseFitTrack(fitBytes);
  });
});
