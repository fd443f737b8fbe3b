/**
 * Sums of t, v, t², v² and t·v over a window of consecutive samples that slides one sample at a time,
 * so every window's centred moments cost O(1) instead of a pass over the window.
 *
 * Precision: the values enter shifted by an anchor sample at most one window behind (the sums start
 * afresh every `size` slides, which keeps the whole walk O(count)). Shifted so, large times and large
 * offsets do not swallow the small spread inside a window, and the few additions between two fresh
 * starts leave the centred moments good to about 10⁻¹⁴ relative.
 */
export class WindowSums {
  private st = 0;
  private sv = 0;
  private stt = 0;
  private svv = 0;
  private stv = 0;
  private anchorT = 0;
  private anchorV = 0;
  private anchor = 0;
  /** Index of the window's first sample. */
  start = 0;
  /** Centred moments of the window, set by `measure`: Σ(t − t̄)², Σ(v − v̄)², Σ(t − t̄)(v − v̄). */
  sxx = 0;
  syy = 0;
  sxy = 0;

  constructor(
    private readonly t: Float64Array,
    private readonly v: Float64Array,
    readonly size: number,
  ) {
    this.restart(0);
  }

  /** Moves the window one sample on. */
  slide(): void {
    const next = this.start + 1;
    if (next - this.anchor >= this.size) {
      this.restart(next);
      return;
    }
    this.enter(this.start + this.size, 1);
    this.enter(this.start, -1);
    this.start = next;
  }

  measure(): void {
    const n = this.size;
    // A spread within a few ulps of its raw sum is rounding: a window of one time or of one value has
    // none, and then neither has the cross term.
    this.sxx = zeroBelowRounding(this.stt - (this.st * this.st) / n, this.stt);
    this.syy = zeroBelowRounding(this.svv - (this.sv * this.sv) / n, this.svv);
    this.sxy = this.sxx === 0 || this.syy === 0 ? 0 : this.stv - (this.st * this.sv) / n;
  }

  /** Sums afresh over the window starting at `start`, shifted by that sample. */
  private restart(start: number): void {
    this.start = start;
    this.anchor = start;
    this.anchorT = this.t[start];
    this.anchorV = this.v[start];
    this.st = this.sv = this.stt = this.svv = this.stv = 0;
    for (let i = start; i < start + this.size; i++) this.enter(i, 1);
  }

  private enter(i: number, sign: number): void {
    const dt = this.t[i] - this.anchorT;
    const dv = this.v[i] - this.anchorV;
    this.st += sign * dt;
    this.sv += sign * dv;
    this.stt += sign * dt * dt;
    this.svv += sign * dv * dv;
    this.stv += sign * dt * dv;
  }
}

const ROUNDING = 16 * Number.EPSILON;

function zeroBelowRounding(centred: number, raw: number): number {
  return centred <= ROUNDING * raw ? 0 : centred;
}
