// Fault knobs: rules that tests set on a peer to make one kind of operation misbehave.

export type FaultOp =
  | 'connect' | 'read' | 'write' | 'readDescriptor' | 'writeDescriptor' | 'subscribe'
  /** A management reply on 0x5431 (match by `code`), or the id echo on 0x5342 (match by `char` '5342';
   *  `wrongCode` is then the id echoed). */
  | 'mgmt'
  /** A WebSocket reply (match by `code`). */
  | 'ws';

export interface FaultRule {
  op: FaultOp;
  /** 16-bit id of the characteristic the rule applies to (any when absent). */
  char?: string;
  /** Command code (management or WebSocket) the rule applies to (any when absent). */
  code?: number;
  /** Extra time before the operation completes or the reply goes out, ms. */
  delayMs?: number;
  /** No completion at all: a GATT operation never answers; a reply is never sent. */
  drop?: boolean;
  /** A GATT operation fails with this text; a reply is sent as a refusal (bit 31 clear, `r: false`). */
  refuse?: boolean | string;
  /** The reply names another command code (another low byte, another `a`). */
  wrongCode?: number;
  /** The reply is sent twice. */
  duplicate?: boolean;
  /** A read or a reply is cut to this many bytes. */
  short?: number;
  /** How many times the rule fires before it is spent (forever when absent). */
  times?: number;
}

export class Faults {
  private rules: FaultRule[] = [];
  /** Link loss after this many further GATT operations (connect and discovery excluded). */
  private lossAt: number | null = null;
  private stepCount = 0;
  /** A WebSocket instrument that says nothing at all (no replies, no pushes). */
  silent = false;
  /** A WebSocket server that takes connections but never completes the handshake. */
  stalledHandshake = false;

  add(rule: FaultRule): this { this.rules.push({ ...rule }); return this; }
  clear(): void { this.rules = []; this.lossAt = null; this.silent = false; this.stalledHandshake = false; }

  /** Drops the link when the n-th GATT operation from now (1 = the next one) arrives; it gets no answer. */
  linkLossAtStep(n: number): this { this.lossAt = n; this.stepCount = 0; return this; }

  /** Counts one GATT operation; true when this one is the step at which the link is lost. */
  step(): boolean {
    if (this.lossAt === null) return false;
    this.stepCount++;
    if (this.stepCount >= this.lossAt) { this.lossAt = null; return true; }
    return false;
  }

  /** The first live rule for this operation, spending one of its uses. */
  take(op: FaultOp, key: { char?: string; code?: number } = {}): FaultRule | undefined {
    const i = this.rules.findIndex((r) => r.op === op
      && (r.char === undefined || r.char === key.char)
      && (r.code === undefined || r.code === key.code));
    if (i < 0) return undefined;
    const r = this.rules[i]!;
    if (r.times !== undefined) {
      r.times--;
      if (r.times <= 0) this.rules.splice(i, 1);
    }
    return r;
  }
}
