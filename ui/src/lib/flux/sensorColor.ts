import type { StreamId } from './types';

/** Chart colour of each known stream. */
export const SENSOR_COLOR: Readonly<Record<StreamId, string>> = {
  '53a4': '#6bc0f5',
  '53aa': '#e07bc0',
  '53ae': '#c090e0',
  '53d2': '#f0a0d0',
  '53af': '#4fc878',
  '53f0': '#6bc0f5',
  '53f1': '#b0d840',
  '53ab': '#e0b84a',
  '53b0': '#9b7fe8',
  '53b1': '#f08050',
  '53b2': '#4fb8c0',
  '53a1': '#a0a0c0',
  '53a7': '#8070d8',
  '53a9': '#e07040',
  '53a8': '#40a8b8',
  '53ac': '#e85080',
  '53ad': '#7060c8',
};

export function sensorColor(id: StreamId, fallback: string): string {
  return Object.hasOwn(SENSOR_COLOR, id) ? SENSOR_COLOR[id] : fallback;
}
