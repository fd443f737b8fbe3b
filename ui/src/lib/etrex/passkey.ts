// The passkey a pairing asks the operator for: requests from the host, and the answers back.
import { hostInvoke, hostListen, isDesktopHost } from '@/lib/bridge/host';

/** Calls `onRequest` with the device id of every passkey request; resolves with the function that stops it.
 *  Outside the desktop host there are no requests. */
export async function listenPasskeyRequests(onRequest: (deviceId: string) => void): Promise<() => void> {
  if (!isDesktopHost()) return () => undefined;
  return hostListen<{ deviceId?: unknown }>('ble://passkey-request', ({ payload }) => {
    if (typeof payload?.deviceId === 'string') onRequest(payload.deviceId);
  });
}

/** Answers are not awaited: a request that has already ended refuses them, and the pairing's result decides. */
const answer = (cmd: string, args: Record<string, unknown>) => void hostInvoke(cmd, args).catch(() => undefined);

/** The typed digits go as a number, so leading zeros do not reach the host. */
export const submitPasskey = (deviceId: string, digits: string) =>
  answer('ble_submit_passkey', { deviceId, passkey: Number(digits) });

export const cancelPasskey = (deviceId: string) => answer('ble_cancel_passkey', { deviceId });
