// A recording stand-in for the desktop host's page bridge: every call is recorded, answers are scripted
// per command, and tests emit host events by name.
import type { HostEvent, HostInternals } from '@/lib/bridge/internals';

export interface RecordedCall {
  cmd: string;
  args: Record<string, unknown>;
}

type Answer = (args: Record<string, unknown>) => unknown | Promise<unknown>;

export class FakeHost implements HostInternals {
  readonly calls: RecordedCall[] = [];
  readonly listenCalls: string[] = [];
  private readonly answers = new Map<string, Answer>();
  private readonly handlers = new Map<string, Set<(event: HostEvent) => void>>();

  answer(cmd: string, answer: Answer): this {
    this.answers.set(cmd, answer);
    return this;
  }

  async invoke(cmd: string, args: Record<string, unknown> = {}): Promise<unknown> {
    this.calls.push({ cmd, args });
    const answer = this.answers.get(cmd);
    return answer ? answer(args) : null;
  }

  async listen<T>(event: string, handler: (event: HostEvent<T>) => void) {
    this.listenCalls.push(event);
    let set = this.handlers.get(event);
    if (!set) this.handlers.set(event, (set = new Set()));
    const h = handler as (event: HostEvent) => void;
    set.add(h);
    return () => void set.delete(h);
  }

  emit(event: string, payload: unknown) {
    for (const handler of this.handlers.get(event) ?? []) handler({ event, payload });
  }

  commands(): string[] {
    return this.calls.map((c) => c.cmd);
  }
}

export function installFakeHost(): FakeHost {
  const host = new FakeHost();
  window.__SLUICE_INTERNALS__ = host;
  return host;
}

export function removeFakeHost() {
  delete window.__SLUICE_INTERNALS__;
}

/** Lets queued promise callbacks run. */
export async function settle(rounds = 10) {
  for (let i = 0; i < rounds; i++) await Promise.resolve();
}
