// Every change of the central store carries a name "slice/action"; the names are kept in a short log so
// that tests and diagnostics can see which actions ran.
export type Patch<S> = Partial<S> | ((state: S) => Partial<S>);
export type NamedSet<S> = (patch: Patch<S>, name: string) => void;
export type Get<S> = () => S;

const LOG_LIMIT = 1000;
const actionLog: string[] = [];

export function recordAction(name: string) {
  actionLog.push(name);
  if (actionLog.length > LOG_LIMIT) actionLog.splice(0, actionLog.length - LOG_LIMIT);
}

/** The names of the latest actions, oldest first. */
export function getActionLog(): readonly string[] {
  return actionLog;
}

export function clearActionLog() {
  actionLog.length = 0;
}

/** A plain setter action: sets one key and records its name. */
export function setter<S, K extends keyof S>(set: NamedSet<S>, key: K, name: string) {
  return (value: S[K]) => set({ [key]: value } as unknown as Partial<S>, name);
}
