// One WebSocket to a network instrument, with one waiter per command code for the replies.
import {
  WS_FW_CHUNK_TIMEOUT_MS,
  WS_OPEN_TIMEOUT_MS,
  WS_REPLY_TIMEOUT_MS,
  WsCommand,
  type WsReply,
  type WsRequest,
} from './commands';
import { parseMessage, type InstrumentMessage } from './frames';

export const cannotConnect = (url: string) => new Error(`Cannot connect to ${url}`);

interface Waiter {
  settle: (reply: WsReply | null) => void;
}

const ignore = () => {};

/**
 * Opens the socket. It fails with "Cannot connect to" and the URL on an error event, a close before opening,
 * 10000 ms without opening or the abort signal; the half-open socket is closed then.
 */
function openSocket(url: string, signal?: AbortSignal): Promise<WebSocket> {
  return new Promise((resolve, reject) => {
    if (signal?.aborted) return reject(cannotConnect(url));
    let socket: WebSocket;
    try {
      socket = new WebSocket(url);
    } catch {
      return reject(cannotConnect(url));
    }
    socket.binaryType = 'arraybuffer';
    const finish = (ok: boolean) => {
      clearTimeout(timer);
      signal?.removeEventListener('abort', fail);
      // A no-op error handler stays: a socket library may report the closing of a half-open socket as an error.
      socket.onopen = socket.onclose = null;
      socket.onerror = ignore;
      if (ok) return resolve(socket);
      try {
        socket.close();
      } catch {
        // Already closing.
      }
      reject(cannotConnect(url));
    };
    const fail = () => finish(false);
    const timer = setTimeout(fail, WS_OPEN_TIMEOUT_MS);
    signal?.addEventListener('abort', fail);
    socket.onopen = () => finish(true);
    socket.onerror = fail;
    socket.onclose = fail;
  });
}

export class WsLink {
  /** Messages received so far. A count, not a time: the liveness watch tells silence by its own timer. */
  messagesReceived = 0;
  /** Messages other than replies. */
  onMessage: (message: InstrumentMessage) => void = ignore;
  /** The socket closed (not called after `close`). */
  onClose: () => void = ignore;

  /** The waiter for each code; `pending` also holds the ones a newer request took the place of. */
  private readonly waiters = new Map<number, Waiter>();
  private readonly pending = new Set<Waiter>();
  private closed = false;

  private constructor(
    readonly url: string,
    private readonly socket: WebSocket,
  ) {
    socket.onmessage = (event) => this.receive(event.data);
    socket.onclose = () => this.ended(true);
  }

  static async open(url: string, signal?: AbortSignal): Promise<WsLink> {
    return new WsLink(url, await openSocket(url, signal));
  }

  get isOpen(): boolean {
    return !this.closed;
  }

  /** Sends one JSON request without waiting for anything; false when it could not be sent. */
  send(request: WsRequest): boolean {
    return this.sendText(JSON.stringify(request));
  }

  /**
   * Sends a request and waits for the reply for its code: the reply, or null after the time-out or when the
   * socket closes first. A newer request for the same code takes the waiter over; the older one ends at its
   * own time-out.
   */
  exchange(request: WsRequest, timeoutMs = WS_REPLY_TIMEOUT_MS): Promise<WsReply | null> {
    return this.await(request.c, JSON.stringify(request), timeoutMs);
  }

  /** `exchange`, answering the reply only when the instrument reports success. */
  async request(request: WsRequest, timeoutMs = WS_REPLY_TIMEOUT_MS): Promise<WsReply | null> {
    const reply = await this.exchange(request, timeoutMs);
    return reply?.r === true ? reply : null;
  }

  /** A raw-text request (a firmware chunk), answered under `FwChunk`: true only for `r` exactly true. */
  async requestRaw(text: string, timeoutMs = WS_FW_CHUNK_TIMEOUT_MS): Promise<boolean> {
    const reply = await this.await(WsCommand.FwChunk, text, timeoutMs);
    return reply?.r === true;
  }

  /** Closes the socket without calling `onClose`. */
  close(): void {
    this.onClose = ignore;
    this.onMessage = ignore;
    this.ended(false);
    try {
      this.socket.close();
    } catch {
      // Already closing.
    }
  }

  private sendText(text: string): boolean {
    if (this.closed || this.socket.readyState !== WebSocket.OPEN) return false;
    try {
      this.socket.send(text);
      return true;
    } catch {
      return false;
    }
  }

  private await(code: number, text: string, timeoutMs: number): Promise<WsReply | null> {
    return new Promise((resolve) => {
      const waiter: Waiter = {
        settle: (reply) => {
          clearTimeout(timer);
          this.pending.delete(waiter);
          // Only this waiter leaves the table: a newer one for the same code stays.
          if (this.waiters.get(code) === waiter) this.waiters.delete(code);
          resolve(reply);
        },
      };
      const timer = setTimeout(() => waiter.settle(null), timeoutMs);
      this.waiters.set(code, waiter);
      this.pending.add(waiter);
      if (!this.sendText(text)) waiter.settle(null);
    });
  }

  private receive(data: unknown) {
    if (this.closed) return;
    this.messagesReceived++;
    const message = parseMessage(data);
    if (!message) return;
    if (message.kind === 'reply') this.waiters.get(message.reply.a)?.settle(message.reply);
    else this.onMessage(message);
  }

  private ended(notify: boolean) {
    if (this.closed) return;
    this.closed = true;
    this.socket.onmessage = null;
    this.socket.onclose = null;
    this.socket.onerror = ignore;
    // A closed socket brings no more replies: every wait ends now instead of at its time-out.
    for (const waiter of [...this.pending]) waiter.settle(null);
    if (notify) this.onClose();
  }
}
