// The tabs of the configuration form.
import { useTranslation } from 'react-i18next';
import { Button, Card, FieldRow, SectionHeader, SelectField, TextField, Toggle, ToggleField } from '@/components';
import { LocationPicker } from '@/components/map';
import { useTheme } from '@/theme';
import { FREQUENCY_CHOICES, passwordsMismatch, type Capabilities, type ConfigForm } from './form';

export interface TabProps {
  form: ConfigForm;
  set: (patch: Partial<ConfigForm>) => void;
  caps: Capabilities;
}

/**
 * In place of a field the link in use cannot write: offering it there would drop a change silently while the
 * save reports success.
 */
function NetworkOnly({ label }: { label?: string }) {
  const { t } = useTranslation();
  const theme = useTheme();
  return (
    <div data-testid="network-only" style={{ fontSize: 13, color: theme.colors.textMuted }}>
      {label ? `${label}: ` : ''}
      {t('deviceConfig.wifiOnly')}
    </div>
  );
}

/** The field when the link writes it, the network-only note when it cannot, nothing when the firmware has none. */
function gated(availability: Capabilities[keyof Capabilities], label: string, field: () => React.ReactNode) {
  if (availability === 'absent') return null;
  return availability === 'networkOnly' ? <NetworkOnly label={label} /> : field();
}

const fixedOf = (f: ConfigForm) => f.mode === 1;
const num = (text: string) => {
  const n = Number(text.trim());
  return Number.isFinite(n) ? n : 0;
};

export function ModeTab({ form, set, caps }: TabProps) {
  const { t } = useTranslation();
  return (
    <>
      <SelectField
        label={`${t('device.operatingMode.portable')} / ${t('device.operatingMode.fixed')}`}
        value={form.mode}
        options={[
          { value: 0, label: t('deviceConfig.mode.portable') },
          { value: 1, label: t('deviceConfig.mode.fixed') },
        ]}
        onChange={(mode) => set({ mode })}
      />
      {fixedOf(form) && (
        <>
          <TextField label={t('deviceConfig.mode.samplingPoint')} value={form.samplingPoint} onChange={(samplingPoint) => set({ samplingPoint })} />
          {caps.chamberHeight !== 'absent' && (
            <TextField label={t('deviceConfig.mode.hc')} value={form.hc} onChange={(hc) => set({ hc })} keyboardType="decimal-pad" />
          )}
          <SectionHeader label={t('deviceConfig.mode.location')} />
          <LocationPicker
            longitude={num(form.lon)}
            latitude={num(form.lat)}
            elevationLabel={t('deviceConfig.mode.elevation')}
            locationBtnLabel={t('deviceConfig.mode.useCurrentLocation')}
            onLocationChange={(lon, lat, alt) => set({ lon: String(lon), lat: String(lat), ...(alt !== 0 ? { ele: String(alt) } : {}) })}
          />
          <TextField label={t('deviceConfig.mode.elevation')} value={form.ele} onChange={(ele) => set({ ele })} keyboardType="decimal-pad" />
        </>
      )}
    </>
  );
}

export function TimingTab({ form, set, caps }: TabProps) {
  const { t } = useTranslation();
  const field = (key: keyof ConfigForm, label: string) => (
    <TextField label={t(label)} value={form[key] as string} onChange={(v) => set({ [key]: v })} keyboardType="numeric" />
  );
  if (!fixedOf(form)) return field('cleaning', 'deviceConfig.timing.cleaning');
  const known = FREQUENCY_CHOICES.some(([v]) => v === form.frequency);
  // A schedule none of the choices names is kept, shown as it is, until the operator picks a choice.
  const options = [
    ...(known ? [] : [{ value: form.frequency, label: form.frequency }]),
    ...FREQUENCY_CHOICES.map(([value, key]) => ({ value, label: t(`deviceConfig.timing.${key}`) })),
  ];
  const frequency = (
    <SelectField label={t('deviceConfig.timing.frequency')} value={form.frequency} options={options} onChange={(frequency) => set({ frequency })} />
  );
  return (
    <>
      <FieldRow a={field('warmUp', 'deviceConfig.timing.warmUp')} b={field('cleaning', 'deviceConfig.timing.cleaning')} />
      <FieldRow a={field('acquisition', 'deviceConfig.timing.acquisition')} b={field('interval', 'deviceConfig.timing.interval')} />
      <FieldRow a={field('telemetryOffset', 'deviceConfig.timing.telemetryOffset')} b={field('telemetryTime', 'deviceConfig.timing.telemetryTime')} />
      {caps.actuatorTimeout !== 'absent' ? <FieldRow a={field('lt', 'deviceConfig.timing.linakTimeout')} b={frequency} /> : frequency}
    </>
  );
}

export function CalcTab({ form, set, caps }: TabProps) {
  const { t } = useTranslation();
  const kc = (k: number, label: string) => (
    <TextField
      label={t(label)}
      value={form.kc[k]!}
      keyboardType="decimal-pad"
      onChange={(v) => set({ kc: form.kc.map((x, i) => (i === k ? v : x)) as ConfigForm['kc'] })}
    />
  );
  return (
    <>
      <SelectField
        label={t('deviceConfig.calc.mode')}
        value={form.calcMode}
        options={[
          { value: 0, label: t('deviceConfig.calc.modeManual') },
          { value: 1, label: t('deviceConfig.calc.modeMaxSlope') },
          { value: 2, label: t('deviceConfig.calc.modeMaxR2') },
          { value: 3, label: t('deviceConfig.calc.modeMaxSlopeR2') },
        ]}
        onChange={(calcMode) => set({ calcMode })}
      />
      {form.calcMode !== 0 && (
        <TextField label={t('deviceConfig.calc.interval')} value={form.calcInterval} onChange={(calcInterval) => set({ calcInterval })} keyboardType="numeric" />
      )}
      <SectionHeader label={t('deviceConfig.calc.kcTitle')} />
      {caps.kcPerSensor !== 'absent' ? (
        <>
          <FieldRow a={kc(0, 'deviceConfig.calc.kcCO2GSS')} b={kc(2, 'deviceConfig.calc.kcCO2Vaisala')} />
          <FieldRow a={kc(3, 'deviceConfig.calc.kcCO2Licor')} b={kc(1, 'deviceConfig.calc.kcCH4')} />
        </>
      ) : caps.separateKc !== 'absent' ? (
        <FieldRow a={kc(0, 'deviceConfig.calc.kcCO2GSS')} b={kc(1, 'deviceConfig.calc.kcCH4')} />
      ) : (
        kc(0, 'deviceConfig.calc.kcCO2')
      )}
    </>
  );
}

export function NetworkTab({ form, set, caps }: TabProps) {
  const { t } = useTranslation();
  const text = (key: 'ip' | 'gateway' | 'netmask' | 'dns' | 'backendHost' | 'backendPort' | 'ntp', label: string) => (
    <TextField label={t(label)} value={form[key]} onChange={(v) => set({ [key]: v })} />
  );
  return (
    <>
      <SelectField
        label={t('deviceConfig.network.mode')}
        value={form.netMode}
        options={[
          { value: 1, label: t('deviceConfig.network.dhcp') },
          { value: 2, label: t('deviceConfig.network.static') },
        ]}
        onChange={(netMode) => set({ netMode })}
      />
      {form.netMode === 2 && (
        <>
          {text('ip', 'deviceConfig.network.ip')}
          {text('gateway', 'deviceConfig.network.gateway')}
          {text('netmask', 'deviceConfig.network.netmask')}
          {text('dns', 'deviceConfig.network.dns')}
        </>
      )}
      {fixedOf(form) && (
        <>
          <SectionHeader label={t('deviceConfig.telemetry.backend')} />
          {text('backendHost', 'deviceConfig.telemetry.host')}
          {text('backendPort', 'deviceConfig.telemetry.port')}
          <ToggleField label={t('deviceConfig.telemetry.tls')} value={form.tls} onChange={(tls) => set({ tls })} />
          {gated(caps.ntp, t('deviceConfig.telemetry.ntp'), () => text('ntp', 'deviceConfig.telemetry.ntp'))}
        </>
      )}
    </>
  );
}

export function SensorsTab({ form, set, caps }: TabProps) {
  const { t } = useTranslation();
  const theme = useTheme();
  const setChannel = (k: number, patch: Partial<ConfigForm['adc'][number]>) =>
    set({ adc: form.adc.map((a, i) => (i === k ? { ...a, ...patch } : a)) });
  const setVariable = (k: number, patch: Partial<ConfigForm['va'][number]>) =>
    set({ va: form.va.map((v, i) => (i === k ? { ...v, ...patch } : v)) });
  const sources = [0, 1, 2, 3, 4].map((value) => ({
    value,
    label: value === 0 ? t('deviceConfig.sensors.srcNone') : t(`deviceConfig.sensors.srcADC${value}`),
  }));
  const caption = { fontSize: 13, fontWeight: 700, color: theme.colors.text } as const;
  return (
    <>
      {fixedOf(form) && (
        <>
          {caps.gss !== 'absent' && <SectionHeader label={t('deviceConfig.sensors.gss')} />}
          {gated(caps.gss, '', () => (
            <>
              <TextField label={t('deviceConfig.sensors.gssFilter')} value={form.gssFilter} onChange={(gssFilter) => set({ gssFilter })} keyboardType="numeric" />
              <ToggleField label={t('deviceConfig.sensors.setGssZero')} value={form.setGssZero} onChange={(setGssZero) => set({ setGssZero })} />
              <TextField label={t('deviceConfig.sensors.gssZeroFallback')} value={form.gssZero} onChange={(gssZero) => set({ gssZero })} keyboardType="numeric" />
            </>
          ))}
          <TextField label={t('deviceConfig.sensors.mfcSetpoint')} value={form.mfc} onChange={(mfc) => set({ mfc })} keyboardType="numeric" />
        </>
      )}
      {caps.dataloggers !== 'absent' && <SectionHeader label={t('deviceConfig.telemetry.dataloggers')} />}
      {gated(caps.dataloggers, '', () => (
        <>
          {form.dataloggers.map((d, k) => (
            <div key={k} style={{ display: 'flex', gap: 8, alignItems: 'center' }}>
              <span style={{ width: 28, fontSize: 12, color: theme.colors.textMuted }}>{`#${k + 1}`}</span>
              <div style={{ flex: 1 }}>
                <TextField
                  value={d}
                  placeholder="0.0.0.0"
                  onChange={(v) => set({ dataloggers: form.dataloggers.map((x, i) => (i === k ? v : x)) })}
                />
              </div>
              <Button
                label={t('deviceConfig.telemetry.remove')}
                variant="ghost"
                size="sm"
                onPress={() => set({ dataloggers: form.dataloggers.filter((_, i) => i !== k) })}
              />
            </div>
          ))}
          <Button label={t('deviceConfig.telemetry.addDatalogger')} variant="tinted" size="sm" onPress={() => set({ dataloggers: [...form.dataloggers, ''] })} />
        </>
      ))}
      {caps.adc !== 'absent' && (
        <>
          <SectionHeader label={t('deviceConfig.sensors.channels')} />
          {form.adc.map((a, k) => (
            <Card key={`adc${k}`}>
              <div style={{ display: 'flex', alignItems: 'center', gap: 10 }}>
                <Toggle value={a.e} onChange={(e) => setChannel(k, { e })} />
                <span style={caption}>{`${t('deviceConfig.sensors.channel')} ${k + 1}`}</span>
                {a.e && <span style={{ fontSize: 12, color: theme.colors.textMuted }}>{`${a.vomi || 0} — ${a.voma || 0} V`}</span>}
              </div>
              {a.e && (
                <>
                  <FieldRow
                    a={<TextField label={t('deviceConfig.sensors.voltageMin')} value={a.vomi} onChange={(vomi) => setChannel(k, { vomi })} keyboardType="decimal-pad" />}
                    b={<TextField label={t('deviceConfig.sensors.voltageMax')} value={a.voma} onChange={(voma) => setChannel(k, { voma })} keyboardType="decimal-pad" />}
                  />
                  <FieldRow
                    a={<TextField label={t('deviceConfig.sensors.valueMin')} value={a.vami} onChange={(vami) => setChannel(k, { vami })} keyboardType="decimal-pad" />}
                    b={<TextField label={t('deviceConfig.sensors.valueMax')} value={a.vama} onChange={(vama) => setChannel(k, { vama })} keyboardType="decimal-pad" />}
                  />
                </>
              )}
            </Card>
          ))}
          <SectionHeader label={t('deviceConfig.sensors.variables')} />
          {form.va.map((v, k) => (
            <Card key={`va${k}`}>
              <div style={{ display: 'flex', alignItems: 'center', gap: 10 }}>
                <Toggle value={v.e} onChange={(e) => setVariable(k, { e })} />
                <span style={caption}>{`${t('deviceConfig.sensors.variable')} ${k + 1}`}</span>
                {v.e && v.n && <span style={{ fontSize: 12, color: theme.colors.textMuted }}>{v.n}</span>}
              </div>
              {v.e && (
                <>
                  <TextField label={t('deviceConfig.sensors.name')} value={v.n} onChange={(n) => setVariable(k, { n })} />
                  <TextField label={t('deviceConfig.sensors.id')} value={v.i} onChange={(i) => setVariable(k, { i })} />
                  <TextField label={t('deviceConfig.sensors.unit')} value={v.u} onChange={(u) => setVariable(k, { u })} />
                  <FieldRow
                    a={
                      <SelectField
                        label={t('deviceConfig.sensors.type')}
                        value={v.t}
                        options={[
                          { value: 0, label: t('deviceConfig.sensors.typeSng') },
                          { value: 1, label: t('deviceConfig.sensors.typeFlux') },
                          { value: 2, label: t('deviceConfig.sensors.typeRec') },
                        ]}
                        onChange={(type) => setVariable(k, { t: type })}
                      />
                    }
                    b={
                      <SelectField
                        label={t('deviceConfig.sensors.combine')}
                        value={v.c}
                        options={[
                          { value: 0, label: t('deviceConfig.sensors.combineNone') },
                          { value: 1, label: t('deviceConfig.sensors.combineSingle') },
                          { value: 2, label: t('deviceConfig.sensors.combineSum') },
                          { value: 3, label: t('deviceConfig.sensors.combineSubtract') },
                        ]}
                        onChange={(c) => setVariable(k, { c })}
                      />
                    }
                  />
                  <FieldRow
                    a={<SelectField label={t('deviceConfig.sensors.source1')} value={v.s1} options={sources} onChange={(s1) => setVariable(k, { s1 })} />}
                    b={<SelectField label={t('deviceConfig.sensors.source2')} value={v.s2} options={sources} onChange={(s2) => setVariable(k, { s2 })} />}
                  />
                </>
              )}
            </Card>
          ))}
        </>
      )}
    </>
  );
}

export function PasswordTab({ form, set, caps }: TabProps) {
  const { t } = useTranslation();
  const theme = useTheme();
  // The Bluetooth LE link never sends the password keys.
  if (caps.password !== 'editable') return <NetworkOnly />;
  return (
    <>
      <TextField label={t('deviceConfig.password.current')} value={form.currentPassword} onChange={(currentPassword) => set({ currentPassword })} secureTextEntry />
      <ToggleField label={t('deviceConfig.password.remove')} value={form.removePassword} onChange={(removePassword) => set({ removePassword })} />
      {!form.removePassword && (
        <>
          <SectionHeader label={t('deviceConfig.password.set')} />
          <TextField label={t('deviceConfig.password.new')} value={form.newPassword} onChange={(newPassword) => set({ newPassword })} secureTextEntry />
          <TextField label={t('deviceConfig.password.confirm')} value={form.confirmPassword} onChange={(confirmPassword) => set({ confirmPassword })} secureTextEntry />
          {passwordsMismatch(form) && <div style={{ fontSize: 13, color: theme.colors.err }}>{t('deviceConfig.password.mismatch')}</div>}
        </>
      )}
    </>
  );
}
