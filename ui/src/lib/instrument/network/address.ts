// From the host text an operator typed or picked to the instrument's WebSocket URL.
import { resolveWsUrl } from '../../mdns';

const TRAILING_PORT = /:\d+$/;
const DIGITS_AND_DOTS = /^[\d.]+$/;

/**
 * The host text as the socket is given it: trimmed, and a bare name (no dot, no colon, not a dotted number)
 * completed with ".local" so multicast DNS resolves it. A port of its own stays after the name.
 */
export function networkHostText(host: string): string {
  const text = host.trim();
  const port = TRAILING_PORT.exec(text)?.[0] ?? '';
  const hostPart = text.slice(0, text.length - port.length);
  if (hostPart.includes('.') || hostPart.includes(':') || DIGITS_AND_DOTS.test(hostPart)) return text;
  return `${hostPart}.local${port}`;
}

/** The WebSocket URL of a host text: "ws://" + the completed text + the instruments' port unless it has one. */
export function networkWsUrl(host: string): Promise<string> {
  return resolveWsUrl(networkHostText(host));
}
