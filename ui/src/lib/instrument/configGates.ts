// Which configuration fields a firmware version has, and which of them each link can write. The form shows
// from this table and the Bluetooth LE writer writes from it, so a field offered for editing is one that the
// save sends.
import { versionGte } from '../gates/firmware';

export type ConfigFeature =
  | 'separateKc'
  | 'chamberHeight'
  | 'kcPerSensor'
  | 'actuatorTimeout'
  | 'adc'
  | 'password'
  | 'ntp'
  | 'dataloggers'
  | 'gss';

type Version = readonly [number, number, number];

interface Gate {
  /** The form has the field from this firmware; null: on every firmware. */
  form: Version | null;
  /** The Bluetooth LE link reads and writes it from this firmware; null: never (network only). */
  ble: Version | null;
}

const GATES: Record<ConfigFeature, Gate> = {
  separateKc: { form: [0, 4, 15], ble: [0, 4, 15] },
  chamberHeight: { form: [0, 4, 15], ble: [0, 4, 15] },
  kcPerSensor: { form: [0, 4, 16], ble: [0, 4, 16] },
  actuatorTimeout: { form: [0, 6, 5], ble: [0, 6, 5] },
  adc: { form: [0, 6, 6], ble: [0, 6, 6] },
  password: { form: [0, 4, 8], ble: null },
  ntp: { form: [0, 6, 15], ble: [0, 6, 24] },
  dataloggers: { form: [0, 6, 15], ble: [0, 6, 24] },
  gss: { form: null, ble: [0, 6, 36] },
};

const from = (fw: string, v: Version) => versionGte(fw, v[0], v[1], v[2]);

/** Whether the Bluetooth LE link reads and writes `feature` on firmware `fw`. */
export function bleCarries(fw: string, feature: ConfigFeature): boolean {
  const v = GATES[feature].ble;
  return v !== null && from(fw, v);
}

/** Whether firmware `fw` has the field at all, whichever link reaches it. */
export function firmwareHas(fw: string, feature: ConfigFeature): boolean {
  const v = GATES[feature].form;
  return v === null || from(fw, v);
}

/**
 * How the form offers a field: `absent` when the firmware has none, `networkOnly` when the firmware has it
 * but the link in use cannot write it (shown as a note instead of a field), `editable` otherwise.
 */
export type FieldAvailability = 'absent' | 'networkOnly' | 'editable';

export type ConfigCapabilities = Record<ConfigFeature, FieldAvailability>;

/** What the form offers for firmware `fw` over `connection`; the network link writes every key it is given. */
export function configCapabilities(fw: string, connection: 'ble' | 'wifi'): ConfigCapabilities {
  const out = {} as ConfigCapabilities;
  for (const feature of Object.keys(GATES) as ConfigFeature[]) {
    if (!firmwareHas(fw, feature)) out[feature] = 'absent';
    else out[feature] = connection === 'wifi' || bleCarries(fw, feature) ? 'editable' : 'networkOnly';
  }
  return out;
}
