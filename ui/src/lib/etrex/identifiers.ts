// Identifiers of a plan and its waypoints on the handheld: derived from text, so the same campaign and the same
// waypoint get the same identifier on every upload and every machine.

/** The plan upload's protocol revision, quoted in the upload log. */
export const UPLOAD_PROTOCOL_REV = 24;

const FNV_OFFSET_BASIS = 2166136261;
const FNV_PRIME = 16777619;

/** 16 bytes from a text: a 32-bit FNV-1a hash in four passes over its UTF-16 code units, one running state. */
export function stableGuid(text: string): Uint8Array {
  const out = new Uint8Array(16);
  const view = new DataView(out.buffer);
  let h = FNV_OFFSET_BASIS;
  for (let k = 0; k < 16; k += 4) {
    for (let i = 0; i < text.length; i++) {
      h = Math.imul((h ^ (text.charCodeAt(i) + k)) >>> 0, FNV_PRIME) >>> 0;
    }
    view.setUint32(k, h, true);
  }
  return out;
}

/** The identifier as the plan text writes it: 32 lower-case hexadecimal digits in byte order. */
export function guidHex(bytes: Uint8Array): string {
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

/** Seed of a campaign's collection: its id, never its name, so a renamed campaign keeps its identifier. */
export const planSeed = (campaignId: string) => `sluice:plan:${campaignId}`;

/** Seed of a waypoint: campaign id, name and coordinates in the shortest decimal form. */
export const waypointSeed = (campaignId: string, name: string, lat: number, lon: number) =>
  `sluice:plan:${campaignId}:${name}:${lat},${lon}`;
