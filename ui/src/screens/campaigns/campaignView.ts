// What the campaign card and the Campaign screen show of a campaign: its status, its dates, and its flux on
// the chosen stream.
import { useMemo } from 'react';
import { availableFluxParams, campaignMeasurements, statsOf, type FluxMeasurement, type FluxStreamEntry, type Stats } from '@/lib/campaign';
import type { FluxUnit } from '@/lib/flux';
import { useSettingsStore } from '@/lib/settings';
import { useStore } from '@/lib/store';
import type { AcquisitionSummary, CampaignStatus, StreamId } from '@/lib/types';
import type { Theme } from '@/theme';

export interface StatusLook {
  icon: string;
  color: string;
  textKey: string;
}

export function statusLook(status: CampaignStatus, theme: Theme): StatusLook {
  switch (status) {
    case 'active':
      return { icon: 'play-circle', color: theme.colors.ok, textKey: 'campaigns.status.active' };
    case 'paused':
      return { icon: 'pause-circle', color: theme.colors.warn, textKey: 'campaigns.status.paused' };
    case 'completed':
      return { icon: 'check-circle', color: theme.accent, textKey: 'campaigns.status.completed' };
    case 'draft':
    default:
      return { icon: 'edit-2', color: theme.colors.textMuted, textKey: 'campaigns.status.draft' };
  }
}

const pad2 = (n: number) => String(n).padStart(2, '0');

/** A local calendar date as 2026-03-05. */
export function formatDay(ms: number): string {
  const d = new Date(ms);
  return `${String(d.getFullYear()).padStart(4, '0')}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())}`;
}

/** The start date, or start → end once the campaign has ended. */
export function campaignDates(startDate: number, endDate: number | null): string {
  return endDate == null ? formatDay(startDate) : `${formatDay(startDate)} → ${formatDay(endDate)}`;
}

export interface CampaignFlux {
  streams: FluxStreamEntry[];
  /** the chosen stream: the one stored for the campaign while it can be mapped, else the first */
  streamId: StreamId | null;
  unit: FluxUnit;
  measurements: FluxMeasurement[];
  stats: Stats | null;
}

export function campaignFlux(acquisitions: readonly AcquisitionSummary[], stored: StreamId | undefined, unit: FluxUnit): CampaignFlux {
  const streams = availableFluxParams(acquisitions);
  const streamId = streams.find((s) => s.id === stored)?.id ?? streams[0]?.id ?? null;
  const measurements = streamId ? campaignMeasurements(acquisitions, streamId, unit) : [];
  return { streams, streamId, unit, measurements, stats: statsOf(measurements.map((m) => m.value)) };
}

const NO_ACQUISITIONS: readonly AcquisitionSummary[] = [];

/** The campaign's acquisitions from the store, in the store's order. */
export function useCampaignAcquisitions(campaignId: string): readonly AcquisitionSummary[] {
  return useStore((s) => s.campaignAcquisitions[campaignId] ?? NO_ACQUISITIONS);
}

/** The campaign's flux on its chosen stream in the unit of the settings; recomputed only when those change. */
export function useCampaignFlux(campaignId: string, acquisitions: readonly AcquisitionSummary[]): CampaignFlux {
  const unit = useSettingsStore((s) => s.fluxUnit);
  const stored = useStore((s) => s.campaignParam[campaignId]);
  return useMemo(() => campaignFlux(acquisitions, stored, unit), [acquisitions, stored, unit]);
}
