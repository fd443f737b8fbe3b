// The acquisition card's texts turned into the parameters of a start.

import { wholeNumberIn } from './numberText';

const I32_MAX = 0x7fffffff;
const U16_MAX = 0xffff;

export interface StartParams {
  intervalMs: number;
  mfcSetpoint: number;
  gssFilter: number;
  setGssZero: boolean;
  gssZeroFallback: number;
}

/**
 * The parameters, or null when a text is not a whole number fitting its field of the start record (MFC
 * setpoint i32 from 0, GSS filter and zero offset u16): an empty or unreadable text must not go out as 0 or
 * NaN.
 */
export function startParamsFrom(form: {
  intervalMs: number;
  mfc: string;
  gssFilter: string;
  setGssZero: boolean;
  gssZero: string;
}): StartParams | null {
  const mfcSetpoint = wholeNumberIn(form.mfc, 0, I32_MAX);
  const gssFilter = wholeNumberIn(form.gssFilter, 0, U16_MAX);
  const gssZeroFallback = wholeNumberIn(form.gssZero, 0, U16_MAX);
  if (mfcSetpoint === null || gssFilter === null || gssZeroFallback === null) return null;
  return { intervalMs: form.intervalMs, mfcSetpoint, gssFilter, setGssZero: form.setGssZero, gssZeroFallback };
}
