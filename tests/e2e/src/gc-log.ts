// What JavaScriptCore's collector did in the web process, read from its own log (JSC_logGC=true in the
// process's environment: each line of a collection starts "[GC<heap>: ", the first one with
// "START <m> <size>kb => EdenCollection|FullCollection", the last with "=> <size>kb, p=…"). Per heap: how many
// collections of each kind, how much was allocated between them and how much the heap held after the latest
// and after the latest full one. An eden collection frees only what was allocated since the one before; what
// it keeps stays until the next full one, so a page whose heap only sees eden collections grows although
// nothing in it is reachable for long.

export interface HeapFigures {
  /** The heap's address as the log prints it. */
  heap: string;
  full: number;
  eden: number;
  /** Allocated between collections: each one's start size less the size after the one before (kB). */
  allocatedKb: number;
  /** The heap's size after its latest collection, and after its latest full one (kB; null before any). */
  afterKb: number | null;
  afterFullKb: number | null;
}

const START = /^\[GC<(0x[0-9a-f]+)>: START \S+ (\d+)kb => (Eden|Full)Collection/;
const AFTER = /^\[GC<(0x[0-9a-f]+)>: .*=> (\d+)kb, p=/;

export class GcLog {
  private readonly heaps = new Map<string, HeapFigures & { collecting: 'Eden' | 'Full' | null }>();
  private partial = '';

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
      const size = Number(start[2]);
      if (h.afterKb !== null && size >= h.afterKb) h.allocatedKb += size - h.afterKb;
      h.collecting = start[3] as 'Eden' | 'Full';
    }
    // A short collection logs its start and its outcome on one line.
    const after = AFTER.exec(line);
    if (!after) return;
    const h = this.heap(after[1]!);
    if (h.collecting === null) return;
    h.afterKb = Number(after[2]);
    if (h.collecting === 'Full') {
      h.full++;
      h.afterFullKb = h.afterKb;
    } else {
      h.eden++;
    }
    h.collecting = null;
  }

  private heap(id: string) {
    let h = this.heaps.get(id);
    if (!h) {
      h = { heap: id, full: 0, eden: 0, allocatedKb: 0, afterKb: null, afterFullKb: null, collecting: null };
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

/** "JS heap: 3 full and 40 eden collections, 612.0 MB allocated, 42.4 MB after the latest, 9.9 MB after the latest full". */
export function heapLine(h: HeapFigures | null): string {
  if (!h) return 'JS heap: no collection yet';
  return (
    `JS heap: ${h.full} full and ${h.eden} eden collections, ${mbOf(h.allocatedKb)} allocated, ` +
    `${mbOf(h.afterKb)} after the latest, ${mbOf(h.afterFullKb)} after the latest full`
  );
}
