// The firmware server: a JSON release descriptor per firmware name (possibly wrapped as a JSONP call, which is
// only unwrapped and parsed, never run) and the images.
import { DESCRIPTOR_TIMEOUT_MS, firmwareBaseUrl, IMAGE_TIMEOUT_MS } from './settings';

export const TARN_FW_STREAM = 'tarn';
export const CUVELO_FW_STREAM = 'cuvelo';
export const CHAMBER_FW_STREAM = 'chamber';

export interface FirmwareRelease {
  version: string;
  notes: string;
  pubDate: string;
}

const JSONP = /^[A-Za-z_$][\w$.]*\s*\(([\s\S]*)\)\s*;?$/;

/** A descriptor's text as a release; null when it is not JSON or its `version` is not text. */
export function parseDescriptor(body: string): FirmwareRelease | null {
  const trimmed = body.trim();
  const call = JSONP.exec(trimmed);
  let parsed: unknown;
  try {
    parsed = JSON.parse(call ? call[1]! : trimmed);
  } catch {
    return null;
  }
  if (typeof parsed !== 'object' || parsed === null) return null;
  const { version, notes, pub_date } = parsed as Record<string, unknown>;
  if (typeof version !== 'string') return null;
  return { version, notes: typeof notes === 'string' ? notes : '', pubDate: typeof pub_date === 'string' ? pub_date : '' };
}

/** A GET bounded by `timeoutMs` for the whole exchange, body included; null on any failure. */
async function get<T>(url: string, timeoutMs: number, read: (r: Response) => Promise<T>): Promise<T | null> {
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), timeoutMs);
  try {
    const response = await fetch(url, { signal: abort.signal, cache: 'no-store' });
    if (!response.ok) return null;
    return await read(response);
  } catch {
    return null;
  } finally {
    clearTimeout(timer);
  }
}

export async function fetchLatestFirmware(name: string): Promise<FirmwareRelease | null> {
  const body = await get(`${firmwareBaseUrl()}/firmwareUpdate/${encodeURIComponent(name)}.json`, DESCRIPTOR_TIMEOUT_MS, (r) => r.text());
  return body === null ? null : parseDescriptor(body);
}

export const fetchLatestTarnFirmware = () => fetchLatestFirmware(TARN_FW_STREAM);

export async function downloadFirmware(name: string, version: string): Promise<Uint8Array | null> {
  const url = `${firmwareBaseUrl()}/firmware/${encodeURIComponent(name)}-${encodeURIComponent(version)}.bin`;
  return get(url, IMAGE_TIMEOUT_MS, async (r) => new Uint8Array(await r.arrayBuffer()));
}

export const downloadTarnFirmware = (version: string) => downloadFirmware(TARN_FW_STREAM, version);

/**
 * True when the installed version is not at least the candidate: each part of the candidate a decimal integer
 * (0 when missing or unreadable); an installed version without three numeric parts is always older.
 */
export function isNewerVersion(candidate: string, installed: string): boolean {
  const inst = installed.trim().split('.');
  if (inst.length < 3 || !inst.slice(0, 3).every((p) => /^\d+$/.test(p))) return true;
  const cand = candidate.split('.');
  for (let i = 0; i < 3; i++) {
    const c = Number.parseInt(cand[i] ?? '', 10);
    const a = Number(inst[i]);
    const cv = Number.isFinite(c) ? c : 0;
    if (cv !== a) return cv > a;
  }
  return false;
}
