// What JavaScriptCore's collector did in the web process, read from its own log (JSC_logGC=true in the
// process's environment: each line of a collection starts "[GC<heap>: ", the first one with
// "START <m> <capacity>kb => EdenCollection|FullCollection, ca=<allocated since the one before>kb", the last
// with "=> <size>kb, p=…"). Per heap: how many collections of each kind, how much was allocated between them,
// how much the heap held after the latest and after the latest full one, and how many full ones freed nothing.
// An eden collection frees only what was allocated since the one before; what it keeps stays until the next
// full one, so a page whose heap only sees eden collections grows although nothing in it is reachable for long.
// A full collection that ends with more than the heap held at its start (it grew while marking ran beside the
// page) is one the collector's full-collection timer paces itself on as having freed nothing, and the timer then
// stays unarmed until another full collection comes by a different road.

export interface HeapFigures {
  /** The heap's address as the log prints it. */
  heap: string;
  full: number;
  eden: number;
  /** Allocated between collections, as each one's start counts it (kB). */
  allocatedKb: number;
  /** The heap's size after its latest collection, and after its latest full one (kB; null before any). */
  afterKb: number | null;
  afterFullKb: number | null;
  /** Full collections that left more than the heap held at their start. */
  fullFreedNothing: number;
}

const START = /^\[GC<(0x[0-9a-f]+)>: START \S+ \d+kb => (Eden|Full)Collection(?:, ca=([\d.]+)kb)?/;
// The log's pieces are written one by one, and other output can come between them: then what a start allocated
// begins a line of its own.
const ALLOCATED = /^ca=([\d.]+)kb/;
const AFTER = /^\[GC<(0x[0-9a-f]+)>: .*=> (\d+)kb, p=/;
const LINE_OF = /^\[GC<(0x[0-9a-f]+)>: /;
// Likewise a collection's outcome, left on a line of its own when another heap's line came between.
const BARE_AFTER = /^=> (\d+)kb, p=/;

/** A collection under way: its kind and what was allocated since the one before (null until the log has said). */
interface Collecting {
  kind: 'Eden' | 'Full';
  allocatedKb: number | null;
}

type HeapState = HeapFigures & { collecting: Collecting | null };

export class GcLog {
  private readonly heaps = new Map<string, HeapState>();
  private partial = '';
  /** The collection whose start line ended before saying what was allocated. */
  private unsaid: Collecting | null = null;
  /** The heap of the latest line of a collection that had not ended yet. */
  private open: string | null = null;

  /** Takes the next part of the process's standard error; lines may be split across parts. */
  feed(text: string): void {
    const lines = (this.partial + text).split('\n');
    this.partial = lines.pop() ?? '';
    for (const line of lines) this.line(line);
  }

  private line(line: string): void {
    const start = START.exec(line);
    if (start) {
      const h = this.heap(start[1]!);
      h.collecting = { kind: start[2] as 'Eden' | 'Full', allocatedKb: start[3] === undefined ? null : Number(start[3]) };
      this.unsaid = h.collecting.allocatedKb === null ? h.collecting : null;
    }
    const allocated = ALLOCATED.exec(line);
    if (allocated && this.unsaid) {
      this.unsaid.allocatedKb = Number(allocated[1]);
      this.unsaid = null;
    }
    const outcome = this.outcome(line);
    if (outcome) {
      this.ended(this.heap(outcome.id), outcome.afterKb);
      return;
    }
    const of = LINE_OF.exec(line);
    if (of && this.heaps.get(of[1]!)?.collecting) this.open = of[1]!;
  }

  /** The collection a line ends, if it ends one (a short collection logs its start and its outcome on one line). */
  private outcome(line: string): { id: string; afterKb: number } | null {
    const after = AFTER.exec(line);
    if (after) return { id: after[1]!, afterKb: Number(after[2]) };
    const bare = BARE_AFTER.exec(line);
    if (bare && this.open) return { id: this.open, afterKb: Number(bare[1]) };
    return null;
  }

  private ended(h: HeapState, afterKb: number): void {
    this.open = null;
    if (h.collecting === null) return;
    const { kind, allocatedKb } = h.collecting;
    // Unknown for the first collection the log shows: what the heap held before it is not said.
    const beforeKb = allocatedKb === null || h.afterKb === null ? null : h.afterKb + allocatedKb;
    h.afterKb = afterKb;
    h.allocatedKb += allocatedKb ?? 0;
    if (kind === 'Full') {
      h.full++;
      h.afterFullKb = afterKb;
      if (beforeKb !== null && afterKb > beforeKb) h.fullFreedNothing++;
    } else {
      h.eden++;
    }
    h.collecting = null;
  }

  private heap(id: string): HeapState {
    let h = this.heaps.get(id);
    if (!h) {
      h = { heap: id, full: 0, eden: 0, allocatedKb: 0, afterKb: null, afterFullKb: null, fullFreedNothing: 0, collecting: null };
      this.heaps.set(id, h);
    }
    return h;
  }

  /** The heap that allocated most (the page's own; workers have heaps of their own), or null before any. */
  main(): HeapFigures | null {
    let best: HeapFigures | null = null;
    for (const { collecting: _, ...h } of this.heaps.values()) if (!best || h.allocatedKb > best.allocatedKb) best = h;
    return best;
  }
}

const mbOf = (kb: number | null) => (kb === null ? '-' : `${(kb / 1024).toFixed(1)} MB`);

/**
 * "JS heap: 3 full and 40 eden collections, 612.0 MB allocated, 42.4 MB after the latest, 9.9 MB after the latest
 * full", and ", 1 full freeing nothing" when there was one.
 */
export function heapLine(h: HeapFigures | null): string {
  if (!h) return 'JS heap: no collection yet';
  const barren = h.fullFreedNothing ? `, ${h.fullFreedNothing} full freeing nothing` : '';
  return (
    `JS heap: ${h.full} full and ${h.eden} eden collections, ${mbOf(h.allocatedKb)} allocated, ` +
    `${mbOf(h.afterKb)} after the latest, ${mbOf(h.afterFullKb)} after the latest full${barren}`
  );
}
