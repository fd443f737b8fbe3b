export { parseGpxTrack, parseIsoDateTime } from './gpx';
export { parseFitTrack, looksLikeFit } from './fit';
export { mergeTrackPoints } from './merge';
export { correlateFix, DEFAULT_CORRELATION_WINDOW_MS } from './correlate';
export { pickAndParseTrack, parseTrackBytes, type PickedTrack } from './pick';
