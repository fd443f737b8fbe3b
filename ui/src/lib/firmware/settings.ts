// Build settings of the firmware client: the firmware server's base URL and how long its requests may take.

/** The delivered base URL; a build replaces it with VITE_SLUICE_FIRMWARE_URL. */
export const DEFAULT_FIRMWARE_BASE_URL = 'https://firmware.sluice.invalid';

/** Read at each request, so a test can replace it. */
export function firmwareBaseUrl(): string {
  const configured = import.meta.env.VITE_SLUICE_FIRMWARE_URL as string | undefined;
  return (configured || DEFAULT_FIRMWARE_BASE_URL).replace(/\/+$/, '');
}

/** A release descriptor is small: a server that has not answered it in this time is unreachable. */
export const DESCRIPTOR_TIMEOUT_MS = 15000;
/** An image of a few hundred KiB, over a slow field connection. */
export const IMAGE_TIMEOUT_MS = 120000;
