import { bench, describe } from 'vitest';
import { linReg, recalcFlux, type Sample } from '@/lib/flux';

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

describe('flux model', () => {
  bench('recalcFlux, 10 000 samples, interval 120', () => {
    recalcFlux({
      data: tenThousand,
      mode: 'maxSlopeR2',
      interval: 120,
      pressures: [1013],
      temperatures: [20],
      hc: 0.068421,
      molarMass: 44.01,
      fluxUnit: 'mol/m²/d',
    });
  });

  bench('linReg, 100 000 samples', () => {
    linReg(hundredThousand);
  });
});
