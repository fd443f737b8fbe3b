import { abortReconnect } from '@/lib/reconnect';
import { useStore } from '@/lib/store';
import type { ShellServices } from './services';

/** The chamber row's Give up: only the chamber's reconnection ends. */
export function giveUpChamber() {
  abortReconnect('chamber');
}

/**
 * The instrument row's Give up: both reconnections end, a connected chamber is disconnected, and the
 * instrument is forgotten. A failing chamber disconnect is logged; the instrument is forgotten all the same.
 */
export async function giveUpInstrument(services: Pick<ShellServices, 'disconnectChamber'>): Promise<void> {
  abortReconnect('instrument');
  abortReconnect('chamber');
  const chamber = useStore.getState().peripherals.find((p) => p.kind === 'chamber');
  if (chamber?.connected && chamber.id) {
    try {
      await services.disconnectChamber(chamber.id);
    } catch (error) {
      console.error('[shell] the chamber could not be disconnected:', error);
    }
  }
  useStore.getState().disconnect();
}
