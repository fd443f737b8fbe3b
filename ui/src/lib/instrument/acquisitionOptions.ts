// What an acquisition start asks of the instrument's GSS sensor, over either link.

export interface GssOptions {
  filter: number;
  setZero: boolean;
  zeroFallback: number;
}
