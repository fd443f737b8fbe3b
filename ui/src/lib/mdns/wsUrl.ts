// The WebSocket address of a network instrument.

/** The instruments' WebSocket port. */
export const TARN_WS_PORT = 8083;

const ENDS_WITH_PORT = /:\d+$/;
const BRACKETED = /\[[^\]]*\]/g;

/**
 * "ws://" + the host text, with the instruments' port added unless the text already ends with one. A bracketed
 * IPv6 literal is set aside first, so the colons inside "[fe80::1]" are not taken for a port.
 */
export async function resolveWsUrl(host: string): Promise<string> {
  const hasPort = ENDS_WITH_PORT.test(host.replace(BRACKETED, ''));
  return `ws://${host}${hasPort ? '' : `:${TARN_WS_PORT}`}`;
}
