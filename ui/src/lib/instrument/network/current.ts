// The one network instrument connection at a time.
import type { WsLink } from './socket';

export interface NetworkConnection {
  link: WsLink;
  /** The host text as given to `connectNetworkDevice`. */
  host: string;
  /** The firmware version, once the instrument told it. */
  fwVersion: string;
  /** The latest supply voltage pushed, kept for the store while the connection is still being set up. */
  supplyVoltage: number | null;
  stopLiveness: () => void;
}

let current: NetworkConnection | null = null;

export const currentConnection = (): NetworkConnection | null => current;
export const isCurrent = (connection: NetworkConnection): boolean => current === connection;

export function setCurrentConnection(connection: NetworkConnection | null) {
  current = connection;
}

/** Closes the current connection without its close handling, so no reconnect starts. */
export function closeCurrentConnection() {
  const connection = current;
  if (!connection) return;
  current = null;
  connection.stopLiveness();
  connection.link.close();
}
