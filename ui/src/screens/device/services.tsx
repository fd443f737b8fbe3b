// What the Device screen takes from services that are built elsewhere: the GLO receiver's service, the GPS
// card and the next-point banner. Tests supply their own through the context.
import { createContext, useContext, type ComponentType } from 'react';
import * as gloService from '@/lib/glo';
import type { GloDevice } from '@/lib/store';
import { NextPointBanner } from '@/screens/campaign';
import { GpsCard } from '@/screens/gps/GpsCard';

export interface GloService {
  GLO_SUPPORTED: boolean;
  loadSavedGlo: () => Promise<unknown>;
  /** Answers whether it connected. */
  connectGlo: (device: GloDevice) => Promise<boolean>;
  forgetGlo: () => Promise<unknown>;
  disconnectGlo: () => Promise<unknown>;
  startGloDiscovery: () => Promise<unknown>;
  stopGloDiscovery: () => Promise<unknown>;
}

export interface DeviceScreenServices {
  glo: GloService | null;
  GpsCard: ComponentType | null;
  NextPointBanner: ComponentType | null;
}

export const noDeviceScreenServices: DeviceScreenServices = { glo: null, GpsCard: null, NextPointBanner: null };

export const defaultDeviceScreenServices: DeviceScreenServices = { glo: gloService, GpsCard, NextPointBanner };

export const DeviceScreenServicesContext = createContext<DeviceScreenServices>(defaultDeviceScreenServices);

export function useDeviceScreenServices(): DeviceScreenServices {
  return useContext(DeviceScreenServicesContext);
}
