// Firmware feature gates: which protocol features the instrument's firmware version allows.

/** The version of a device that reports none: no version at all, so it opens no gate and never proves an install. */
export const UNKNOWN_VERSION = '0.0.0';

const DIGITS = /^\d+$/;

/**
 * True when `version` is at least major.minor.patch. The first three dot-separated parts must each be all
 * digits (surrounding white space ignored); later parts are ignored. Anything else closes the gate.
 */
export function versionGte(version: string, major: number, minor: number, patch: number): boolean {
  const parts = version.trim().split('.');
  if (parts.length < 3 || !parts.slice(0, 3).every((p) => DIGITS.test(p))) return false;
  const [a, b, c] = parts.slice(0, 3).map(Number);
  if (a !== major) return a > major;
  if (b !== minor) return b > minor;
  return c >= patch;
}

/** Management commands are acknowledged. */
export const managementAckSupported = (v: string) => versionGte(v, 0, 7, 3);
/** A change of device id is acknowledged. */
export const changeIdAckSupported = (v: string) => versionGte(v, 0, 7, 5);
/** The device id is set through a management action. */
export const deviceIdActionSupported = (v: string) => versionGte(v, 0, 8, 0);
/** The Cuvelo firmware can be updated. */
export const cuveloFwUpdateSupported = (v: string) => versionGte(v, 0, 9, 0);
