// The flux-chamber instrument: GATT service 0x5300 built from a profile, its sensor-mode machine, management
// commands, configuration store, sensor boards and restarts. Transport adapters (in-process host, BlueZ
// service, WebSocket server) all drive this one model.
import { every, sleep, type Clock } from '../clock.js';
import { Reader, Writer, parseVersion, versionGte } from '../codec/bytes.js';
import {
  MGMT, decodeControlRecord, decodeManagementRequest, encodeManagementReply, encodeVersionBlock, type ControlRecord,
} from '../codec/records.js';
import { PROP } from '../gatt/database.js';
import { ERR, SimPeripheral, type CharHandler, type DescriptorHandler } from '../gatt/peripheral.js';
import {
  BOARD_CONFIG, BOARD_CONFIG_NUMBER, CUVELO_BLOCK_SIZE, DEFAULT_CUVELO, boardConfigSize, boardVersionWord,
  decodeCuvelo, encodeBoardConfig, encodeCuvelo,
} from './boards.js';
import { cloneConfig, configSlots, defaultConfig, lengthProblem, type ConfigValues, type Slot } from './config.js';
import { BOARD_FIRMWARE_NAME } from '../firmware/image.js';
import { FirmwarePort } from '../firmware/port.js';
import { MODE, isFree, modeCode, type ModeName } from './modes.js';
import type { InstrumentProfile } from './profile.js';
import {
  describe, encodeGroup, generate, groupDescriptorIds, groupDescriptorTexts, type StreamDef,
} from './streams.js';

const R = PROP.read, W = PROP.write, WN = PROP.writeWithoutResponse, N = PROP.notify;

export type InstrumentEvent =
  | { type: 'mode'; mode: ModeName; code: number }
  | { type: 'values'; values: [string, number][] }
  | { type: 'debug'; line: string }
  | { type: 'offAir' }
  | { type: 'onAir' };

export interface AcquisitionState {
  source: 'manual' | 'cycle';
  startedAt: number;
  intervalMs: number;
  mfcSetpoint: number;
  gss?: ControlRecord['gss'];
}

export interface InstrumentOptions {
  /** Time the instrument takes to answer a management command, ms. */
  replyDelayMs?: number;
  /** Time from a restart command to the link drop, ms. */
  linkDropDelayMs?: number;
  /** Time from a manual start to the acquiring mode, ms. */
  startDelayMs?: number;
  /** Start the fixed-mode schedule at power-on (default true). */
  runSchedule?: boolean;
}

export class Instrument extends SimPeripheral {
  /** The running firmware; an install changes it at the restart that follows. */
  fw: string;
  /** Firmware receivers (transports A, B for the Cuvelo, C for boards, and D/E through the WebSocket server). */
  readonly firmware = new FirmwarePort({
    clock: this.clock,
    record: this.record,
    notify: (char, value) => this.notify(char, value),
    protocolError: (text) => this.protocolError(text),
    installed: (target, version) => this.firmwareInstalled(target, version),
  });
  /** How long a board takes to come back with its new firmware, ms. */
  boardUpdateDelayMs = 3000;
  private pendingFirmware: string | null = null;
  mode: ModeName = 'paused';
  /** The running acquisition, manual or of the fixed cycle. */
  acquisition: AcquisitionState | null = null;
  /** Every acquisition started, for assertions. */
  readonly acquisitions: AcquisitionState[] = [];
  /** Modes in the order they were entered. */
  readonly modeHistory: ModeName[] = [];
  committed: ConfigValues;
  pending: ConfigValues;
  instrumentId: number;
  chamberOpen = false;
  restarts: { bootloader: boolean; at: number }[] = [];
  boardConfigs = new Map<number, Uint8Array>();
  cuvelo = encodeCuvelo(DEFAULT_CUVELO);
  /** Model time minus clock time, ms (set by clock writes). */
  private clockOffset = 0;
  private poweredAt: number;
  private nextCycleSec = 0;
  private stopTicker: (() => void) | null = null;
  private timers = new Set<number>();
  private listeners = new Set<(e: InstrumentEvent) => void>();
  private rng: () => number;
  private opts: Required<InstrumentOptions>;
  private slots: Slot[];

  constructor(readonly profile: InstrumentProfile, clock: Clock, options: InstrumentOptions = {}) {
    super(profile.address, clock, profile.overrides);
    this.fw = profile.firmware;
    if (!parseVersion(this.fw)) throw new Error(`profile ${profile.profile}: bad firmware ${this.fw}`);
    this.opts = { replyDelayMs: 5, linkDropDelayMs: 50, startDelayMs: 300, runSchedule: true, ...options };
    this.rng = mulberry32(profile.seed);
    this.committed = { ...defaultConfig(), v: profile.operatingMode, v8: profile.samplingPoint, ...structuredClone(profile.config) };
    this.pending = cloneConfig(this.committed);
    this.instrumentId = profile.instrumentId;
    this.slots = configSlots(this.fw);
    for (const b of profile.boards) this.boardConfigs.set(b.type, b.config ?? encodeBoardConfig(b.type));
    this.poweredAt = clock.now();
    this.rebuild();
    this.powerOn();
  }

  get modern(): boolean { return versionGte(this.fw, '0.5.0'); }
  get fixedMode(): boolean { return this.committed.v === 1; }

  /** The instrument's own time, ms since the epoch. */
  modelTime(): number { return this.clock.now() + this.clockOffset; }

  onEvent(l: (e: InstrumentEvent) => void): () => void { this.listeners.add(l); return () => this.listeners.delete(l); }
  private emit(e: InstrumentEvent): void { for (const l of [...this.listeners]) l(e); }

  protected currentAdvertisement() {
    return { name: this.profile.name, rssi: this.profile.rssi, services: this.profile.advertised.map(uuidOf) };
  }

  // ---- streams ----------------------------------------------------------------------------------------

  /** Every stream the instrument carries, in group order. */
  streams(): StreamDef[] { return this.profile.groups.flatMap((g) => g.streams); }

  private streamValue(s: StreamDef): number {
    const acq = this.acquisition;
    const since = acq && this.mode === 'acquiring' ? acq.startedAt : this.poweredAt;
    return generate(s.gen, {
      elapsedSec: (this.clock.now() - since) / 1000,
      acquiring: this.mode === 'acquiring',
      mfcSetpoint: acq?.mfcSetpoint ?? 0,
      random: this.rng,
    });
  }

  /** The current reading of every stream. */
  readings(): [string, number][] { return this.streams().map((s) => [s.id, this.streamValue(s)]); }

  private hasStandaloneBattery(): boolean {
    return !this.streams().some((s) => s.id === '53a2');
  }

  private streamHandlers(): CharHandler[] {
    if (this.modern) {
      return this.profile.groups.map((g) => {
        const texts = groupDescriptorTexts(g);
        const descriptors: Record<string, DescriptorHandler> = {};
        groupDescriptorIds(g).forEach((id, i) => { descriptors[id] = { read: () => new Writer().text(texts[i]!).done() }; });
        return {
          id: g.char, service: '5300', properties: R | N, descriptors,
          read: () => encodeGroup(g.streams.map((s) => this.streamValue(s))),
        };
      });
    }
    // Older firmware: one characteristic per stream, its own id being the stream id (53f0/53f1 sit on 53b0/53b1).
    return this.streams().map((s) => {
      const char = s.id === '53f0' ? '53b0' : s.id === '53f1' ? '53b1' : s.id;
      const descriptors: Record<string, DescriptorHandler> = this.profile.legacyDescriptors === 'record'
        ? { '5350': { read: () => new Writer().text(describe(s).split('|').slice(1).join('|')).done() } }
        : {
          '5351': { read: () => new Writer().text(s.name ?? '').done() },
          '5355': { read: () => Uint8Array.of(typeof s.kind === 'number' ? s.kind : 0xff) },
          '5356': { read: () => new Writer().text(s.unit ?? '').done() },
        };
      return { id: char, service: '5300', properties: R | N, descriptors, read: () => new Writer().f32(this.streamValue(s)).done() };
    });
  }

  private notifyValues(): void {
    if (this.modern) {
      for (const g of this.profile.groups) this.notify(g.char, encodeGroup(g.streams.map((s) => this.streamValue(s))));
    } else {
      for (const s of this.streams()) {
        const char = s.id === '53f0' ? '53b0' : s.id === '53f1' ? '53b1' : s.id;
        this.notify(char, new Writer().f32(this.streamValue(s)).done());
      }
    }
    if (this.hasStandaloneBattery()) this.notify('53a2', new Writer().f32(12.4).done());
    this.emit({ type: 'values', values: this.readings() });
  }

  /**
   * Sends one batch of the current readings at once, outside the sampling interval, as the ticker does (a
   * benchmark fills a long series this way without waiting for it in real time).
   */
  pushReadings(): void { this.notifyValues(); }

  private startTicker(intervalMs: number): void {
    this.stopTicker?.();
    this.stopTicker = every(this.clock, Math.max(50, intervalMs), () => this.notifyValues());
  }

  private haltTicker(): void { this.stopTicker?.(); this.stopTicker = null; }

  // ---- sensor modes -----------------------------------------------------------------------------------

  private setMode(mode: ModeName): void {
    this.mode = mode;
    this.modeHistory.push(mode);
    const code = modeCode(mode, this.fw);
    this.notify('5315', Uint8Array.of(code));
    if (this.fixedMode) this.notify('7064', this.cycleStatus());
    this.emit({ type: 'mode', mode, code });
  }

  private cycleStatus(): Uint8Array {
    return new Writer().u8(modeCode(this.mode, this.fw)).i64(this.fixedMode ? this.nextCycleSec : 0).done();
  }

  /** Next fixed-mode cycle start, seconds since the epoch (0 in portable mode). */
  nextCycleStart(): number { return this.fixedMode ? this.nextCycleSec : 0; }

  /** Starts a manual acquisition; answers false when the instrument is busy with a cycle of its own. */
  startManual(intervalMs: number, mfcSetpoint: number, gss?: ControlRecord['gss']): boolean {
    if (!isFree(this.mode)) { this.protocolError(`acquisition start while ${this.mode}`); return false; }
    if (!(intervalMs > 0)) { this.protocolError(`acquisition start with interval ${intervalMs} ms`); return false; }
    const acq: AcquisitionState = { source: 'manual', startedAt: this.clock.now(), intervalMs, mfcSetpoint, gss };
    this.acquisition = acq;
    this.acquisitions.push(acq);
    this.haltTicker();
    if (!this.modern) {
      this.setMode('acquiring');
      this.startTicker(intervalMs);
      return true;
    }
    this.setMode('startAcquisition');
    this.later(this.opts.startDelayMs, () => {
      if (this.acquisition !== acq) return;
      acq.startedAt = this.clock.now();
      this.setMode('acquiring');
      this.startTicker(intervalMs);
    });
    return true;
  }

  stopManual(): void {
    if (this.acquisition?.source !== 'manual') { this.protocolError(`acquisition stop while ${this.mode}`); return; }
    this.acquisition = null;
    this.haltTicker();
    this.setMode('paused');
  }

  /** The live sensor monitor switch: paused ⇄ liveData; answers false when busy. */
  toggleMonitor(): boolean {
    if (this.mode === 'paused') { this.setMode('liveData'); this.startTicker(this.profile.liveIntervalMs); return true; }
    if (this.mode === 'liveData') { this.haltTicker(); this.setMode('paused'); return true; }
    return false;
  }

  /** Starts the fixed-mode cycle at once (tests use it instead of waiting for the schedule). */
  startCycleNow(): void {
    if (!isFree(this.mode)) return;
    this.haltTicker();
    const c = this.committed;
    const acq: AcquisitionState = { source: 'cycle', startedAt: this.clock.now(), intervalMs: this.profile.liveIntervalMs, mfcSetpoint: c.v6 };
    const steps: [ModeName, number][] = [
      ['warmUp', c.v0], ['startCleaning', c.v1], ['acquiring', c.v2], ['endCleaning', c.v1], ['dataWrite', 2],
    ];
    const startSec = Math.round(this.modelTime() / 1000);
    this.nextCycleSec = startSec + this.profile.cyclePeriodSec;
    let t = 0;
    for (const [mode, sec] of steps) {
      this.later(t * 1000, () => {
        if (mode === 'acquiring') {
          acq.startedAt = this.clock.now();
          this.acquisition = acq;
          this.acquisitions.push(acq);
          this.setMode(mode);
          this.startTicker(acq.intervalMs);
        } else {
          if (this.acquisition === acq) { this.acquisition = null; this.haltTicker(); }
          this.setMode(mode);
        }
      });
      t += sec;
    }
    this.later(t * 1000, () => { this.setMode('paused'); this.scheduleCycle(); });
  }

  private scheduleCycle(): void {
    if (!this.fixedMode || !this.opts.runSchedule) return;
    if (this.nextCycleSec <= 0) this.nextCycleSec = Math.round(this.modelTime() / 1000) + this.profile.cyclePeriodSec;
    const wait = this.nextCycleSec * 1000 - this.modelTime();
    this.later(Math.max(0, wait), () => this.startCycleNow());
  }

  // ---- timers, power and restarts ----------------------------------------------------------------------

  private later(ms: number, fn: () => void): void {
    const id = this.clock.setTimeout(() => { this.timers.delete(id); fn(); }, ms);
    this.timers.add(id);
  }

  private stopAll(): void {
    for (const id of this.timers) this.clock.clearTimeout(id);
    this.timers.clear();
    this.haltTicker();
  }

  private powerOn(): void {
    this.mode = 'paused';
    this.modeHistory.push('paused');
    this.acquisition = null;
    this.nextCycleSec = 0;
    this.scheduleCycle();
  }

  /** Restarts: the link drops, the instrument is off the air for the profile's delay, pending changes are lost. */
  restart(bootloader = false): void {
    this.restarts.push({ bootloader, at: this.clock.now() });
    this.later(this.opts.linkDropDelayMs, () => {
      this.stopAll();
      this.dropLink();
      this.onAir = false;
      this.emit({ type: 'offAir' });
      const id = this.clock.setTimeout(() => {
        if (this.pendingFirmware) this.takeFirmware(this.pendingFirmware);
        this.pending = cloneConfig(this.committed);
        this.onAir = true;
        this.poweredAt = this.clock.now();
        this.powerOn();
        this.emit({ type: 'onAir' });
      }, this.profile.restartDelayMs);
      this.timers.add(id);
    });
  }

  /** A good firmware install: the instrument restarts into it; a board comes back with its new version. */
  private firmwareInstalled(target: string, version: string): void {
    if (target === 'tarn' || target === 'cuvelo') {
      this.pendingFirmware = version;
      this.restart();
      return;
    }
    const board = this.profile.boards.find((b) => BOARD_FIRMWARE_NAME[b.type] === target);
    if (board) this.later(this.boardUpdateDelayMs, () => { board.version = version; });
  }

  /** Runs firmware `version` from now on: the characteristic table is rebuilt for it. */
  private takeFirmware(version: string): void {
    this.pendingFirmware = null;
    this.fw = version;
    this.profile.firmware = version;
    this.slots = configSlots(version);
    this.rebuild();
  }

  /** Stores the pending configuration and restarts. */
  commit(): void {
    this.committed = cloneConfig(this.pending);
    this.restart();
  }

  /** Switches the instrument off for good (until powered on again by `powerBackOn`). */
  powerOff(): void { this.stopAll(); this.dropLink(); this.onAir = false; this.emit({ type: 'offAir' }); }
  powerBackOn(): void { this.onAir = true; this.poweredAt = this.clock.now(); this.powerOn(); this.emit({ type: 'onAir' }); }

  /** Ends every timer; a test calls it when done. */
  shutdown(): void { this.stopAll(); this.listeners.clear(); }

  debugLine(line: string): void {
    this.notify('5317', new Writer().text(line).done());
    this.emit({ type: 'debug', line });
  }

  /** The sensor scan: one debug line per step, a second apart, then the closing line. */
  scanSensors(): void {
    const items = this.profile.sensorScan;
    let t = 200;
    for (const item of items) {
      this.later(t, () => this.debugLine(`Querying ${item.name}...`));
      this.later(t + 600, () => this.debugLine(item.found ? `${item.name} found` : `${item.name} not found`));
      t += 1000;
    }
    this.later(t, () => this.debugLine(`Found ${items.filter((i) => i.found).length} sensors`));
  }

  // ---- management ---------------------------------------------------------------------------------------

  /** Whether the firmware knows a management code. */
  knowsCode(code: number): boolean {
    if (!this.modern) return false;
    if ([0, 1, 2, 3, 4, 5, 6, 10, 12].includes(code)) return true;
    if (code === MGMT.setId) return versionGte(this.fw, '0.8.0');
    if (code === MGMT.boardVersion) return versionGte(this.fw, '0.7.0');
    if (code === MGMT.boardGetConfig || code === MGMT.boardSetConfig) return versionGte(this.fw, '0.7.1');
    if (code === MGMT.maxChunk) return versionGte(this.fw, '0.9.0');
    return false;
  }

  /** Whether the firmware answers a code with a reply notification. */
  repliesTo(code: number): boolean {
    if (code === MGMT.restart || code === MGMT.restartBootloader) return versionGte(this.fw, '0.7.3');
    if ([MGMT.formatSd, MGMT.scanSensors, MGMT.sensorMonitor, MGMT.sendUnsent].includes(code as 5)) return versionGte(this.fw, '0.6.10');
    return code >= MGMT.setId && code <= MGMT.maxChunk;
  }

  private expectedRequestLength(code: number, payload: Uint8Array): number {
    switch (code) {
      case MGMT.setId: return 8;
      case MGMT.boardVersion: return 5;
      case MGMT.boardGetConfig: return 6;
      case MGMT.boardSetConfig: return 6 + (boardConfigSize(payload[0] ?? 0) ?? 0);
      default: return 4;
    }
  }

  private handleManagement(b: Uint8Array, withResponse: boolean): string | void {
    // A Cuvelo from 0.9.0 takes its firmware as actions 16 to 19 on this characteristic (transport B).
    if (this.profile.model === 'Cuvelo' && versionGte(this.fw, '0.9.0') && this.firmware.action(b, withResponse, 'cuvelo', this.profile.maxChunk)) return;
    const req = decodeManagementRequest(b);
    if (!req) { this.protocolError(`management write of ${b.length} bytes`); return ERR.badLength; }
    const { code, payload } = req;
    const cuveloEither = this.profile.model === 'Cuvelo' && (code === MGMT.commit || code === MGMT.restart);
    const awaited = this.repliesTo(code);
    const wantNoResponse = versionGte(this.fw, '0.6.10') || code === MGMT.maxChunk || code === MGMT.setId
      || (awaited && (code === MGMT.restart || code === MGMT.restartBootloader));
    if (!cuveloEither && withResponse === wantNoResponse) {
      this.protocolError(`management code ${code} written ${withResponse ? 'with' : 'without'} response on ${this.fw}`);
    }
    if (!this.knowsCode(code)) {
      this.protocolError(`management code ${code} unknown to firmware ${this.fw}`);
      if (versionGte(this.fw, '0.6.10')) this.reply(code, false);
      return;
    }
    const len = this.expectedRequestLength(code, payload);
    if (b.length !== len) {
      this.protocolError(`management code ${code} request of ${b.length} bytes where ${len} belong`);
      if (awaited) this.reply(code, false);
      return;
    }
    switch (code) {
      case MGMT.openChamber: this.chamberOpen = true; return;
      case MGMT.closeChamber: this.chamberOpen = false; return;
      case MGMT.commit: this.commit(); return;
      case MGMT.restart: case MGMT.restartBootloader:
        if (awaited) this.reply(code, true);
        this.restart(code === MGMT.restartBootloader);
        return;
      case MGMT.formatSd: case MGMT.sendUnsent:
        if (awaited) this.reply(code, true);
        return;
      case MGMT.scanSensors:
        if (awaited) this.reply(code, true);
        this.scanSensors();
        return;
      case MGMT.sensorMonitor: {
        const ok = this.toggleMonitor();
        if (awaited) this.reply(code, ok);
        return;
      }
      case MGMT.setId:
        this.instrumentId = new Reader(payload).u32(0);
        this.reply(code, true);
        return;
      case MGMT.boardVersion: {
        const board = this.profile.boards.find((x) => x.type === payload[0]);
        if (!board) { this.reply(code, false); return; }
        this.reply(code, true, new Writer().u32(boardVersionWord(board.version, board.versionTop)).done());
        return;
      }
      case MGMT.boardGetConfig: {
        const cfg = this.boardConfigs.get(payload[0]!);
        const ok = cfg !== undefined && BOARD_CONFIG[payload[0]!] !== undefined && payload[1] === BOARD_CONFIG_NUMBER;
        this.reply(code, ok, ok ? cfg : undefined);
        return;
      }
      case MGMT.boardSetConfig: {
        const type = payload[0]!;
        const ok = this.boardConfigs.has(type) && BOARD_CONFIG[type] !== undefined && payload[1] === BOARD_CONFIG_NUMBER;
        if (ok) this.boardConfigs.set(type, payload.slice(2));
        this.reply(code, ok);
        return;
      }
      case MGMT.maxChunk:
        this.reply(code, true, new Writer().u32(this.profile.maxChunk).done());
        return;
    }
  }

  /** Answers an id written to 0x5342 with the id, bit 31 set on success; through the fault knobs of 0x5342. */
  private echoInstrumentId(): void {
    const f = this.faults.take('mgmt', { char: '5342' });
    if (f?.drop) return;
    const id = f?.wrongCode ?? this.instrumentId;
    const bytes = new Writer().u32(f?.refuse ? id & 0x7fffffff : (id | 0x80000000) >>> 0).done();
    void sleep(this.clock, this.opts.replyDelayMs + (f?.delayMs ?? 0)).then(() => this.notify('5342', bytes));
  }

  /** Sends a management reply on 0x5431, through the fault knobs for that code. */
  private reply(code: number, ok: boolean, answer?: Uint8Array): void {
    const f = this.faults.take('mgmt', { code });
    if (f?.drop) return;
    const wire = f?.wrongCode ?? code;
    let bytes = encodeManagementReply(wire, ok && !f?.refuse, answer);
    if (f?.short !== undefined) bytes = bytes.slice(0, f.short);
    const delay = this.opts.replyDelayMs + (f?.delayMs ?? 0);
    void sleep(this.clock, delay).then(() => {
      this.notify('5431', bytes);
      if (f?.duplicate) this.notify('5431', bytes);
    });
  }

  // ---- the characteristic table -----------------------------------------------------------------------

  protected buildHandlers(): CharHandler[] {
    const p = this.profile;
    const v = parseVersion(this.fw)!;
    const modelCode = p.model === 'Mireo' ? 2 : p.model === 'Cuvelo' ? 3 : 1;
    const hs: CharHandler[] = [
      { id: '5308', service: '5300', properties: R, read: () => Uint8Array.of(modelCode) },
      { id: '5311', service: '5300', properties: R, read: () => padNul(this.fw, 16) },
      { id: '5315', service: '5300', properties: R | N, read: () => Uint8Array.of(modeCode(this.mode, this.fw)) },
      { id: '5316', service: '5300', properties: R, read: () => new Writer().i64(this.nextCycleStart()).done() },
      { id: '7064', service: '5300', properties: R | N, read: () => this.cycleStatus() },
      {
        id: '5310', service: '5300', properties: W,
        decode: (b) => (b.length === 8 ? { seconds: new Reader(b).i64(0) } : { length: b.length }),
        write: (b, withResponse) => this.writeClock(b, withResponse),
      },
      { id: '5317', service: '5300', properties: N },
      ...this.streamHandlers(),
      ...this.configHandlers(),
      ...this.firmware.threeCharacteristics('5300', p.model === 'Cuvelo' ? 'cuvelo' : 'tarn'),
    ];
    if (p.model !== 'Cuvelo') hs.push({ id: '7000', service: '5300', properties: R, read: () => encodeVersionBlock(modelCode, v) });
    if (this.hasStandaloneBattery()) hs.push({ id: '53a2', service: '5300', properties: R | N, read: () => new Writer().f32(12.4).done() });
    if (this.modern) {
      hs.push(
        {
          id: '5430', service: '5300', properties: W | WN,
          decode: (b) => decodeControlRecord(b) ?? { length: b.length },
          write: (b, wr) => this.writeControl(b, wr),
        },
        {
          id: '5431', service: '5300', properties: W | WN | N,
          decode: (b) => decodeManagementRequest(b) ?? { length: b.length },
          write: (b, wr) => this.handleManagement(b, wr),
        },
      );
    } else {
      hs.push(...this.legacyHandlers());
    }
    if (!versionGte(this.fw, '0.8.0')) {
      hs.push({
        id: '5342', service: '5300', properties: WN | N,
        decode: (b) => (b.length === 4 ? { id: new Reader(b).u32(0) } : { length: b.length }),
        write: (b) => {
          if (b.length !== 4) { this.protocolError(`instrument id of ${b.length} bytes`); return ERR.badLength; }
          this.instrumentId = new Reader(b).u32(0);
          if (versionGte(this.fw, '0.7.5')) this.echoInstrumentId();
        },
      });
    }
    if (versionGte(this.fw, '0.7.0')) {
      hs.push(...this.firmware.boardCharacteristics((type) => p.boards.some((b) => b.type === type)));
    }
    if (p.model === 'Cuvelo') {
      hs.push({
        id: '5500', service: '5300', properties: R | W,
        read: () => this.cuvelo.slice(),
        decode: (b) => (b.length === CUVELO_BLOCK_SIZE ? decodeCuvelo(b) : { length: b.length }),
        write: (b, wr) => {
          if (!wr) this.protocolError('calibration block written without response');
          if (b.length !== CUVELO_BLOCK_SIZE) { this.protocolError(`calibration block of ${b.length} bytes`); return ERR.badLength; }
          this.cuvelo = b.slice();
        },
      });
    }
    return hs;
  }

  private writeClock(b: Uint8Array, withResponse: boolean): string | void {
    if (!withResponse) this.protocolError('clock written without response');
    if (b.length !== 8) { this.protocolError(`clock of ${b.length} bytes`); return ERR.badLength; }
    const written = new Reader(b).i64(0) * 1000;
    this.record.add({ kind: 'clock', written, modelTime: this.modelTime() });
    this.clockOffset = written - this.clock.now();
  }

  private writeControl(b: Uint8Array, withResponse: boolean): string | void {
    const extended = versionGte(this.fw, '0.6.36') && this.profile.model !== 'Cuvelo';
    const want = extended ? 14 : 9;
    if (b.length !== want) {
      this.protocolError(`control record of ${b.length} bytes where ${want} belong on ${this.profile.model} ${this.fw}`);
      return ERR.badLength;
    }
    const mireo = this.profile.model === 'Mireo';
    if (withResponse !== mireo) this.protocolError(`control record written ${withResponse ? 'with' : 'without'} response on ${this.profile.model}`);
    const rec = decodeControlRecord(b)!;
    if (rec.start) {
      this.startManual(rec.intervalMs, rec.mfcSetpoint, rec.gss);
    } else {
      if (b.some((x) => x !== 0)) this.protocolError('stop record that is not all zero');
      this.stopManual();
    }
  }

  private legacyHandlers(): CharHandler[] {
    const cmd = (id: string, what: string, act: () => void): CharHandler => ({
      id, service: '5300', properties: W,
      decode: (b) => ({ command: what, value: b[0] }),
      write: (b, wr) => {
        if (!wr) this.protocolError(`legacy ${what} written without response`);
        if (b.length !== 1 || b[0] !== 1) { this.protocolError(`legacy ${what} written with ${Array.from(b)}`); return ERR.badLength; }
        act();
      },
    });
    let legacyInterval = 0;
    return [
      {
        id: '5331', service: '5300', properties: W,
        decode: (b) => (b.length === 4 ? { intervalMs: new Reader(b).i32(0) } : { length: b.length }),
        write: (b, wr) => {
          if (!wr) this.protocolError('legacy interval written without response');
          if (b.length !== 4) { this.protocolError(`legacy interval of ${b.length} bytes`); return ERR.badLength; }
          legacyInterval = new Reader(b).i32(0);
        },
      },
      {
        id: '5330', service: '5300', properties: W,
        decode: (b) => ({ run: b[0] }),
        write: (b, wr) => {
          if (!wr) this.protocolError('legacy run flag written without response');
          if (b.length !== 1 || b[0]! > 1) { this.protocolError(`legacy run flag ${Array.from(b)}`); return ERR.badLength; }
          if (b[0] === 1) this.startManual(legacyInterval, this.pending.v6);
          else this.stopManual();
        },
      },
      cmd('5333', 'open chamber', () => { this.chamberOpen = true; }),
      cmd('5334', 'close chamber', () => { this.chamberOpen = false; }),
      cmd('5318', 'format SD card', () => {}),
      cmd('5370', 'scan sensors', () => this.scanSensors()),
      cmd('5340', 'restart', () => this.restart(false)),
      cmd('5341', 'restart into the boot loader', () => this.restart(true)),
      cmd('5313', 'commit', () => this.commit()),
    ];
  }

  private configHandlers(): CharHandler[] {
    const byChar = new Map<string, CharHandler>();
    for (const slot of this.slots) {
      let h = byChar.get(slot.char);
      if (!h) {
        h = { id: slot.char, service: '5300', properties: R };
        byChar.set(slot.char, h);
      }
      if (slot.desc) {
        h.descriptors ??= {};
        h.descriptors[slot.desc] = {
          read: () => slot.encode(this.pending),
          write: (b) => {
            this.record.entries[this.record.entries.length - 1]!.decoded = safeFields(slot, b);
            return this.takeSlot(slot, b, true);
          },
        };
        if (!h.read) h.read = () => new Uint8Array(0);
        h.properties |= W;
        h.write ??= () => { this.protocolError(`write to ${slot.char} itself instead of its descriptors`); return ERR.writeNotPermitted; };
      } else {
        h.read = () => slot.encode(this.pending);
        if (!slot.readOnly) {
          h.properties |= W;
          h.decode = (b) => safeFields(slot, b);
          h.write = (b, wr) => this.takeSlot(slot, b, wr);
        }
      }
    }
    return [...byChar.values()];
  }

  private takeSlot(slot: Slot, b: Uint8Array, withResponse: boolean): string | void {
    const where = slot.desc ? `${slot.char}/${slot.desc}` : slot.char;
    if (!withResponse) this.protocolError(`configuration ${where} written without response`);
    const problem = lengthProblem(slot, b);
    if (problem) { this.protocolError(`configuration ${where}: ${problem}`); return ERR.badLength; }
    slot.decode(this.pending, b);
  }
}

function safeFields(slot: Slot, b: Uint8Array): unknown {
  return lengthProblem(slot, b) ? { length: b.length } : slot.fields(b);
}

function padNul(s: string, n: number): Uint8Array {
  const t = new Writer().text(s).done();
  const out = new Uint8Array(Math.max(n, t.length));
  out.set(t);
  return out;
}

function uuidOf(id: string): string { return `0000${id}-0000-1000-8000-00805f9b34fb`; }

/** A small seeded random source, so noise repeats from run to run. */
export function mulberry32(seed: number): () => number {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

export { MODE };
