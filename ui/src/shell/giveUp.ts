import { abortReconnect } from '@/lib/reconnect';
import { useStore } from '@/lib/store';
import type { ShellServices } from './services';

/** The chamber row's Give up: only the chamber's reconnection ends. */
export function giveUpChamber() {
  abortReconnect('chamber');
}

/**
 * The instrument row's Give up: both reconnections end, the chamber ends with the instrument whatever it is
 * doing (connected, connecting, scanning: a scan connects the first chamber it finds), and the instrument is
 * forgotten. A chamber that fails to end is logged; the instrument is forgotten all the same.
 */
export async function giveUpInstrument(services: Pick<ShellServices, 'endChamber'>): Promise<void> {
  abortReconnect('instrument');
  abortReconnect('chamber');
  try {
    await services.endChamber();
  } catch (error) {
    console.error('[shell] the chamber could not be disconnected:', error);
  }
  useStore.getState().disconnect();
}
