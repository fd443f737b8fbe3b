import { useTranslation } from 'react-i18next';
import { SelectField } from '@/components';
import type { FluxUnit } from '@/lib/flux';
import { useSettingsStore, type CoordinateFormat } from '@/lib/settings';

/** Stored flux unit → the last name of its label key. */
const FLUX_UNITS: ReadonlyArray<readonly [FluxUnit, string]> = [
  ['mol/m²/d', 'mol'],
  ['g/m²/d', 'g'],
];
const COORDINATE_FORMATS: readonly CoordinateFormat[] = ['wgs84', 'utm'];

export function UnitsSection() {
  const { t } = useTranslation();
  const fluxUnit = useSettingsStore((s) => s.pendingFluxUnit);
  const coordinateFormat = useSettingsStore((s) => s.pendingCoordinateFormat);
  const setFluxUnit = useSettingsStore((s) => s.setPendingFluxUnit);
  const setCoordinateFormat = useSettingsStore((s) => s.setPendingCoordinateFormat);
  return (
    <>
      <SelectField<FluxUnit>
        label={t('settings.units.fluxUnit.label')}
        value={fluxUnit}
        options={FLUX_UNITS.map(([value, name]) => ({ value, label: t(`settings.units.fluxUnit.${name}`) }))}
        onChange={setFluxUnit}
      />
      <SelectField<CoordinateFormat>
        label={t('settings.units.coordinateFormat.label')}
        value={coordinateFormat}
        options={COORDINATE_FORMATS.map((value) => ({ value, label: t(`settings.units.coordinateFormat.${value}`) }))}
        onChange={setCoordinateFormat}
      />
    </>
  );
}
