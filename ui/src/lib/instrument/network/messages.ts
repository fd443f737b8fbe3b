// What the instrument's pushes and binary frames change in the store.
import { useStore } from '../../store';
import { ingestDebugLine } from '../sensorScan';
import { applySensorMode, sensorModeFromCode } from '../sensorMode';
import { applyReadings } from '../streams';
import { isCurrent, type NetworkConnection } from './current';
import type { InstrumentMessage, Reading } from './frames';
import { wsNextCycle } from './requests';

const SUPPLY_VOLTAGE = '53a2';
const FIXED_MODE = 1;

function applyNetworkReadings(connection: NetworkConnection, readings: readonly Reading[]) {
  const byId = new Map(readings);
  const voltage = byId.get(SUPPLY_VOLTAGE);
  if (voltage !== undefined) {
    connection.supplyVoltage = voltage;
    useStore.getState().updateInstrument({ batteryPct: voltage });
  }
  applyReadings(byId);
}

// Code 10 keeps its own meaning on this link, and a new mode never resets the series.
function applyModePush(connection: NetworkConnection, code: number) {
  const changed = applySensorMode(sensorModeFromCode(code), false);
  if (!changed || useStore.getState().instrument?.operatingMode !== FIXED_MODE) return;
  void wsNextCycle().then((next) => {
    if (isCurrent(connection)) useStore.getState().setCycleNextTime(next);
  });
}

export function handleInstrumentMessage(connection: NetworkConnection, message: InstrumentMessage) {
  switch (message.kind) {
    case 'readings':
      return applyNetworkReadings(connection, message.readings);
    case 'debug':
      return ingestDebugLine(message.line);
    case 'mode':
      return applyModePush(connection, message.code);
    case 'reply':
      // Replies are the socket's own business (its waiters).
      return;
  }
}
