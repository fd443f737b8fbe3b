// The home of a connected instrument: who it is, the acquisition or the cycle, the peripherals, the sensors.
import { useTranslation } from 'react-i18next';
import { CoachmarkTarget, ScreenLayout, SectionHeader } from '@/components';
import { useStore } from '@/lib/store';
import { AcquisitionCard } from './AcquisitionCard';
import { ChamberCard } from './ChamberCard';
import { CycleCard } from './CycleCard';
import { GloCard } from './GloCard';
import { HeroCard } from './HeroCard';
import { SensorsCard } from './SensorsCard';
import { useDeviceScreenServices } from './services';

export function DeviceScreen() {
  const { t } = useTranslation();
  const instrument = useStore((s) => s.instrument);
  const sensors = useStore((s) => s.sensors);
  const { glo, GpsCard, NextPointBanner } = useDeviceScreenServices();
  if (!instrument) return null;
  const fixed = instrument.operatingMode === 1;
  const visible = sensors.filter((s) => !s.hidden);
  return (
    <ScreenLayout>
      <CoachmarkTarget id="device.hero">
        <HeroCard instrument={instrument} />
      </CoachmarkTarget>
      {NextPointBanner && <NextPointBanner />}
      <CoachmarkTarget id="device.acquisition">{fixed ? <CycleCard /> : <AcquisitionCard instrument={instrument} />}</CoachmarkTarget>
      {!fixed && (
        <>
          <SectionHeader label={t('device.peripherals')} />
          <ChamberCard />
          {GpsCard && <GpsCard />}
          {glo?.GLO_SUPPORTED && <GloCard glo={glo} />}
        </>
      )}
      {visible.length > 0 && (
        <CoachmarkTarget id="device.sensors">
          <SensorsCard sensors={visible} />
        </CoachmarkTarget>
      )}
    </ScreenLayout>
  );
}
