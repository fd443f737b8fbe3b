const HEX6 = /^#[0-9a-fA-F]{6}$/;

/**
 * A theme colour with two hexadecimal alpha digits appended ("18" tint, "22" icon backdrop,
 * "40"/"50"/"60" borders and dimmed fills). Only a 6-digit hex colour takes the suffix; any
 * other colour (rgba(), short hex) would become invalid CSS, so it is returned unchanged.
 */
export function withAlpha(color: string, alphaHex: string): string {
  return HEX6.test(color) ? color + alphaHex : color;
}
