import { bench, describe } from 'vitest';
import { linReg, recalcFlux, type Sample } from '@/lib/flux';
import { recalcWindowLength } from '@/screens/review/recalc';

/** A rising concentration at 10 Hz with ±1 ppm of noise. */
function series(n: number): Sample[] {
  let x = 12345;
  const data: Sample[] = [];
  for (let i = 0; i < n; i++) {
    x = (x * 1664525 + 1013904223) >>> 0;
    data.push({ t: i / 10, v: 400 + i * 0.05 + (x / 2 ** 32 - 0.5) * 2 });
  }
  return data;
}

const tenThousand = series(10_000);
const hundredThousand = series(100_000);

const recalc = (interval: number) =>
  recalcFlux({
    data: tenThousand,
    mode: 'maxSlopeR2',
    interval,
    pressures: [1013],
    temperatures: [20],
    hc: 0.068421,
    molarMass: 44.01,
    fluxUnit: 'mol/m²/d',
  });

describe('recalcFlux, 10 000 samples', () => {
  bench('window of 120 samples', () => {
    recalc(120);
  });
  // The Review screen's interval field, as a share of the samples.
  for (const pct of [10, 50, 80, 100]) {
    bench(`interval ${pct} %`, () => {
      recalc(recalcWindowLength(tenThousand.length, pct));
    });
  }
});

// Readings past the range a fit takes as they stand (a backup may carry them): fitted divided by powers of two.
const farReadings = tenThousand.map(({ t, v }) => ({ t, v: v * 1e200 }));
describe('recalcFlux, 10 000 samples of 1e200 times the size', () => {
  bench('interval 80 %', () => {
    recalcFlux({
      data: farReadings,
      mode: 'maxSlopeR2',
      interval: recalcWindowLength(farReadings.length, 80),
      pressures: [1013],
      temperatures: [20],
      hc: 0.068421,
      molarMass: 44.01,
      fluxUnit: 'mol/m²/d',
    });
  });
});

describe('linReg', () => {
  bench('100 000 samples', () => {
    linReg(hundredThousand);
  });
});
