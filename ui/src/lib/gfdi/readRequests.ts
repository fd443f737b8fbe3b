// Requests to read one item (a track line) from the handheld, shared by the track-download flows.
import { pbBytes, pbVarint, type VarintValue } from './protobuf';
import { concat } from '../bytes/concat';

/** The read request of one item: 1 = its id, 2 = 2, 3 = the offset to read from. */
export function protobufItemMessage(itemId: Uint8Array, offset: VarintValue): Uint8Array {
  return concat(pbBytes(1, itemId), pbVarint(2, 2), pbVarint(3, offset));
}

/** Where a download stands: the items still to read and the one being read. */
export interface ReadQueue {
  queue: Uint8Array[];
  current: Uint8Array | null;
}

/**
 * 1 = 0, and when no item is being read and one is queued, that one becomes the current item and 2 = its read
 * request from offset 0. An item already being read is not restarted.
 */
export function startReadBody(state: ReadQueue): Uint8Array {
  const status = pbVarint(1, 0);
  if (state.current !== null) return status;
  const next = state.queue.shift();
  if (!next) return status;
  state.current = next;
  return concat(status, pbBytes(2, protobufItemMessage(next, 0)));
}
