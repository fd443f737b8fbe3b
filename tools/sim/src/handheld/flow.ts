// What a flow of the handheld (download, upload) needs from its link: a request that the host may answer, and a
// place to note what the host got wrong.
import type { Msg, Bytes } from './proto.js';

export interface FlowLink {
  /** Sends one request body (as field 22 of a smart message); with `answered`, waits for the host's answer. */
  ask(body: Bytes, answered: boolean): Promise<Msg | null>;
  error(text: string): void;
}

/** Thrown into a flow when its session ends (link gone, silence knob): the flow stops without a word. */
export class SessionEnded extends Error {
  constructor() { super('session ended'); }
}
