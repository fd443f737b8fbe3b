// The maintenance commands through the link the instrument is connected through, and how their outcome reads.
import * as ble from '@/lib/instrument/management';
import * as ws from '@/lib/instrument/network';
import type { InstrumentInfo } from '@/lib/store';

export type CommandName = 'open' | 'close' | 'scan' | 'formatSd' | 'sendUnsent' | 'reset' | 'bootloader';

/** The operation for the instrument's link; `ignoreAnswer` where the network answer does not count. */
export function command(instrument: InstrumentInfo, name: CommandName): { run: () => Promise<unknown>; ignoreAnswer: boolean } {
  const { address: id, fwVersion: fw } = instrument;
  const overBle = instrument.connection === 'ble';
  const table: Record<CommandName, [() => Promise<unknown>, () => Promise<unknown>, boolean]> = {
    open: [() => ble.bleOpenChamber(id, fw), ws.wsOpenChamber, true],
    close: [() => ble.bleCloseChamber(id, fw), ws.wsCloseChamber, true],
    scan: [() => ble.bleScanSensors(id, fw), ws.wsScanSensors, false],
    formatSd: [() => ble.bleFormatSd(id, fw), ws.wsFormatSd, false],
    sendUnsent: [() => ble.bleSendUnsentData(id, fw), ws.wsSendUnsentData, false],
    reset: [() => ble.bleReset(id, fw), ws.wsReset, true],
    bootloader: [() => ble.bleResetToBootloader(id, fw), ws.wsResetToBootloader, true],
  };
  const [viaBle, viaWs, ignored] = table[name];
  return { run: overBle ? viaBle : viaWs, ignoreAnswer: !overBle && ignored };
}

export function changeIdCommand(instrument: InstrumentInfo, id: number) {
  return instrument.connection === 'ble'
    ? { run: () => ble.bleChangeDeviceId(instrument.address, instrument.fwVersion, id), ignoreAnswer: false }
    : { run: () => ws.wsChangeDeviceId(id), ignoreAnswer: true };
}

/** Whether an outcome counts as success: exactly false fails, unless the answer is ignored. */
export const succeeded = (answer: unknown, ignoreAnswer: boolean) => ignoreAnswer || answer !== false;
