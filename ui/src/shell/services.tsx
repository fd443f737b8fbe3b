// The instrument-link operations the shell calls, behind a context so tests can supply their own.
// The modules are loaded on demand, the first time the shell needs them.
import { createContext, useContext } from 'react';

export interface ShellServices {
  /** Ends the accumulation chamber with the instrument, whatever it is doing: link, connection, scan, reconnect. */
  endChamber: () => Promise<unknown>;
  /** Asks the sensor-board module to refresh the list of detected boards. */
  refreshDetectedVexels: () => Promise<unknown>;
}

type BoardsModule = { refreshDetectedVexels: () => Promise<unknown> };

// The sensor-board module is found by its file, so the shell builds before that module exists; until then a
// refresh answers with a failure, which the caller only logs.
const boardModules = import.meta.glob<BoardsModule>(['../lib/instrument/boards.ts', '../lib/instrument/boards/index.ts']);

async function loadBoards(): Promise<BoardsModule> {
  const loader = Object.values(boardModules)[0];
  if (!loader) throw new Error('the sensor-board module is not available');
  return loader();
}

export const defaultShellServices: ShellServices = {
  endChamber: async () => (await import('@/lib/instrument/chamber')).disconnectChamberWithInstrument(),
  refreshDetectedVexels: async () => (await loadBoards()).refreshDetectedVexels(),
};

export const ShellServicesContext = createContext<ShellServices>(defaultShellServices);

export function useShellServices(): ShellServices {
  return useContext(ShellServicesContext);
}
